// Exact 2:1 box halvings. The body of a level, where all four pixels of a
// block are whole, is one rounded average of four, two channels a 16-bit
// field of a 64-bit word; the last column and row, which may stand for fewer
// source pixels, are averaged with their weights.
#include "platform/codec/halve.hpp"

#include <algorithm>
#include <cstring>

// See scale.cpp: O3 for the vectorizer, and no target clones under TSan.
#if defined(__SANITIZE_THREAD__)
#define VECTORIZE
#elif defined(__GNUC__) && !defined(__clang__)
#define VECTORIZE __attribute__((optimize("O3"), target_clones("avx2", "default")))
#else
#define VECTORIZE __attribute__((target_clones("avx2", "default")))
#endif

namespace platform {
namespace {

// Source pixels that pixel k stands for; 0 past the end.
int64_t extentOf(Coverage c, int k) {
    return std::clamp<int64_t>(int64_t(c.extent) - int64_t(k) * c.step, 0, c.step);
}

// Blocks of two whole pixels of `a` and two of `b` (8 bytes each, the block
// from a pixel pair), `n` of them, to `n` pixels of `out`: each channel
// (a0 + a1 + b0 + b1 + 2) >> 2.
VECTORIZE void halveRow(const uint8_t* __restrict a, const uint8_t* __restrict b, size_t n,
                        uint8_t* __restrict out) {
    constexpr uint64_t kEven = 0x00ff00ff00ff00ffull;
    for (size_t i = 0; i < n; ++i) {
        uint64_t p, q;
        std::memcpy(&p, a + 8 * i, 8);
        std::memcpy(&q, b + 8 * i, 8);
        // Channels 0 and 2, then 1 and 3, of both pixels and both rows.
        uint64_t even = (p & kEven) + (q & kEven);
        uint64_t odd = ((p >> 8) & kEven) + ((q >> 8) & kEven);
        auto e = uint32_t(even + (even >> 32)), o = uint32_t(odd + (odd >> 32));
        e = ((e + 0x00020002u) >> 2) & 0x00ff00ffu;
        o = ((o + 0x00020002u) >> 2) & 0x00ff00ffu;
        uint32_t v = e | o << 8;
        std::memcpy(out + 4 * i, &v, 4);
    }
}

// Output pixel i of a row from the rows `a` and `b` (b null past the end),
// each source pixel weighted by what it stands for.
void halveEdge(const uint8_t* a, const uint8_t* b, int i, int width, Coverage x, int64_t wa,
               int64_t wb, uint8_t* out) {
    const int k = 2 * i;
    const int64_t w0 = extentOf(x, k), w1 = k + 1 < width ? extentOf(x, k + 1) : 0;
    const int64_t total = (w0 + w1) * (wa + wb);
    for (int c = 0; c < 4; ++c) {
        auto at = [&](const uint8_t* row, int px) { return int64_t(row[size_t(px) * 4 + size_t(c)]); };
        int64_t sum = w0 * wa * at(a, k);
        if (w1) sum += w1 * wa * at(a, k + 1);
        if (b) {
            sum += w0 * wb * at(b, k);
            if (w1) sum += w1 * wb * at(b, k + 1);
        }
        out[size_t(i) * 4 + size_t(c)] = uint8_t((sum + total / 2) / total);
    }
}

}  // namespace

void halve(const Pixels32& src, Coverage x, Coverage y, uint8_t* out) {
    const int w = (src.width + 1) / 2, h = (src.height + 1) / 2;
    // Output pixels whose block is two whole pixels on this axis.
    auto whole = [](int n, Coverage c) {
        return n / 2 - (n % 2 == 0 && extentOf(c, n - 1) < c.step ? 1 : 0);
    };
    const int wholeColumns = whole(src.width, x), wholeRows = whole(src.height, y);
    for (int j = 0; j < h; ++j) {
        const uint8_t* a = src.data + size_t(2 * j) * src.stride;
        const uint8_t* b = 2 * j + 1 < src.height ? a + src.stride : nullptr;
        uint8_t* row = out + size_t(j) * size_t(w) * 4;
        int i = 0;
        if (j < wholeRows) {
            halveRow(a, b, size_t(wholeColumns), row);
            i = wholeColumns;
        }
        const int64_t wa = extentOf(y, 2 * j), wb = b ? extentOf(y, 2 * j + 1) : 0;
        for (; i < w; ++i) halveEdge(a, b, i, src.width, x, wa, wb, row);
    }
}

}  // namespace platform
