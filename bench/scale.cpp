// Scaler and encoder benchmark on plain pixels, no display: where the time
// of one capture goes after the read. For each usual window size, per frame:
// the companion's scale into planes, the JPEG encode of those planes, and the
// floor's nearest-sample scale plus TurboJPEG's own colour conversion.
//
//   bench_scale [frames]      (default 200)
#include "platform/codec/scale.hpp"
#include "platform/platform.hpp"

#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Median of a copy taken by value, so the caller's samples stay in order; an even count takes the
// upper middle, as 200 frames gives index 100.
double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The capture bench's picture: coloured tiles and thin white lines.
std::vector<uint8_t> busy(int w, int h) {
    // Four bytes a pixel, read later as BGRX: p[0] is blue and p[3] the unused byte.
    std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Each tile's top-left corner, so a colour holds across a 32 by 24 tile: x=70, y=50
            // gives tx=64, ty=48.
            int tx = x / 32 * 32, ty = y / 24 * 24;
            uint8_t* p = &px[(size_t(y) * size_t(w) + size_t(x)) * 4];
            // Every ninth column, from x=0, is white across all channels.
            bool line = x % 9 == 0;
            p[0] = line ? 255 : uint8_t(tx + ty);
            p[1] = line ? 255 : uint8_t(tx * 5 ^ ty * 11);
            p[2] = line ? 255 : uint8_t(tx * 7 + ty * 3);
            p[3] = 0;
        }
    return px;
}

}  // namespace

int main(int argc, char** argv) {
    // At least one frame, so every median has a sample to pick.
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    const int sizes[][2] = {{1920, 1080}, {1280, 800}, {2560, 1600}, {3840, 2160}};
    tjhandle tj = tjInitCompress();
    std::printf("%d frames a figure; medians in ms\n", frames);
    for (auto& s : sizes) {
        const int w = s[0], h = s[1];
        // Fits the longer side to 768 and never enlarges: 1920x1080 gives k=0.4 and 768x432,
        // 3840x2160 gives k=0.2 and the same size, 1280x800 gives k=0.6 and 768x480.
        double k = std::min(768.0 / std::max(w, h), 1.0);
        const int ow = int(std::lround(w * k)), oh = int(std::lround(h * k));
        std::vector<uint8_t> px = busy(w, h);
        platform::Pixels32 src{px.data(), w, h, size_t(w) * 4, false};

        std::vector<double> scale, encode, floor;
        std::vector<uint8_t> nearest(size_t(ow) * size_t(oh) * 4);
        // One buffer of TurboJPEG's worst-case 4:2:0 size, reused through TJFLAG_NOREALLOC, so the
        // timed compress never allocates.
        unsigned char* out = tjAlloc(int(tjBufSize(ow, oh, TJSAMP_420)));
        for (int i = 0; i < frames; ++i) {
            auto t = Clock::now();
            platform::Picture picture = platform::scaledPicture(src, ow, oh);
            scale.push_back(msSince(t));
            t = Clock::now();
            if (!platform::encodeJpeg(picture, 0.7)) return 1;
            encode.push_back(msSince(t));

            t = Clock::now();
            // The floor's nearest sample: source row y*h/oh and column x*w/ow, so for 1920 to 768
            // output column 1 reads column 2.
            for (int y = 0; y < oh; ++y) {
                const auto* row = reinterpret_cast<const uint32_t*>(
                    px.data() + size_t(y * h / oh) * src.stride);
                auto* to = reinterpret_cast<uint32_t*>(nearest.data()) + size_t(y) * size_t(ow);
                for (int x = 0; x < ow; ++x) to[x] = row[x * w / ow];
            }
            // Reset each frame, since tjCompress2 writes the encoded length back into it.
            unsigned long size = tjBufSize(ow, oh, TJSAMP_420);
            if (tjCompress2(tj, nearest.data(), ow, 0, oh, TJPF_BGRX, &out, &size, TJSAMP_420, 70,
                            TJFLAG_NOREALLOC) != 0)
                return 1;
            floor.push_back(msSince(t));
        }
        tjFree(out);
        std::printf("%4d x %4d -> %3d x %3d  scale %6.3f  encode %6.3f  | floor: nearest + tjCompress2 "
                    "%6.3f\n",
                    w, h, ow, oh, median(scale), median(encode), median(floor));
    }
    tjDestroy(tj);
    return 0;
}
