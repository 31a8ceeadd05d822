/*
 * Reads the monotonic clock as one nanosecond count and returns it in milliseconds with fractions.
 */
#include "base/clock.hpp"

#include <cstdint>
#include <ctime>

namespace base {

double ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ns = uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
    return double(ns) / 1000000.0;
}

}  // namespace base
