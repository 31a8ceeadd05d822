// An Xwayland window's own pixels through the session's X server, for when
// KWin accepts the companion but cannot render a capture itself (KWin 6
// without OpenGL). Internal to platform/kde.
#pragma once

#include "platform/kde/report.hpp"
#include "platform/platform.hpp"

#include <optional>

namespace platform::kde {

// The picture of `w` fitted within `width` x `height`, when `w` is an
// Xwayland window and the X server in DISPLAY holds it: a window of its
// number with the WM_CLASS KWin reported (another server may hold another
// window under that number). Nothing otherwise. Any thread.
std::optional<Shot> xwaylandShot(const ReportedWindow& w, int64_t width, int64_t height);

}  // namespace platform::kde
