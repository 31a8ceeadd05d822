// Which zwlr_foreign_toplevel_handle_v1 (it tells the activated window) and
// which ext_foreign_toplevel_handle_v1 (capture needs it) are the same
// window. No protocol field links them; what does is the order in which the
// compositor announces them on one connection (both on one event queue):
// - a compositor makes both handles of a window together (labwc and sway,
//   over wlroots), so after start-up a new handle of one kind whose next
//   new handle is of the other kind, with no other in between, is the same
//   window;
// - on binding, wlroots announces each kind's existing handles oldest first,
//   so after the first round trip the live handles of both kinds pair by
//   position, when there are as many of each.
// A pair is believed only once both handles name the same title and app_id
// (an app_id missing on one side aside); on binding, only when every pair
// is alike. Anything else links nothing (no window rather than another
// one).
// Pure bookkeeping over plain events, tested without a compositor.
// Internal to platform/.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::wlroots {

enum class HandleKind { wlr, ext };

struct LinkHandle {
    HandleKind kind = HandleKind::wlr;
    uint64_t key = 0;        // the caller's name for the handle
    bool described = false;  // a `done` has come
    std::string appId, title;
    std::optional<uint64_t> partner;  // the other kind's key, once paired
    bool verified = false;            // paired, and both were described alike
    bool lone = false;                // never to be paired
};

struct Links {
    bool settled = false;  // the first round trip is over
    std::vector<LinkHandle> handles;  // live handles, in the order announced
    std::optional<uint64_t> waiting;  // key of the newest handle, while it waits for its pair
    std::optional<HandleKind> waitingKind;
};

// A handle announced. Up to `limit` handles are kept; past that a new one
// stays unknown (and lone).
void linkNew(Links& links, HandleKind kind, uint64_t key, size_t limit = 4096);

// A handle's `done`, with its app_id and title then.
void linkDescribed(Links& links, HandleKind kind, uint64_t key, const std::string& appId,
                   const std::string& title);

// A handle closed.
void linkClosed(Links& links, HandleKind kind, uint64_t key);

// The first round trip after binding both kinds is over: the handles
// announced so far pair by position.
void linkSettle(Links& links);

// The key of the other kind's handle of the same window, once certain.
std::optional<uint64_t> linkedTo(const Links& links, HandleKind kind, uint64_t key);

}  // namespace platform::wlroots
