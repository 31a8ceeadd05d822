// Exact 2:1 box halvings. The body of a level, where all four pixels of a
// block are whole, is one rounded average of four (with AVX2 where the
// processor has it, chosen at run time, so sanitizer builds need no ifunc);
// the last column and row, which may stand for fewer source pixels, are
// averaged with their weights.
#include "platform/codec/halve.hpp"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace platform {
namespace {

// Source pixels that pixel k stands for; 0 past the end.
int64_t extentOf(Coverage c, int k) {
    return std::clamp<int64_t>(int64_t(c.extent) - int64_t(k) * c.step, 0, c.step);
}

// Blocks of two whole pixels of `a` and two of `b` (8 bytes each, the block
// from a pixel pair), `n` of them, to `n` pixels of `out`: each channel
// (a0 + a1 + b0 + b1 + 2) >> 2. From block `from` on.
void halveBlocksPlain(const uint8_t* a, const uint8_t* b, size_t from, size_t n, uint8_t* out) {
    constexpr uint64_t kEven = 0x00ff00ff00ff00ffull;
    for (size_t i = from; i < n; ++i) {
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

#if defined(__x86_64__)
#define AVX2 __attribute__((target("avx2")))

// Four blocks from 32 bytes of each row: the two pixels of a block side by
// side per channel, one multiply-add with ones to sum each pair, then the
// rounded quarter of the rows' sums, as 16-bit lanes.
AVX2 inline __m256i quarters(const uint8_t* p, const uint8_t* q) {
    const __m256i pairs = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15,
                                           0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    const __m256i ones = _mm256_set1_epi8(1), two = _mm256_set1_epi16(2);
    __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
    x = _mm256_maddubs_epi16(_mm256_shuffle_epi8(x, pairs), ones);
    y = _mm256_maddubs_epi16(_mm256_shuffle_epi8(y, pairs), ones);
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(x, y), two), 2);
}

AVX2 void halveBlocksAvx2(const uint8_t* a, const uint8_t* b, size_t n, uint8_t* out) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        // Blocks i..i+3 and i+4..i+7, four channel sums each.
        __m256i lo = quarters(a + 8 * i, b + 8 * i), hi = quarters(a + 8 * i + 32, b + 8 * i + 32);
        __m256i v = _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xd8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * i), v);
    }
    // The compiler leaves the upper halves dirty on the way into code built
    // without AVX, and every SSE instruction after that pays for them.
    _mm256_zeroupper();
    halveBlocksPlain(a, b, i, n, out);
}

bool hasAvx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

void halveBlocks(const uint8_t* a, const uint8_t* b, size_t n, uint8_t* out) {
#if defined(__x86_64__)
    if (hasAvx2()) return halveBlocksAvx2(a, b, n, out);
#endif
    halveBlocksPlain(a, b, 0, n, out);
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

// Output pixels whose block is two whole pixels along an axis of `n`.
int wholePairs(int n, Coverage c) {
    return n / 2 - (n % 2 == 0 && extentOf(c, n - 1) < c.step ? 1 : 0);
}

}  // namespace

void halveRow(const uint8_t* a, const uint8_t* b, int j, int width, Coverage x, Coverage y,
              uint8_t* out) {
    const int w = (width + 1) / 2;
    const int64_t wa = extentOf(y, 2 * j), wb = b ? extentOf(y, 2 * j + 1) : 0;
    int i = 0;
    if (b && wa == y.step && wb == y.step) {
        i = wholePairs(width, x);
        halveBlocks(a, b, size_t(i), out);
    }
    for (; i < w; ++i) halveEdge(a, b, i, width, x, wa, wb, out);
}

void halve(const Pixels32& src, Coverage x, Coverage y, uint8_t* out) {
    const int w = (src.width + 1) / 2, h = (src.height + 1) / 2;
    for (int j = 0; j < h; ++j) {
        const uint8_t* a = src.data + size_t(2 * j) * src.stride;
        const uint8_t* b = 2 * j + 1 < src.height ? a + src.stride : nullptr;
        halveRow(a, b, j, src.width, x, y, out + size_t(j) * size_t(w) * 4);
    }
}

}  // namespace platform
