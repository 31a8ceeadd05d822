// Choosing the backend, and the seam's window-system functions handed to it.
#include "platform/backend.hpp"

#include "platform/apps/identity.hpp"
#include "platform/gnome/backend.hpp"
#include "platform/kde/backend.hpp"
#include "platform/wlroots/sway.hpp"
#include "platform/wlroots/wlroots.hpp"
#include "platform/x11/backend.hpp"

#include <cstdlib>

namespace platform {
namespace {

// Each backend's connect: fills the table and says whether its display
// answers.
struct Connector {
    // Compared against each kind that backendOrder lists, to find the connector to try.
    BackendKind kind;
    bool (*connect)(Backend&);
};
// Table order does not set priority; backendOrder does.
constexpr Connector kConnectors[] = {
    {BackendKind::sway, wlroots::sway::connect},
    {BackendKind::gnome, gnome::connect},
    {BackendKind::kde, kde::connect},
    {BackendKind::wlroots, wlroots::connect},
    {BackendKind::x11, x11::connect},
};

// A variable set to an empty value counts as unset.
bool setAndNotEmpty(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

Backend choose() {
    for (BackendKind kind : backendOrder(currentSession()))
        for (const Connector& c : kConnectors) {
            // A fresh table for each attempt, so a failed connect leaves nothing behind in the
            // result.
            Backend b;
            if (c.kind == kind && c.connect(b)) return b;
        }
    Backend b;
    // X11 is the last resort, and its table is returned whether or not connect reports a display.
    x11::connect(b);
    return b;
}

}  // namespace

Session currentSession() {
    Session s;
    s.wayland = setAndNotEmpty("WAYLAND_DISPLAY");
    s.swaySocket = setAndNotEmpty("SWAYSOCK");
    // Kept as given, and left empty when unset.
    if (const char* d = std::getenv("XDG_CURRENT_DESKTOP")) s.desktop = d;
    return s;
}

// Example: "ubuntu:GNOME" names "gnome". An empty segment, as in "a::b", never matches because
// `name` is not empty.
bool namesDesktop(std::string_view desktops, std::string_view name) {
    if (name.empty()) return false;
    while (true) {
        size_t colon = desktops.find(':');
        if (apps::sameIgnoringCase(desktops.substr(0, colon), name)) return true;
        if (colon == std::string_view::npos) return false;
        desktops.remove_prefix(colon + 1);
    }
}

// Example: Wayland with SWAYSOCK set and desktop "sway" gives sway, wlroots, x11. Without Wayland,
// only x11 is listed.
std::vector<BackendKind> backendOrder(const Session& s) {
    std::vector<BackendKind> order;
    if (s.wayland) {
        if (s.swaySocket) order.push_back(BackendKind::sway);
        if (namesDesktop(s.desktop, "GNOME")) order.push_back(BackendKind::gnome);
        if (namesDesktop(s.desktop, "KDE")) order.push_back(BackendKind::kde);
        order.push_back(BackendKind::wlroots);
    }
    order.push_back(BackendKind::x11);
    return order;
}

const Backend& backend() {
    // Chosen once, on the first call. The initialization of a local static is thread-safe, and
    // every later call returns the same backend.
    static const Backend chosen = choose();
    return chosen;
}

// Makes the choice at a moment the caller picks, rather than on the first forwarded call.
void selectBackend() { backend(); }

// Each of these forwards to the chosen backend's table, choosing it first if no call has yet.
bool screenCapturePreflight() { return backend().screenCapturePreflight(); }
bool screenCaptureRequest() { return backend().screenCaptureRequest(); }
AppRef frontmostApplication() { return backend().frontmostApplication(); }
AppRef runningApplication(int32_t pid) { return backend().runningApplication(pid); }
std::optional<std::vector<uint32_t>> windowStack() { return backend().windowStack(); }
std::vector<WindowRecord> windowRecords(const std::vector<uint32_t>& numbers) {
    return backend().windowRecords(numbers);
}
std::optional<RgbaImage> iconImage(const App& app) { return backend().iconImage(app); }
void watchActivations(boost::asio::io_context& loop, std::function<void(AppRef)> observer) {
    backend().watchActivations(loop, std::move(observer));
}
ShareableContent shareableContent() { return backend().shareableContent(); }
Shot screenshot(uint32_t window, int64_t width, int64_t height) {
    return backend().screenshot(window, width, height);
}

}  // namespace platform
