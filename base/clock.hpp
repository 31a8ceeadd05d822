// The millisecond clock handlers time their work with.
#pragma once

namespace base {

// The monotonic clock in milliseconds, fractions included. Any thread.
double ms();

}  // namespace base
