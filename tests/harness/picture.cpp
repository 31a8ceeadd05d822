/*
 * Decodes the Base64 pictures a reply carries with its own decoder, then hands a capture's JPEG to
 * TurboJPEG and an icon's PNG to the platform codec. The colour helpers read the resulting buffer
 * as packed RGB, three bytes per pixel, row after row, and compare pixels channel by channel
 * within a tolerance.
 */
#include "tests/harness/picture.hpp"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdlib>

namespace harness {

std::optional<std::string> unbase64(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    // Each group of four characters yields three bytes, so any other length is rejected before
    // text[i + 3] is read.
    if (text.size() % 4) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        // One '=' at the end means the group holds two bytes, and two mean one. Padding is
        // accepted only in the last group. Example: "TWE=" gives pad 1 and n = 19<<18 | 22<<12 |
        // 4<<6 = 0x4D6100, which yields "Ma".
        int pad = text[i + 3] != '=' ? 0 : text[i + 2] != '=' ? 1 : 2;
        if (pad && !last) return std::nullopt;
        uint32_t n = 0;
        for (size_t k = 0; k < 4; ++k) {
            // Padded positions count as zero bits, so the 24 bits stay aligned. An '=' earlier in
            // the group fails value() and rejects the text.
            int v = k < 4 - size_t(pad) ? value(text[i + k]) : 0;
            if (v < 0) return std::nullopt;
            n = n << 6 | uint32_t(v);
        }
        out += char(n >> 16);
        if (pad < 2) out += char(n >> 8);
        if (pad < 1) out += char(n);
    }
    return out;
}

uint32_t Decoded::at(int x, int y) const {
    // A row is w pixels of three bytes with no padding, which is how decodeJpeg asks TurboJPEG to
    // write them.
    const unsigned char* p = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

Decoded decodeJpeg(std::string_view jpeg) {
    Decoded d;
    tjhandle tj = tjInitDecompress();
    int sub = 0, cs = 0;
    auto* bytes = reinterpret_cast<const unsigned char*>(jpeg.data());
    if (tjDecompressHeader3(tj, bytes, jpeg.size(), &d.w, &d.h, &sub, &cs) == 0) {
        d.rgb.resize(size_t(d.w) * size_t(d.h) * 3);
        // A pitch of 0 lets TurboJPEG use width times three. A failed decode fails the test but
        // still returns the sized buffer.
        EXPECT_EQ(tjDecompress2(tj, bytes, jpeg.size(), d.rgb.data(), d.w, 0, d.h, TJPF_RGB, 0), 0);
    } else {
        // A zero size leaves rgb empty, which shareOf reports as 0 and middleColour as a failure.
        d.w = d.h = 0;
    }
    tjDestroy(tj);
    return d;
}

Decoded decodeCapture(const boost::json::object& r) {
    const boost::json::value* j = r.if_contains("jpeg");
    if (!j || !j->is_string()) return {};
    std::optional<std::string> jpeg = unbase64(j->get_string());
    EXPECT_TRUE(jpeg) << "the picture is not Base64";
    return jpeg ? decodeJpeg(*jpeg) : Decoded{};
}

std::optional<platform::RgbaImage> iconIn(const boost::json::object& r, uint8_t* colorType) {
    const boost::json::value* app = r.if_contains("app");
    if (!app || !app->is_object() || !app->as_object().contains("icon")) return std::nullopt;
    std::string_view text = app->at("icon").as_string();
    if (text.empty()) return std::nullopt;
    std::optional<std::string> png = unbase64(text);
    EXPECT_TRUE(png) << "the icon is not Base64";
    if (!png) return std::nullopt;
    // The PNG signature (8 bytes), the IHDR length and type, the width, the height and the bit
    // depth come first, which puts the colour type at byte 25.
    if (colorType && png->size() > 25) *colorType = uint8_t((*png)[25]);  // IHDR colour type
    return platform::decodePng(*png, 4096);
}

bool near(uint32_t a, uint32_t b, int tolerance) {
    for (int shift : {16, 8, 0})
        if (std::abs(int(a >> shift & 0xff) - int(b >> shift & 0xff)) > tolerance) return false;
    return true;
}

double shareOf(const Decoded& d, uint32_t rgb, double fx, double fy) {
    if (d.rgb.empty()) return 0;
    size_t close = 0, n = 0;
    // Only the top-left part is scanned, with truncated bounds. With fx = 0.5 and fy = 1 on a 1920
    // x 1080 picture, that is 960 x 1080 pixels.
    for (int y = 0; y < int(d.h * fy); ++y)
        for (int x = 0; x < int(d.w * fx); ++x, ++n) close += near(d.at(x, y), rgb, 24);
    return n ? double(close) / double(n) : 0;
}

uint32_t middleColour(const Decoded& d) {
    uint64_t sum[3] = {0, 0, 0}, n = 0;
    // On a 1920 x 1080 picture this averages rows 270 to 809 and columns 480 to 1439, each channel
    // separately.
    for (int y = d.h / 4; y < 3 * d.h / 4; ++y)
        for (int x = d.w / 4; x < 3 * d.w / 4; ++x, ++n)
            for (int k = 0; k < 3; ++k) sum[k] += d.rgb[(size_t(y) * size_t(d.w) + size_t(x)) * 3 + size_t(k)];
    if (!n) {
        ADD_FAILURE() << "no picture";
        // This value has bits set above the low 24, so it never equals a real 0xRRGGBB mean.
        return 0xffffffff;
    }
    return uint32_t(sum[0] / n) << 16 | uint32_t(sum[1] / n) << 8 | uint32_t(sum[2] / n);
}

}  // namespace harness
