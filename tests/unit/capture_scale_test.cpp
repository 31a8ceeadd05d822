// The capture scaler and encoder on plain pixels: flat colours convert as the
// JPEG codec converts them, thin lines average to grey, nothing moves, and
// every quality gives a JPEG of the picture's size.
#include "platform/platform.hpp"
#include "platform/codec/halve.hpp"
#include "platform/codec/scale.hpp"

#include <turbojpeg.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

using platform::Pixels32;
using platform::scaleToYuv420;

struct Image {
    int w, h;
    std::vector<uint8_t> bgrx;
    Pixels32 pixels() const { return {bgrx.data(), w, h, size_t(w) * 4, false}; }
    void set(int x, int y, uint32_t rgb) {
        uint8_t* p = &bgrx[(size_t(y) * size_t(w) + size_t(x)) * 4];
        p[0] = uint8_t(rgb), p[1] = uint8_t(rgb >> 8), p[2] = uint8_t(rgb >> 16), p[3] = 0x5a;
    }
};

Image flat(int w, int h, uint32_t rgb) {
    Image im{w, h, std::vector<uint8_t>(size_t(w) * size_t(h) * 4)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) im.set(x, y, rgb);
    return im;
}

// TurboJPEG's own conversion of one flat colour: Y, Cb, Cr.
std::array<int, 3> codecYuv(uint32_t rgb) {
    uint8_t px[4 * 4] = {};
    for (int i = 0; i < 4; ++i)
        px[i * 4] = uint8_t(rgb >> 16), px[i * 4 + 1] = uint8_t(rgb >> 8), px[i * 4 + 2] = uint8_t(rgb);
    uint8_t y[4], cb[1], cr[1];
    uint8_t* planes[3] = {y, cb, cr};
    tjhandle tj = tjInitCompress();
    EXPECT_EQ(tjEncodeYUVPlanes(tj, px, 2, 0, 2, TJPF_RGBX, planes, nullptr, TJSAMP_420, 0), 0);
    tjDestroy(tj);
    return {y[0], cb[0], cr[0]};
}

TEST(CaptureScale, FlatColoursConvertExactlyAtEverySize) {
    const uint32_t colours[] = {0x000000, 0xffffff, 0xff0000, 0x00ff00, 0x0000ff,
                                0x808080, 0x123456, 0xfedcba, 0x7f8081};
    const int sizes[][4] = {{1920, 1080, 768, 432}, {1280, 800, 768, 480}, {7, 5, 7, 5},
                            {101, 37, 13, 3},       {640, 480, 1, 1},      {3, 9, 2, 5}};
    for (uint32_t c : colours) {
        auto want = codecYuv(c);
        for (auto& s : sizes) {
            auto out = scaleToYuv420(flat(s[0], s[1], c).pixels(), s[2], s[3]);
            ASSERT_EQ(out.width, s[2]);
            ASSERT_EQ(out.height, s[3]);
            size_t n = size_t(s[2]) * size_t(s[3]), nc = size_t(out.chromaWidth() * out.chromaHeight());
            for (size_t i = 0; i < n; ++i) ASSERT_EQ(out.y()[i], want[0]) << std::hex << c << " " << i;
            for (size_t i = 0; i < nc; ++i) {
                ASSERT_EQ(out.cb()[i], want[1]) << std::hex << c << " " << i;
                ASSERT_EQ(out.cr()[i], want[2]) << std::hex << c << " " << i;
            }
        }
    }
}

// Asked for more than the source holds (the window shrank since it was
// listed): the largest size within the source at the asked aspect, never 0.
TEST(CaptureScale, APictureLargerThanItsSourceIsFittedAtItsAspect) {
    Image im = flat(300, 200, 0x336699);
    const int64_t asked[][4] = {{600, 200, 300, 100}, {400, 400, 200, 200}, {300, 200, 300, 200},
                                {100, 50, 100, 50},   {0, 0, 1, 1},         {1, 100000, 1, 200}};
    for (auto& a : asked) {
        platform::Picture p = platform::scaledPicture(im.pixels(), a[0], a[1]);
        ASSERT_TRUE(p.planes);
        EXPECT_EQ(p.width, a[2]) << a[0] << "x" << a[1];
        EXPECT_EQ(p.height, a[3]) << a[0] << "x" << a[1];
        EXPECT_EQ(p.planes->width, p.width);
        EXPECT_EQ(p.planes->height, p.height);
    }
}

TEST(CaptureScale, OnePixelLinesAverageToGreyInBothDirections) {
    for (bool vertical : {true, false}) {
        Image im = flat(1000, 600, 0);
        for (int y = 0; y < im.h; ++y)
            for (int x = 0; x < im.w; ++x)
                if ((vertical ? x : y) % 2) im.set(x, y, 0xffffff);
        auto out = scaleToYuv420(im.pixels(), 400, 240);  // 2.5x
        for (size_t i = 0; i < size_t(400 * 240); ++i) {
            ASSERT_GE(out.y()[i], 100) << vertical << " " << i;
            ASSERT_LE(out.y()[i], 155) << vertical << " " << i;
        }
    }
}

TEST(CaptureScale, AverageIsKeptAndEdgesStayInPlace) {
    // Random pixels: the box filter keeps the mean.
    Image noise = flat(999, 333, 0);
    std::mt19937 rng(7);
    for (int y = 0; y < noise.h; ++y)
        for (int x = 0; x < noise.w; ++x) noise.set(x, y, rng() & 0xffffff);
    auto out = scaleToYuv420(noise.pixels(), 370, 123);
    double inMean = 0, outMean = 0;
    for (int y = 0; y < noise.h; ++y)
        for (int x = 0; x < noise.w; ++x) {
            const uint8_t* p = &noise.bgrx[(size_t(y) * 999 + size_t(x)) * 4];
            inMean += 0.299 * p[2] + 0.587 * p[1] + 0.114 * p[0];
        }
    for (size_t i = 0; i < size_t(370 * 123); ++i) outMean += out.y()[i];
    EXPECT_NEAR(inMean / (999.0 * 333.0), outMean / (370.0 * 123.0), 0.5);

    // Black left half, white right half of 300 px, scaled by 3: the boundary
    // falls between output pixels 49 and 50.
    Image halves = flat(300, 30, 0);
    for (int y = 0; y < 30; ++y)
        for (int x = 150; x < 300; ++x) halves.set(x, y, 0xffffff);
    auto h = scaleToYuv420(halves.pixels(), 100, 10);
    for (int y = 0; y < 10; ++y) {
        EXPECT_EQ(h.y()[y * 100 + 49], 0);
        EXPECT_EQ(h.y()[y * 100 + 50], 255);
    }
}

TEST(CaptureScale, RedFirstPixelsSwapChannels) {
    Image im = flat(8, 8, 0xff0000);  // red as blue-first bytes
    Pixels32 px = im.pixels();
    px.redFirst = true;  // now read as blue
    auto out = scaleToYuv420(px, 4, 4);
    auto blue = codecYuv(0x0000ff);
    EXPECT_EQ(out.y()[0], blue[0]);
    EXPECT_EQ(out.cb()[0], blue[1]);
    EXPECT_EQ(out.cr()[0], blue[2]);
}

// Random pixels of a fixed seed.
Image noise(int w, int h, unsigned seed) {
    Image im = flat(w, h, 0);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) im.set(x, y, rng() & 0xffffff);
    return im;
}

// Channel c of pixel (x, y) of blue-first pixels.
double at(const Image& im, int x, int y, int c) {
    return im.bgrx[(size_t(y) * size_t(im.w) + size_t(x)) * 4 + size_t(c)];
}

// Source pixels [k * step, (k + 1) * step) clipped to `extent`.
int lo(int k, int step) { return k * step; }
int hi(int k, int step, int extent) { return std::min((k + 1) * step, extent); }

// Channel c of block (bx, by) of `step` source pixels a side: its average.
double blockMean(const Image& im, int step, int bx, int by, int c) {
    double sum = 0;
    for (int y = lo(by, step); y < hi(by, step, im.h); ++y)
        for (int x = lo(bx, step); x < hi(bx, step, im.w); ++x) sum += at(im, x, y, c);
    return sum / ((hi(bx, step, im.w) - lo(bx, step)) * (hi(by, step, im.h) - lo(by, step)));
}

// The model of the scale into w x h: each output pixel the average of the
// blocks of `step` source pixels under its footprint, weighted by overlap;
// its luma in doubles. step 1 is the exact box filter over the source.
std::vector<double> modelLuma(const Image& im, int step, int w, int h) {
    const int bw = (im.w + step - 1) / step, bh = (im.h + step - 1) / step;
    std::vector<double> mean[3];
    for (int c = 0; c < 3; ++c) {
        mean[c].resize(size_t(bw) * size_t(bh));
        for (int by = 0; by < bh; ++by)
            for (int bx = 0; bx < bw; ++bx)
                mean[c][size_t(by) * size_t(bw) + size_t(bx)] = blockMean(im, step, bx, by, c);
    }
    auto overlap = [](double a0, double a1, double b0, double b1) {
        return std::max(0.0, std::min(a1, b1) - std::max(a0, b0));
    };
    std::vector<double> luma(size_t(w) * size_t(h));
    const double fx = double(im.w) / w, fy = double(im.h) / h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double x0 = x * fx, x1 = (x + 1) * fx, y0 = y * fy, y1 = (y + 1) * fy;
            double rgb[3] = {0, 0, 0};
            for (int by = int(y0) / step; by < bh && by * step < y1; ++by)
                for (int bx = int(x0) / step; bx < bw && bx * step < x1; ++bx) {
                    double wgt = overlap(x0, x1, lo(bx, step), hi(bx, step, im.w)) *
                                 overlap(y0, y1, lo(by, step), hi(by, step, im.h));
                    for (int c = 0; c < 3; ++c)
                        rgb[c] += wgt * mean[c][size_t(by) * size_t(bw) + size_t(bx)];
                }
            // rgb[] is blue, green, red.
            luma[size_t(y) * size_t(w) + size_t(x)] =
                (0.114 * rgb[0] + 0.587 * rgb[1] + 0.299 * rgb[2]) / (fx * fy);
        }
    return luma;
}

// Source pixels a halved pixel stands for, as the scaler picks it: halve
// while every output pixel covers a whole halved pixel.
int stepFor(int srcW, int srcH, int w, int h) {
    int step = 1;
    while (2 * step * w <= srcW && 2 * step * h <= srcH) step *= 2;
    return step;
}

struct Deviation {
    double max = 0, mean = 0;
};

Deviation deviation(const platform::Yuv420& out, const std::vector<double>& model) {
    Deviation d;
    for (size_t i = 0; i < model.size(); ++i) {
        double e = std::abs(out.y()[i] - model[i]);
        d.max = std::max(d.max, e);
        d.mean += e;
    }
    d.mean /= double(model.size());
    return d;
}

TEST(CaptureHalve, EachPixelIsTheRoundedAverageOfItsSourceArea) {
    // Odd sides, and sides whose halved last pixel stands for fewer source
    // pixels than the others (4k + 3 halves to an even count whose last
    // pixel covers one source pixel, the one before it two).
    for (auto [w, h] : {std::pair{7, 5}, std::pair{11, 3}, std::pair{15, 19}, std::pair{1, 1},
                        std::pair{2, 9}, std::pair{64, 31}}) {
        Image im = noise(w, h, unsigned(w * 100 + h));
        Pixels32 level = im.pixels();
        platform::Coverage cx{w, 1}, cy{h, 1};
        std::vector<uint8_t> buffers[2];
        for (int pass = 0; level.width > 1 || level.height > 1; ++pass) {
            std::vector<uint8_t>& to = buffers[pass % 2];
            Pixels32 half{nullptr, (level.width + 1) / 2, (level.height + 1) / 2, 0, false};
            half.stride = size_t(half.width) * 4;
            to.assign(half.stride * size_t(half.height), 0);
            platform::halve(level, cx, cy, to.data());
            half.data = to.data();
            level = half;
            cx.step *= 2;
            cy.step *= 2;
            ASSERT_EQ(platform::levelSize(cx), level.width);
            ASSERT_EQ(platform::levelSize(cy), level.height);
            for (int y = 0; y < level.height; ++y)
                for (int x = 0; x < level.width; ++x)
                    for (int c = 0; c < 3; ++c) {
                        double want = blockMean(im, cx.step, x, y, c);
                        double got = level.data[(size_t(y) * size_t(level.width) + size_t(x)) * 4 +
                                                size_t(c)];
                        // Half a level of rounding per halving.
                        ASSERT_LE(std::abs(got - want), 0.5 * (pass + 1))
                            << w << "x" << h << " pass " << pass << " at " << x << "," << y;
                    }
        }
    }
}

TEST(CaptureHalve, HalvingsAndTheLastStepCoverTheSourceAsTheModelDoes) {
    // Noise is the hardest content: any pixel given the wrong weight shows.
    // The tolerance is the averaging filter's own against its model without
    // halvings (1.21 at most, 0.28 on average, measured on these pictures:
    // rounded 8.7 row weights and the rounded output) plus half a level for
    // each halving's rounded average.
    const int cases[][4] = {
        {1920, 1080, 768, 432},  // one halving, then 1.25
        {1001, 777, 300, 233},   // odd: the halved last column and row cover one pixel
        {4003, 2003, 768, 384},  // two halvings of 4k + 3: the last pixel covers 3
        {2560, 1600, 768, 480},  // one halving, then 1.67
        {10, 6, 2, 1},           // two halvings of a tiny picture
        {640, 480, 1, 1},        // eight halvings
        {999, 333, 370, 123},    // one halving of odd sides, then 1.35
    };
    for (auto& s : cases) {
        Image im = noise(s[0], s[1], unsigned(s[0] + s[1]));
        auto out = scaleToYuv420(im.pixels(), s[2], s[3]);
        int step = stepFor(s[0], s[1], s[2], s[3]);
        int halvings = int(std::log2(step));
        Deviation d = deviation(out, modelLuma(im, step, s[2], s[3]));
        EXPECT_LE(d.max, 1.25 + 0.5 * halvings) << s[0] << "x" << s[1] << " -> " << s[2];
        // Over many pixels a weight given wrongly everywhere shows in the mean.
        if (s[2] * s[3] >= 100) {
            EXPECT_LT(d.mean, 0.4) << s[0] << "x" << s[1] << " -> " << s[2];
        }
    }
}

TEST(CaptureHalve, OnSmoothPicturesThePyramidIsTheExactBoxFilter) {
    // Against the exact box filter the halvings move weight only within one
    // halved block of up to 4 source pixels here. This picture's luma changes
    // by less than 0.25 a source pixel (mostly the blue wave, 100 / 60 x
    // 0.114), so the move shifts a pixel by less than one level, plus half a
    // level of rounding. (On noise the two filters differ by up to 49 levels:
    // the halved kernel is wider by up to a block; the test above holds it to
    // its own model.)
    const int cases[][4] = {{1920, 1080, 768, 432}, {2559, 1601, 768, 480}, {4003, 2003, 768, 384}};
    for (auto& s : cases) {
        Image im = flat(s[0], s[1], 0);
        for (int y = 0; y < im.h; ++y)
            for (int x = 0; x < im.w; ++x) {
                auto r = uint32_t(x * 255 / im.w), g = uint32_t(y * 255 / im.h);
                auto b = uint32_t(128 + 100 * std::sin((x + y) / 60.0));
                im.set(x, y, r << 16 | g << 8 | b);
            }
        auto out = scaleToYuv420(im.pixels(), s[2], s[3]);
        Deviation d = deviation(out, modelLuma(im, 1, s[2], s[3]));
        EXPECT_LE(d.max, 1.5) << s[0] << "x" << s[1];
        EXPECT_LT(d.mean, 0.35) << s[0] << "x" << s[1];
    }
}

TEST(CaptureHalve, AWhiteLastColumnWeighsWhatItCovers) {
    // 4003 wide to 768: two halvings, whose last pixel stands for source
    // columns 4000..4002; the white column 4002 covers 1 / (4003 / 768) of
    // the last output pixel, and nothing of the one before.
    Image im = flat(4003, 16, 0);
    for (int y = 0; y < im.h; ++y) im.set(4002, y, 0xffffff);
    auto out = scaleToYuv420(im.pixels(), 768, 3);
    const double want = 255.0 * 768.0 / 4003.0;
    for (int y = 0; y < 3; ++y) {
        EXPECT_NEAR(out.y()[y * 768 + 767], want, 1.0) << y;
        EXPECT_LE(out.y()[y * 768 + 766], 1) << y;
    }
}

TEST(CaptureHalve, AFarSteeperSideStillBlendsEveryRowItCovers) {
    // 4 x 3000 to 2 x 3: one halving, which leaves 500 halved rows to each
    // output row, most of weight 0 at 8.7 and the others far apart. Bands of
    // 5 and 8 rows average to 127.5 (126.5 and 128.5 for 8 at the ends);
    // the weights' rounding moves a pixel by up to 3 here, while blending a
    // row four rows off (one band over) moves it by 7 or more.
    for (int band : {5, 8}) {
        Image im = flat(4, 3000, 0);
        for (int y = 0; y < im.h; ++y)
            for (int x = 0; x < im.w; ++x)
                if ((y / band) % 2) im.set(x, y, 0xffffff);
        auto out = scaleToYuv420(im.pixels(), 2, 3);
        for (int y = 0; y < 3; ++y) {
            double want = 0;
            for (int r = y * 1000; r < (y + 1) * 1000; ++r) want += (r / band) % 2 ? 255.0 : 0.0;
            want /= 1000.0;
            EXPECT_NEAR(out.y()[y * 2], want, 3.5) << band << " " << y;
            EXPECT_NEAR(out.y()[y * 2 + 1], want, 3.5) << band << " " << y;
        }
    }
}

TEST(CaptureJpeg, EveryQualityGivesAJpegOfThePictureSize) {
    auto yuv = std::make_shared<platform::Yuv420>(
        scaleToYuv420(flat(333, 211, 0x2060a0).pixels(), 257, 163));
    platform::Picture picture{257, 163, yuv};
    tjhandle tj = tjInitDecompress();
    size_t previous = 0;
    for (double q : {0.0, 0.01, 0.7, 1.0, 7.0, -3.0, std::nan("")}) {
        auto jpeg = platform::encodeJpeg(picture, q);
        ASSERT_TRUE(jpeg) << q;
        int w = 0, h = 0, sub = 0, cs = 0;
        ASSERT_EQ(tjDecompressHeader3(tj, jpeg->data.get(), jpeg->size, &w, &h, &sub, &cs), 0);
        EXPECT_EQ(w, 257);
        EXPECT_EQ(h, 163);
        std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
        ASSERT_EQ(tjDecompress2(tj, jpeg->data.get(), jpeg->size, rgb.data(), w, 0, h, TJPF_RGB, 0), 0);
        // Quality 1 quantizes even a flat colour coarsely.
        int tolerance = q >= 0.7 ? 4 : 40;
        EXPECT_NEAR(rgb[3 * 5000], 0x20, tolerance) << q;
        EXPECT_NEAR(rgb[3 * 5000 + 1], 0x60, tolerance) << q;
        EXPECT_NEAR(rgb[3 * 5000 + 2], 0xa0, tolerance) << q;
        if (q == 1.0) {
            EXPECT_GT(jpeg->size, previous);  // more quality, more bytes
        }
        previous = jpeg->size;
    }
    tjDestroy(tj);
}

}  // namespace
