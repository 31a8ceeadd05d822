// The stacking list costs a few round trips, not one per window: requests
// are sent in batches and their replies collected afterwards.
#include "platform/x11/clients.hpp"

#include "platform/x11/backend.hpp"
#include "platform/x11/frames.hpp"
#include "platform/x11/property_read.hpp"
#include "platform/x11/reply.hpp"

#include <algorithm>

namespace platform::x11 {

xcb_window_t clientOf(const Connection& x, xcb_window_t topLevel) {
    if (readProperty(x, topLevel, x[WM_STATE], XCB_GET_PROPERTY_TYPE_ANY, 0)) return topLevel;
    auto tree = take(x.c, xcb_query_tree(x.c, topLevel), xcb_query_tree_reply);
    if (!tree) return topLevel;
    const xcb_window_t* kids = xcb_query_tree_children(tree.get());
    int n = xcb_query_tree_children_length(tree.get());
    std::vector<xcb_get_property_cookie_t> cookies;
    for (int i = 0; i < n; ++i)
        cookies.push_back(askProperty(x, kids[i], x[WM_STATE], XCB_GET_PROPERTY_TYPE_ANY, 0));
    xcb_window_t found = topLevel;
    for (int i = 0; i < n; ++i)
        if (takeProperty(x, cookies[size_t(i)]) && found == topLevel) found = kids[i];
    return found;
}

namespace {

// The client of each viewable top-level window: itself when it carries
// WM_STATE, else the managed client it holds by `known` (top-level, client
// pairs sorted by top-level), else the first window below it (breadth first,
// kClientDepth levels, two round trips a level) that carries WM_STATE; a
// top-level with none below is kept as it is (an unmanaged or
// override-redirect window). Unmapped top-levels are left out, but for the
// frames of managed clients, which are not asked about.
std::vector<xcb_window_t> viewableClientsOf(
    const Connection& x, const std::vector<xcb_window_t>& tops,
    const std::vector<std::pair<xcb_window_t, xcb_window_t>>& known) {
    std::vector<xcb_window_t> client(tops.size(), XCB_NONE);
    std::vector<bool> viewable(tops.size(), false);
    // A managed client's frame costs nothing more: whether it is on screen is
    // the client's own map state, which every reader of the list checks.
    std::vector<size_t> asked;
    for (size_t i = 0; i < tops.size(); ++i) {
        auto k = std::lower_bound(known.begin(), known.end(), tops[i],
                                  [](const auto& pair, xcb_window_t w) { return pair.first < w; });
        if (k != known.end() && k->first == tops[i]) {
            client[i] = k->second;
            viewable[i] = true;
        } else {
            asked.push_back(i);
        }
    }
    std::vector<xcb_get_window_attributes_cookie_t> attrs;
    std::vector<xcb_get_property_cookie_t> states;
    attrs.reserve(asked.size());
    states.reserve(asked.size());
    for (size_t i : asked) {
        attrs.push_back(xcb_get_window_attributes(x.c, tops[i]));
        states.push_back(askProperty(x, tops[i], x[WM_STATE], XCB_GET_PROPERTY_TYPE_ANY, 0));
    }
    struct Pending {
        size_t top;
        xcb_window_t window;
    };
    std::vector<Pending> pending;
    for (size_t n = 0; n < asked.size(); ++n) {
        size_t i = asked[n];
        auto a = take(x.c, attrs[n], xcb_get_window_attributes_reply);
        bool hasState = takeProperty(x, states[n]).has_value();
        if (!a || a->map_state != XCB_MAP_STATE_VIEWABLE) continue;
        viewable[i] = true;
        if (hasState) client[i] = tops[i];
        else pending.push_back({i, tops[i]});
    }
    for (int depth = 0; depth < kClientDepth && !pending.empty(); ++depth) {
        std::vector<xcb_query_tree_cookie_t> trees;
        trees.reserve(pending.size());
        for (const Pending& p : pending) trees.push_back(xcb_query_tree(x.c, p.window));
        struct Kid {
            size_t top;
            xcb_window_t id;
            xcb_get_property_cookie_t state;
        };
        std::vector<Kid> kids;
        for (size_t k = 0; k < pending.size(); ++k) {
            auto tree = take(x.c, trees[k], xcb_query_tree_reply);
            if (!tree) continue;
            const xcb_window_t* ids = xcb_query_tree_children(tree.get());
            int n = xcb_query_tree_children_length(tree.get());
            for (int c = 0; c < n; ++c)
                kids.push_back({pending[k].top, ids[c],
                                askProperty(x, ids[c], x[WM_STATE], XCB_GET_PROPERTY_TYPE_ANY, 0)});
        }
        pending.clear();
        for (Kid& k : kids) {
            bool hasState = takeProperty(x, k.state).has_value();
            if (client[k.top] != XCB_NONE) continue;
            if (hasState) client[k.top] = k.id;
            else pending.push_back({k.top, k.id});
        }
        // A child found further down for a top that has one now is dropped.
        std::erase_if(pending, [&](const Pending& p) { return client[p.top] != XCB_NONE; });
    }
    std::vector<xcb_window_t> out;
    for (size_t i = 0; i < tops.size(); ++i)
        if (viewable[i]) out.push_back(client[i] != XCB_NONE ? client[i] : tops[i]);
    return out;
}

}  // namespace

std::vector<xcb_window_t> clientsTopFirst(const Connection& x) {
    std::vector<xcb_window_t> out;
    auto treeCookie = xcb_query_tree(x.c, x.root);
    auto listCookie = askProperty(x, x.root, x[_NET_CLIENT_LIST], XCB_ATOM_WINDOW, 1u << 16);
    auto tree = take(x.c, treeCookie, xcb_query_tree_reply);
    auto managed = takeProperty(x, listCookie);
    if (!tree) return out;
    const xcb_window_t* kids = xcb_query_tree_children(tree.get());
    int n = xcb_query_tree_children_length(tree.get());
    std::vector<xcb_window_t> tops;
    tops.reserve(size_t(n));
    for (int i = n - 1; i >= 0; --i) tops.push_back(kids[i]);
    std::vector<uint32_t> clients = managed ? words(*managed) : std::vector<uint32_t>{};
    out = viewableClientsOf(x, tops, topsOf(x, clients));
    // Managed clients the tree did not show (unmapped: minimised, on another
    // workspace) go last, so a process's windows are all known; they are not
    // on screen, which the window records and capture check for themselves.
    if (!clients.empty()) {
        std::vector<xcb_window_t> seen = out;
        std::sort(seen.begin(), seen.end());
        bool missing = false;
        for (uint32_t w : clients)
            if (w != XCB_NONE && !std::binary_search(seen.begin(), seen.end(), w)) {
                out.push_back(w);
                missing = true;
            }
        if (missing) forgetFrames();
    }
    return out;
}

std::optional<std::vector<uint32_t>> windowStack() {
    ConnectionRef x = connection();
    if (!x) return std::nullopt;
    std::vector<xcb_window_t> ids = clientsTopFirst(*x);
    if (x->broken()) return std::nullopt;
    return ids;
}

}  // namespace platform::x11
