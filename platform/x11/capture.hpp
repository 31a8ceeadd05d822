// Window pictures over X11 (Composite, MIT-SHM). Internal to platform/.
#pragma once

#include "platform/platform.hpp"

namespace platform::x11 {

// The seam's functions of the same names. Any thread.
ShareableContent shareableContent();
Shot screenshot(uint32_t window, int64_t width, int64_t height);

}  // namespace platform::x11
