// Client windows: the windows applications made, found below the window
// manager's frames, in the server's stacking order. Internal to platform/.
// Any thread (xcb is thread-safe); nothing here reads events.
#pragma once

#include "platform/x11/connection.hpp"

#include <cstdint>
#include <optional>

#include <vector>

namespace platform::x11 {

// Client windows, frontmost first, from the server's own stacking order (the
// root's children, top to bottom), each frame replaced by the client inside
// it (the window carrying WM_STATE); unmapped top-levels are left out. Any
// managed client (_NET_CLIENT_LIST) not found that way follows, bottom
// most; those are not on screen. The same under any window manager,
// reparenting or not, with or without EWMH stacking hints. Type is not
// looked at.
std::vector<xcb_window_t> clientsTopFirst(const Connection& x);

// The client window of a top-level window: itself when it carries WM_STATE
// or nothing below it does, else its first child carrying WM_STATE.
xcb_window_t clientOf(const Connection& x, xcb_window_t topLevel);

// The seam's windowStack: clientsTopFirst on the shared connection.
std::optional<std::vector<uint32_t>> windowStack();

}  // namespace platform::x11
