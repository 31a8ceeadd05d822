// Xwayland windows captured through X11: Composite keeps a covered window's
// own pixels, as on any X server. KWin 5.27 names a window's X11 id; KWin 6
// does not, and the window is then the one client window of the X server
// that KWin's pid, class and caption all describe, when exactly one does.
#include "platform/kde/xwayland.hpp"

#include "platform/x11/backend.hpp"
#include "platform/x11/connection.hpp"
#include "platform/x11/windows.hpp"

#include <cstdlib>
#include <strings.h>

namespace platform::kde {
namespace {

bool sameText(const std::string& a, const std::string& b) {
    return a.size() == b.size() && ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

// KWin may report WM_CLASS in lower case.
bool sameClass(const x11::Connection& x, xcb_window_t id, const ReportedWindow& w) {
    auto wc = x11::wmClassOf(x, id);
    return wc && sameText(wc->cls, w.resourceClass) && sameText(wc->instance, w.resourceName);
}

// The X11 id of `w`, 0 when no single window fits.
xcb_window_t findWindow(const x11::Connection& x, const ReportedWindow& w) {
    if (w.x11Window) return sameClass(x, w.x11Window, w) ? w.x11Window : 0;
    if (w.pid <= 0) return 0;
    // The caption is asked for even when the process has one such window:
    // the one KWin described may have closed since, and its sibling's
    // pixels must not stand for it.
    std::vector<xcb_window_t> titled;
    for (const x11::RawWindow& r : x11::rawWindows(x, x11::clientsTopFirst(x))) {
        // The X-Resource pid: what the client cannot claim otherwise.
        if (r.overrideRedirect || !r.resPid || int64_t(*r.resPid) != w.pid) continue;
        if (!sameClass(x, r.id, w)) continue;
        if (r.netName.value_or(r.wmName.value_or("")) == w.caption) titled.push_back(r.id);
    }
    return titled.size() == 1 ? titled[0] : 0;
}

}  // namespace

std::optional<Shot> xwaylandShot(const ReportedWindow& w, int64_t width, int64_t height) {
    if (w.resourceClass.empty() || !std::getenv("DISPLAY")) return std::nullopt;
    x11::ConnectionRef x = x11::connection();
    if (!x) return std::nullopt;
    xcb_window_t id = findWindow(*x, w);
    if (!id) return std::nullopt;
    Shot own = x11::screenshot(id, width, height);
    if (!own.picture) return std::nullopt;
    return own;
}

}  // namespace platform::kde
