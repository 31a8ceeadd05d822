// Xwayland windows captured through X11: Composite keeps a covered window's
// own pixels, as on any X server. KWin 5.27 names a window's X11 id; KWin 6
// does not, and the window is then the one client window of the X server
// that KWin's pid, class and caption all describe, when exactly one does.
#include "platform/kde/xwayland.hpp"

#include "platform/x11/xwayland.hpp"

#include <cstdlib>

namespace platform::kde {
namespace {

// KWin may report WM_CLASS in lower case.
bool sameClass(uint32_t id, const ReportedWindow& w) {
    auto wc = x11::windowClass(id);
    return wc && apps::sameIgnoringCase(wc->cls, w.resourceClass) &&
           apps::sameIgnoringCase(wc->instance, w.resourceName);
}

// The X11 id of `w`, 0 when no single window fits.
uint32_t findWindow(const ReportedWindow& w) {
    if (w.x11Window) return sameClass(w.x11Window, w) ? w.x11Window : 0;
    if (w.pid <= 0) return 0;
    // The caption is asked for even when the process has one such window:
    // the one KWin described may have closed since, and its sibling's
    // pixels must not stand for it.
    std::vector<uint32_t> titled;
    for (const x11::ClientWindow& r : x11::clientWindows()) {
        // The X-Resource pid: what the client cannot claim otherwise.
        if (r.overrideRedirect || !r.resPid || int64_t(*r.resPid) != w.pid) continue;
        if (!sameClass(r.id, w)) continue;
        if (r.title == w.caption) titled.push_back(r.id);
    }
    return titled.size() == 1 ? titled[0] : 0;
}

}  // namespace

std::optional<Shot> xwaylandShot(const ReportedWindow& w, int64_t width, int64_t height) {
    if (w.resourceClass.empty() || !std::getenv("DISPLAY")) return std::nullopt;
    uint32_t id = findWindow(w);
    if (!id) return std::nullopt;
    Shot own = x11::screenshot(id, width, height);
    if (!own.picture) return std::nullopt;
    return own;
}

}  // namespace platform::kde
