#include "tests/harness/picture.hpp"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <string>
#include <thread>

namespace harness {
namespace {

std::string unbase64(std::string_view in) {
    static const std::string abc =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t acc = 0;
    int bits = 0;
    for (char ch : in) {
        auto p = abc.find(ch);
        if (p == std::string::npos) continue;
        acc = (acc << 6) | uint32_t(p);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(char((acc >> bits) & 0xff));
        }
    }
    return out;
}

}  // namespace

Decoded decodeCapture(const boost::json::object& r) {
    Decoded d;
    const boost::json::value* j = r.if_contains("jpeg");
    if (!j || !j->is_string()) return d;
    std::string jpeg = unbase64(j->get_string());
    tjhandle tj = tjInitDecompress();
    int sub = 0, cs = 0;
    auto* bytes = reinterpret_cast<const unsigned char*>(jpeg.data());
    if (tjDecompressHeader3(tj, bytes, jpeg.size(), &d.w, &d.h, &sub, &cs) == 0) {
        d.rgb.resize(size_t(d.w) * size_t(d.h) * 3);
        EXPECT_EQ(tjDecompress2(tj, bytes, jpeg.size(), d.rgb.data(), d.w, 0, d.h, TJPF_RGB, 0), 0);
    }
    tjDestroy(tj);
    return d;
}

double shareOf(const Decoded& d, uint32_t rgb, double fx, double fy) {
    if (d.rgb.empty()) return 0;
    size_t near = 0, n = 0;
    int want[3] = {int(rgb >> 16), int((rgb >> 8) & 0xff), int(rgb & 0xff)};
    for (int y = 0; y < int(d.h * fy); ++y)
        for (int x = 0; x < int(d.w * fx); ++x, ++n) {
            const unsigned char* p = &d.rgb[(size_t(y) * size_t(d.w) + size_t(x)) * 3];
            bool ok = true;
            for (int k = 0; k < 3; ++k) ok = ok && std::abs(int(p[k]) - want[k]) <= 24;
            near += ok;
        }
    return n ? double(near) / double(n) : 0;
}

bool waitFor(const std::function<bool()>& ok, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (ok()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ok();
}

}  // namespace harness
