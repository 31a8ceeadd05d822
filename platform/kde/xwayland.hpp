// An Xwayland window's own pixels through the session's X server, for when
// KWin accepts the companion but cannot render a capture itself (KWin 6
// without OpenGL). Internal to platform/kde.
#pragma once

#include "platform/kde/report.hpp"
#include "platform/platform.hpp"

#include <optional>

namespace platform::kde {

// The picture of `w` fitted within `width` x `height`, when `w` is an
// Xwayland window and the X server in DISPLAY holds it: the window of the
// X11 id KWin named, with the WM_CLASS KWin reported (another server may
// hold another window under that number); without an id, the one client
// window of KWin's pid (by X-Resource) and class, or of those the one with
// KWin's caption. Nothing otherwise, and nothing when in doubt. Any thread.
std::optional<Shot> xwaylandShot(const ReportedWindow& w, int64_t width, int64_t height);

}  // namespace platform::kde
