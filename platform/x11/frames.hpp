// Which frame holds each managed client, remembered per connection: a window
// manager keeps a client in the same frame while it manages it, so only
// clients new to the list are looked up again. Internal to platform/. Any
// thread; the memory is guarded.
#pragma once

#include "platform/x11/connection.hpp"

#include <cstdint>
#include <utility>
#include <vector>

namespace platform::x11 {

// How deep below a top-level window its client is looked for: window
// managers put the client in the frame or one or two windows further down.
constexpr int kClientDepth = 3;

// The top-level window (child of the root) holding each of `clients`, as
// (top-level, client) pairs sorted by top-level: one round trip a level for
// the clients not seen before on this connection. Clients whose top-level
// is not found (gone, unparented) are left out and forgotten.
std::vector<std::pair<xcb_window_t, xcb_window_t>> topsOf(const Connection& x,
                                                          const std::vector<uint32_t>& clients);

// A frame may have changed: the next topsOf looks every client up again.
void forgetFrames();

}  // namespace platform::x11
