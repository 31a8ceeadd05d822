// The window records over xcb: every request for a list goes out before the
// first reply is taken, so a list costs two round trips, not one per window.
#include "platform/x11/records.hpp"

#include "platform/x11/backend.hpp"
#include "platform/x11/owners.hpp"
#include "platform/x11/property_read.hpp"
#include "platform/x11/reply.hpp"

#include <algorithm>

namespace platform::x11 {
namespace {

// A title's first 64 KiB are always kept; what lies past that in one batch's
// titles shares 8 MiB, so windows that will never be chosen cannot make a
// list hold hundreds of megabytes.
constexpr size_t kTitleFree = 64 << 10;
constexpr size_t kTitleAllowance = 8 << 20;

// spent never exceeds kTitleAllowance, because each call adds at most kTitleAllowance - spent. For
// example, a 100 KiB title with spent 0 is kept whole and spent rises to 36 KiB. Once spent
// reaches 8 MiB, every longer title is cut to 64 KiB.
void ration(std::string& title, size_t& spent) {
    if (title.size() <= kTitleFree) return;
    size_t extra = std::min(title.size() - kTitleFree, kTitleAllowance - spent);
    title.resize(kTitleFree + extra);
    // Without shrink_to_fit, the cut title would keep its full capacity.
    title.shrink_to_fit();
    spent += extra;
}

std::optional<WindowKind> kindFor(const Connection& x, xcb_atom_t a) {
    // A zero item names no type and is returned as nothing before any table lookup.
    if (a == XCB_NONE) return std::nullopt;
    struct Pair {
        Atom atom;
        WindowKind kind;
    };
    static constexpr Pair kKinds[] = {
        {_NET_WM_WINDOW_TYPE_DESKTOP, WindowKind::desktop},
        {_NET_WM_WINDOW_TYPE_DOCK, WindowKind::dock},
        {_NET_WM_WINDOW_TYPE_TOOLBAR, WindowKind::toolbar},
        {_NET_WM_WINDOW_TYPE_MENU, WindowKind::menu},
        {_NET_WM_WINDOW_TYPE_UTILITY, WindowKind::utility},
        {_NET_WM_WINDOW_TYPE_SPLASH, WindowKind::splash},
        {_NET_WM_WINDOW_TYPE_DIALOG, WindowKind::dialog},
        {_NET_WM_WINDOW_TYPE_DROPDOWN_MENU, WindowKind::menu},
        {_NET_WM_WINDOW_TYPE_POPUP_MENU, WindowKind::menu},
        {_NET_WM_WINDOW_TYPE_TOOLTIP, WindowKind::tooltip},
        {_NET_WM_WINDOW_TYPE_NOTIFICATION, WindowKind::notification},
        {_NET_WM_WINDOW_TYPE_COMBO, WindowKind::menu},
        {_NET_WM_WINDOW_TYPE_DND, WindowKind::dnd},
        {_NET_WM_WINDOW_TYPE_NORMAL, WindowKind::normal},
    };
    // The first matching pair wins. Several menu-like types all map to WindowKind::menu.
    for (const Pair& p : kKinds)
        if (x[p.atom] == a) return p.kind;
    return std::nullopt;
}

}  // namespace

std::vector<RawWindow> rawWindows(const Connection& x, const std::vector<xcb_window_t>& ids) {
    struct Ask {
        xcb_get_window_attributes_cookie_t attrs;
        xcb_get_geometry_cookie_t geometry;
        xcb_translate_coordinates_cookie_t origin;
        xcb_get_property_cookie_t type, state, opacity, netName, extents;
    };
    // The X-Resource query is sent only when the extension is present, and the same test guards
    // collecting it.
    bool res = hasResExtension(x);
    std::vector<Ask> asks(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        xcb_window_t w = ids[i];
        Ask& a = asks[i];
        a.attrs = xcb_get_window_attributes(x.c, w);
        a.geometry = xcb_get_geometry(x.c, w);
        // Translating the window's own (0, 0) to the root gives its absolute origin, regardless of
        // how deeply it is parented.
        a.origin = xcb_translate_coordinates(x.c, w, x.root, 0, 0);
        a.type = askProperty(x, w, x[_NET_WM_WINDOW_TYPE], XCB_ATOM_ATOM, 64);
        a.state = askProperty(x, w, x[_NET_WM_STATE], XCB_ATOM_ATOM, 64);
        a.opacity = askProperty(x, w, x[_NET_WM_WINDOW_OPACITY], XCB_ATOM_CARDINAL, 1);
        a.netName = askProperty(x, w, x[_NET_WM_NAME], XCB_GET_PROPERTY_TYPE_ANY, kMaxTextWords);
        a.extents = askProperty(x, w, x[_GTK_FRAME_EXTENTS], XCB_ATOM_CARDINAL, 4);
    }
    xcb_res_query_client_ids_cookie_t resCookie{};
    // This query goes out after every per-window request, so all requests are in flight before the
    // first reply is taken.
    if (res && !ids.empty()) resCookie = askClientPids(x, ids);

    std::vector<RawWindow> out;
    size_t titleSpent = 0;
    std::vector<bool> keep(ids.size(), false);
    // A RawWindow is kept for every id, so index i lines up with the pid results and with the
    // second batch. The windows are filtered only at the end, keeping their order.
    std::vector<RawWindow> all(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        Ask& a = asks[i];
        RawWindow& raw = all[i];
        raw.id = ids[i];
        // All eight replies are taken before the viewability test, so a skipped window leaves none
        // of its replies waiting in the connection.
        auto attrs = take(x.c, a.attrs, xcb_get_window_attributes_reply);
        auto geo = take(x.c, a.geometry, xcb_get_geometry_reply);
        auto origin = take(x.c, a.origin, xcb_translate_coordinates_reply);
        auto type = takeProperty(x, a.type);
        auto state = takeProperty(x, a.state);
        auto opacity = takeProperty(x, a.opacity);
        auto netName = takeProperty(x, a.netName);
        auto extents = takeProperty(x, a.extents);

        if (!attrs || attrs->map_state != XCB_MAP_STATE_VIEWABLE ||
            attrs->_class == XCB_WINDOW_CLASS_INPUT_ONLY)
            continue;
        keep[i] = true;
        raw.overrideRedirect = attrs->override_redirect != 0;
        if (type) {
            // A window with a type property counts as typed even when none of its atoms is known.
            // Unknown atoms are dropped, so kinds keeps only the known ones, in property order.
            raw.typed = true;
            for (uint32_t atom : words(*type))
                if (auto k = kindFor(x, atom)) raw.kinds.push_back(*k);
        }
        if (state) {
            for (uint32_t atom : words(*state)) {
                if (atom == XCB_NONE) continue;
                if (atom == x[_NET_WM_STATE_ABOVE]) raw.above = true;
                if (atom == x[_NET_WM_STATE_HIDDEN]) raw.hidden = true;
            }
        }
        raw.opacity = cardinalIn(opacity);
        // An empty _NET_WM_NAME says nothing; WM_NAME may.
        if (netName && netName->format == 8 && !netName->bytes.empty()) {
            ration(netName->bytes, titleSpent);
            raw.netName = std::move(netName->bytes);
        }
        if (geo && origin) {
            // Without _GTK_FRAME_EXTENTS, the visible area is the whole window.
            Bounds v = visibleArea(geo->width, geo->height,
                                   extents ? words(*extents) : std::vector<uint32_t>{});
            // The offsets of the visible area are added to the window's origin. For example, a
            // window at (100, 50) with margins 10, 10, 5, 25 gives bounds starting at (110, 55).
            raw.bounds = Bounds{double(origin->dst_x) + v.x, double(origin->dst_y) + v.y, v.width,
                                v.height};
        }
    }
    if (res && !ids.empty()) {
        auto pids = takeClientPids(x, resCookie, ids);
        // The pids are stored for windows that are dropped too, but only kept windows are
        // returned.
        for (size_t i = 0; i < ids.size(); ++i) all[i].resPid = pids[i];
    }

    // WM_NAME where _NET_WM_NAME is missing, _NET_WM_PID where X-Resource
    // told nothing: one more batch, usually empty.
    std::vector<std::pair<size_t, xcb_get_property_cookie_t>> names, pids;
    for (size_t i = 0; i < ids.size(); ++i) {
        if (!keep[i]) continue;
        // Only kept windows that have no usable _NET_WM_NAME ask for WM_NAME.
        if (!all[i].netName)
            names.emplace_back(i, askProperty(x, ids[i], XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY,
                                              kMaxTextWords));
        // A pid of zero or one out of range from X-Resource also triggers the _NET_WM_PID read.
        if (!pidOf(all[i].resPid))
            pids.emplace_back(i, askProperty(x, ids[i], x[_NET_WM_PID], XCB_ATOM_CARDINAL, 1));
    }
    for (auto& [i, cookie] : names) {
        auto p = takeProperty(x, cookie);
        if (!p || p->format != 8) continue;
        all[i].wmNameLatin1 = p->type == XCB_ATOM_STRING;
        // titleSpent is shared with the _NET_WM_NAME titles, so the 8 MiB allowance covers the
        // whole batch.
        ration(p->bytes, titleSpent);
        all[i].wmName = std::move(p->bytes);
    }
    // If _NET_WM_PID is missing or not a CARDINAL, netPid stays absent.
    for (auto& [i, cookie] : pids) all[i].netPid = cardinalIn(takeProperty(x, cookie));
    for (size_t i = 0; i < ids.size(); ++i)
        if (keep[i]) out.push_back(std::move(all[i]));
    return out;
}

// Both requests go out for every window before any reply is taken, so the bounds are offsets
// within each window, not positions on the root.
std::vector<std::optional<Bounds>> visibleAreas(const Connection& x,
                                                const std::vector<xcb_window_t>& ids) {
    std::vector<xcb_get_geometry_cookie_t> geometry;
    std::vector<xcb_get_property_cookie_t> extents;
    for (xcb_window_t w : ids) {
        geometry.push_back(xcb_get_geometry(x.c, w));
        extents.push_back(askProperty(x, w, x[_GTK_FRAME_EXTENTS], XCB_ATOM_CARDINAL, 4));
    }
    std::vector<std::optional<Bounds>> out(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        auto geo = take(x.c, geometry[i], xcb_get_geometry_reply);
        auto e = takeProperty(x, extents[i]);
        if (geo) out[i] = visibleArea(geo->width, geo->height, e ? words(*e) : std::vector<uint32_t>{});
    }
    return out;
}

std::vector<WindowRecord> windowRecords(const std::vector<uint32_t>& numbers) {
    std::vector<WindowRecord> out;
    ConnectionRef x = connection();
    // With no connection or no numbers, an empty list comes back without sending any request.
    if (!x || numbers.empty()) return out;
    // The numbers are used directly as window ids.
    std::vector<RawWindow> raws = rawWindows(*x, numbers);
    out.reserve(raws.size());
    for (const RawWindow& raw : raws)
        if (listed(raw)) out.push_back(windowRecord(raw));
    return out;
}

}  // namespace platform::x11
