#include "platform/x11/active.hpp"

#include "platform/x11/clients.hpp"
#include "platform/x11/property_read.hpp"
#include "platform/x11/reply.hpp"

namespace platform::x11 {
namespace {

// Root window properties read together with the window manager check: two
// round trips in all. `value` is nothing without an EWMH window manager.
struct RootRead {
    bool ewmh = false;
    std::optional<Property> value;
};
RootRead readRootUnderEwmh(const Connection& x, xcb_atom_t property, uint32_t maxWords) {
    auto checkCookie = askProperty(x, x.root, x[_NET_SUPPORTING_WM_CHECK], XCB_ATOM_WINDOW, 1);
    auto valueCookie = askProperty(x, x.root, property, XCB_ATOM_WINDOW, maxWords);
    auto check = windowIn(takeProperty(x, checkCookie));
    auto value = takeProperty(x, valueCookie);
    RootRead r;
    if (!check) return r;
    auto self = windowIn(readProperty(x, *check, x[_NET_SUPPORTING_WM_CHECK], XCB_ATOM_WINDOW, 1));
    r.ewmh = self && *self == *check;
    if (r.ewmh) r.value = std::move(value);
    return r;
}

}  // namespace

std::optional<xcb_window_t> activeWindow(const Connection& x) {
    RootRead active = readRootUnderEwmh(x, x[_NET_ACTIVE_WINDOW], 1);
    if (active.ewmh) return windowIn(active.value);
    auto focus = take(x.c, xcb_get_input_focus(x.c), xcb_get_input_focus_reply);
    if (!focus || focus->focus == XCB_NONE || focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT ||
        focus->focus == x.root)
        return std::nullopt;
    // Climb to the child of the root that holds the focus window.
    xcb_window_t w = focus->focus;
    for (int depth = 0; depth < 64; ++depth) {
        auto tree = take(x.c, xcb_query_tree(x.c, w), xcb_query_tree_reply);
        if (!tree) return std::nullopt;
        if (tree->parent == x.root) return clientOf(x, w);
        if (tree->parent == XCB_NONE) return std::nullopt;
        w = tree->parent;
    }
    return std::nullopt;
}

}  // namespace platform::x11
