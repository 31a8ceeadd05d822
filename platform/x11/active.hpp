// The window the user works in. Internal to platform/. Any thread.
#pragma once

#include "platform/x11/connection.hpp"

#include <optional>

namespace platform::x11 {

// _NET_ACTIVE_WINDOW under an EWMH window manager, else the client of the
// top-level window holding the input focus. Nothing when no window is
// active.
std::optional<xcb_window_t> activeWindow(const Connection& x);

}  // namespace platform::x11
