// The X11 backend's half of the seam (see platform/backend.hpp).
#pragma once

#include "platform/backend.hpp"

namespace platform::x11 {

// Fills `b` with the X11 functions. Always succeeds: without a display they
// give the answers for none, and a later request connects again.
bool connect(Backend& b);

}  // namespace platform::x11
