// Exact 2:1 box halvings of 32-bit pixels: the first steps of the capture
// downscale. Internal to platform/codec.
#pragma once

#include "platform/codec/scale.hpp"

#include <cstdint>

namespace platform {

// What the pixels of one halving level stand for along one axis: pixel k
// covers source pixels [k * step, min((k + 1) * step, extent)), so only the
// last one may cover fewer than `step`. The source itself has step 1.
struct Coverage {
    int extent = 0;  // source pixels along this axis
    int step = 1;    // source pixels a level pixel covers
};

// Level pixels along an axis of this coverage: ceil(extent / step).
inline int levelSize(Coverage c) { return (c.extent + c.step - 1) / c.step; }

// `src` (levelSize(x) x levelSize(y) pixels of coverage `x`, `y`) halved on
// both axes into `out`: levelSize of the doubled steps, packed rows, bytes in
// src's order. Each pixel is the rounded average of the pixels it covers,
// each weighted by the source pixels it stands for, so every pixel of the
// result is the average of its own source area. Pure; any thread.
void halve(const Pixels32& src, Coverage x, Coverage y, uint8_t* out);

// Row j of that result alone, from rows 2j (`a`) and 2j + 1 (`b`, null when
// past the end) of a level `width` pixels wide. Pure; any thread.
void halveRow(const uint8_t* a, const uint8_t* b, int j, int width, Coverage x, Coverage y,
              uint8_t* out);

}  // namespace platform
