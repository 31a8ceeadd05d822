// Xwayland windows captured through X11: Composite keeps a covered window's
// own pixels, as on any X server.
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

}  // namespace

std::optional<Shot> xwaylandShot(const ReportedWindow& w, int64_t width, int64_t height) {
    if (w.x11Window == 0 || w.resourceClass.empty() || !std::getenv("DISPLAY")) return std::nullopt;
    x11::ConnectionRef x = x11::connection();
    if (!x) return std::nullopt;
    // KWin reports WM_CLASS in lower case.
    auto wc = x11::wmClassOf(*x, w.x11Window);
    if (!wc || !sameText(wc->cls, w.resourceClass) || !sameText(wc->instance, w.resourceName))
        return std::nullopt;
    Shot own = x11::screenshot(w.x11Window, width, height);
    if (!own.picture) return std::nullopt;
    return own;
}

}  // namespace platform::kde
