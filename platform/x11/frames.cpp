/*
 * Maps each managed client window to the root's child that holds it, its top-level, caching the
 * map per connection serial. topsOf answers cached clients at once and walks the others upward,
 * one batched level of query_tree requests per round. Each call then replaces the cache with only
 * what it found. forgetFrames invalidates the cache by stamping serial 0, which no connection
 * carries.
 */
#include "platform/x11/frames.hpp"

#include "platform/x11/reply.hpp"

#include <algorithm>
#include <mutex>

namespace platform::x11 {
namespace {

struct Frames {
    std::mutex lock;
    uint64_t serial = 0;
    // Kept sorted by client so lower_bound can find one.
    std::vector<std::pair<xcb_window_t, xcb_window_t>> byClient;  // (client, top), sorted
};
Frames& frames() {
    static auto* f = new Frames;
    return *f;
}

}  // namespace

std::vector<std::pair<xcb_window_t, xcb_window_t>> topsOf(const Connection& x,
                                                          const std::vector<uint32_t>& clients) {
    std::vector<std::pair<xcb_window_t, xcb_window_t>> out;
    struct Walk {
        xcb_window_t client, at;
    };
    std::vector<Walk> walks;
    std::vector<std::pair<xcb_window_t, xcb_window_t>> known;
    {
        Frames& f = frames();
        std::lock_guard guard(f.lock);
        // Copied under the lock so the slow walk runs unlocked; a cache from an older connection
        // is ignored.
        if (f.serial == x.serial) known = f.byClient;
    }
    for (uint32_t c : clients) {
        if (c == XCB_NONE) continue;
        auto k = std::lower_bound(known.begin(), known.end(), c,
                                  [](const auto& pair, xcb_window_t w) { return pair.first < w; });
        if (k != known.end() && k->first == c) out.emplace_back(k->second, c);
        else walks.push_back({c, c});
    }
    // Up to kClientDepth + 1 levels are climbed; a client nested deeper is left out of the result.
    for (int depth = 0; depth <= kClientDepth && !walks.empty(); ++depth) {
        std::vector<xcb_query_tree_cookie_t> trees;
        trees.reserve(walks.size());
        for (const Walk& w : walks) trees.push_back(xcb_query_tree(x.c, w.at));
        std::vector<Walk> next;
        for (size_t i = 0; i < walks.size(); ++i) {
            auto tree = take(x.c, trees[i], xcb_query_tree_reply);
            // No reply (the window is gone) or no parent (the root itself) ends that walk without
            // a pair.
            if (!tree || tree->parent == XCB_NONE) continue;
            if (tree->parent == x.root) out.emplace_back(walks[i].at, walks[i].client);
            else next.push_back({walks[i].client, tree->parent});
        }
        walks = std::move(next);
    }
    {
        // Clients no longer managed are dropped with the rest of the old map.
        std::vector<std::pair<xcb_window_t, xcb_window_t>> byClient;
        // Built from this call's results alone, so clients not passed this time leave the cache.
        for (auto& [top, client] : out) byClient.emplace_back(client, top);
        std::sort(byClient.begin(), byClient.end());
        Frames& f = frames();
        std::lock_guard guard(f.lock);
        f.serial = x.serial;
        f.byClient = std::move(byClient);
    }
    // Sorted by top-level because callers binary-search the pairs on their first element.
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

void forgetFrames() {
    Frames& f = frames();
    std::lock_guard guard(f.lock);
    f.serial = 0;
}

}  // namespace platform::x11
