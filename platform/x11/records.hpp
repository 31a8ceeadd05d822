// What the server says about client windows, read in one batch for a whole
// list. Internal to platform/. Any thread.
#pragma once

#include "platform/x11/connection.hpp"
#include "platform/x11/props.hpp"

#include <optional>
#include <vector>

namespace platform::x11 {

// Viewable windows among `ids`, in their order, with their properties; gone
// or unviewable ones and InputOnly windows are left out.
std::vector<RawWindow> rawWindows(const Connection& x, const std::vector<xcb_window_t>& ids);

// The visible part of each window: its area minus the client-drawn margins
// (_GTK_FRAME_EXTENTS), as offsets and sizes within the window; nothing for
// a window that is gone. One round trip.
std::vector<std::optional<Bounds>> visibleAreas(const Connection& x,
                                                const std::vector<xcb_window_t>& ids);

// The seam's windowRecords: the listed ones among rawWindows.
std::vector<WindowRecord> windowRecords(const std::vector<uint32_t>& numbers);

}  // namespace platform::x11
