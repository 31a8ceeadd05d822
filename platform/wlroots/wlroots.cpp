// The generic wlroots backend. Its connection lives on the main thread: the
// main loop reads its events (activations) and each request first takes in
// what has arrived. Toplevels are numbered by the companion; the activated
// one is the frontmost, the others follow by when they were last activated.
// Where the compositor also lists toplevels as ext handles, a window whose
// two handles are linked (toplevel_link.hpp) has a size and a picture,
// through a toplevel capture session on the capture jobs' connection, which
// names it by the ext handle's identifier. Pids come only from an
// unambiguous process match (app_pid.hpp).
#include "platform/wlroots/wlroots.hpp"

#include "platform/apps/registry.hpp"
#include "platform/icons/theme.hpp"
#include "platform/wlroots/app_pid.hpp"
#include "platform/wlroots/screencopy.hpp"
#include "platform/wlroots/toplevel_capture.hpp"
#include "platform/wlroots/toplevel_link.hpp"
#include "platform/wlroots/toplevel_text.hpp"
#include "platform/wlroots/wayland.hpp"

#include "ext-foreign-toplevel-list-v1.h"
#include "wlr-foreign-toplevel-management-unstable-v1.h"
#include <wayland-client.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>

namespace platform::wlroots {
namespace {

using Clock = std::chrono::steady_clock;
// One time budget shared by both round trips in open(), so the whole opening waits at most this
// long, not each step.
constexpr std::chrono::milliseconds kDeadline{1000};
// Cap on each of the two handle lists. A handle announced past it is destroyed at once and never
// tracked. The same cap is handed to the linking code.
constexpr size_t kMaxToplevels = 4096;

// A toplevel as a wlr handle. Title, app id and activation first land in the pending fields and
// are committed together when the handle's done event arrives.
struct Toplevel {
    zwlr_foreign_toplevel_handle_v1* handle = nullptr;
    uint32_t number = 0;
    std::string title, pendingTitle;
    std::string appId, pendingAppId;
    bool activated = false, pendingActivated = false;
    // Stays 0 while the window has never been activated, so it sorts after every activated one.
    uint64_t activatedAt = 0;  // order of the last activation
};

// A toplevel as an ext handle: what capture names it by.
struct ExtToplevel {
    ext_foreign_toplevel_handle_v1* handle = nullptr;
    // Taken from nextExtKey; the linking code names ext handles by it.
    uint64_t key = 0;
    // The identifier stays empty until the compositor sends one; extOf ignores handles without it.
    std::string identifier, title, appId;
};

// The single backend state, created by the first open() and never deleted. The std::list members
// keep each element's address fixed, which matters because the handle listeners hold that address
// as their data.
struct State {
    wl_display* display = nullptr;
    wl_event_queue* queue = nullptr;
    wl_registry* registry = nullptr;
    zwlr_foreign_toplevel_manager_v1* manager = nullptr;
    ext_foreign_toplevel_list_v1* list = nullptr;
    std::list<Toplevel> toplevels;
    std::list<ExtToplevel> extToplevels;
    Links links;
    // Never reset by disconnect(), so window numbers are not reused after a reconnection. Numbers
    // from before it simply no longer match.
    uint32_t nextNumber = 1;
    uint64_t nextExtKey = 1;
    // Incremented on each activation; the new value becomes that toplevel's activatedAt.
    uint64_t activations = 0;
    // Activations raised while dispatching, handed to the loop.
    boost::asio::io_context* loop = nullptr;
    std::function<void(AppRef)> observer;
    // App id last reported to the observer; noteActive reports only when it changes.
    std::string activeAppId;
    // Wraps the display's fd for the loop; released, never closed, on disconnect.
    std::unique_ptr<boost::asio::posix::stream_descriptor> stream;
    // Created by watch(); reopens the connection one second after the loop found it broken.
    std::unique_ptr<boost::asio::steady_timer> retry;
};
State* state = nullptr;

// The linked windows (number and identifier), for the capture jobs'
// threads; written on the main thread after each dispatch.
struct Published {
    std::mutex lock;
    std::vector<std::pair<uint32_t, std::string>> windows;
};
Published& published() {
    // Never destroyed, so it stays usable from the capture threads whatever the order of static
    // destruction.
    static auto* p = new Published;
    return *p;
}

// The ext handle linked to `t`, found by its key. Null when the two are unlinked or the ext handle
// has no identifier yet.
const ExtToplevel* extOf(const Toplevel& t) {
    auto key = linkedTo(state->links, HandleKind::wlr, t.number);
    if (!key) return nullptr;
    for (const ExtToplevel& e : state->extToplevels)
        if (e.key == *key && !e.identifier.empty()) return &e;
    return nullptr;
}

// Builds the list outside the lock, so the capture threads wait only for the move.
void publish() {
    std::vector<std::pair<uint32_t, std::string>> windows;
    for (const Toplevel& t : state->toplevels)
        if (const ExtToplevel* e = extOf(t)) windows.emplace_back(t.number, e->identifier);
    std::lock_guard guard(published().lock);
    published().windows = std::move(windows);
}

apps::Hints hintsOf(const std::string& appId) {
    // The app id stands in for the desktop id and for both parts of WM_CLASS.
    apps::Hints h;
    h.desktopId = appId;
    h.wmClass = apps::WmClass{appId, appId};
    return h;
}

// The application showing `appId`: its process when exactly one runs as it,
// else the application without a process (pid 0).
AppRef appOfId(const std::string& appId) {
    if (appId.empty()) return nullptr;
    // The process's application when the app id resolves to one pid and appFor finds it; otherwise
    // the record without a process.
    if (int32_t pid = pidForAppId(appId); pid > 0)
        if (AppRef app = apps::appFor(pid, [&] { return hintsOf(appId); })) return app;
    return apps::appWithoutProcess(hintsOf(appId));
}

void noteActive(const Toplevel& t) {
    // Reports only changes of application. Switching between two windows of one app id reports
    // nothing.
    if (!state->observer || t.appId == state->activeAppId) return;
    state->activeAppId = t.appId;
    // Runs later on the loop, outside the dispatch callback. The app id is copied because the
    // toplevel may be closed before the task runs.
    boost::asio::post(*state->loop, [appId = t.appId] {
        if (AppRef app = appOfId(appId)) state->observer(std::move(app));
    });
}

void onTitle(void* data, zwlr_foreign_toplevel_handle_v1*, const char* title) {
    // Kept pending until onDone commits it.
    static_cast<Toplevel*>(data)->pendingTitle = toplevelText(title);
}
void onAppId(void* data, zwlr_foreign_toplevel_handle_v1*, const char* id) {
    static_cast<Toplevel*>(data)->pendingAppId = toplevelText(id);
}
void onOutputEnter(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
void onOutputLeave(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
// Each state event carries the whole set, so activation is cleared first and set only when
// ACTIVATED is among the entries. For example, two entries (8 bytes) give n = 2.
void onState(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states) {
    auto* t = static_cast<Toplevel*>(data);
    t->pendingActivated = false;
    size_t n = states->size / sizeof(uint32_t);
    const auto* s = static_cast<const uint32_t*>(states->data);
    for (size_t i = 0; i < n; ++i)
        if (s[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED) t->pendingActivated = true;
}
void onDone(void* data, zwlr_foreign_toplevel_handle_v1*) {
    auto* t = static_cast<Toplevel*>(data);
    // Commits the pending values and updates the linking before the activation check.
    t->title = t->pendingTitle;
    t->appId = t->pendingAppId;
    linkDescribed(state->links, HandleKind::wlr, t->number, t->appId, t->title);
    // Only a rising edge stamps activatedAt. A window that stays activated across several done
    // events keeps its place.
    if (t->pendingActivated && !t->activated) {
        t->activatedAt = ++state->activations;
        t->activated = true;
        // libwayland calls this through C: nothing may unwind out of it.
        try {
            noteActive(*t);
        } catch (...) {
        }
    }
    // Also records the falling edge when the window lost activation.
    t->activated = t->pendingActivated;
}
void onClosed(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
    // Unlinks by number, destroys the proxy, then erases the element. `data` points at freed
    // memory after the remove_if.
    linkClosed(state->links, HandleKind::wlr, static_cast<Toplevel*>(data)->number);
    zwlr_foreign_toplevel_handle_v1_destroy(handle);
    state->toplevels.remove_if([data](const Toplevel& t) { return &t == data; });
}
void onParent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}
const zwlr_foreign_toplevel_handle_v1_listener kHandleListener = {
    onTitle, onAppId, onOutputEnter, onOutputLeave, onState, onDone, onClosed, onParent};

void onToplevel(void*, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* handle) {
    // Beyond the cap the handle gets no listener and no number.
    if (state->toplevels.size() >= kMaxToplevels) {
        zwlr_foreign_toplevel_handle_v1_destroy(handle);
        return;
    }
    Toplevel& t = state->toplevels.emplace_back();
    t.handle = handle;
    t.number = state->nextNumber++;
    // The list element's address is the listener data; it stays valid until onClosed erases it.
    zwlr_foreign_toplevel_handle_v1_add_listener(handle, &kHandleListener, &t);
    linkNew(state->links, HandleKind::wlr, t.number, kMaxToplevels);
}
void onFinished(void*, zwlr_foreign_toplevel_manager_v1*) {}
const zwlr_foreign_toplevel_manager_v1_listener kManagerListener = {onToplevel, onFinished};

void onExtClosed(void* data, ext_foreign_toplevel_handle_v1* handle) {
    linkClosed(state->links, HandleKind::ext, static_cast<ExtToplevel*>(data)->key);
    ext_foreign_toplevel_handle_v1_destroy(handle);
    state->extToplevels.remove_if([data](const ExtToplevel& e) { return &e == data; });
}
// Ext title and app id are stored directly, not pending; each done passes the current pair to the
// linking code.
void onExtDone(void* data, ext_foreign_toplevel_handle_v1*) {
    auto* e = static_cast<ExtToplevel*>(data);
    linkDescribed(state->links, HandleKind::ext, e->key, e->appId, e->title);
}
void onExtTitle(void* data, ext_foreign_toplevel_handle_v1*, const char* title) {
    static_cast<ExtToplevel*>(data)->title = toplevelText(title);
}
void onExtAppId(void* data, ext_foreign_toplevel_handle_v1*, const char* id) {
    static_cast<ExtToplevel*>(data)->appId = toplevelText(id);
}
void onExtIdentifier(void* data, ext_foreign_toplevel_handle_v1*, const char* id) {
    auto* e = static_cast<ExtToplevel*>(data);
    // Set once by protocol.
    if (e->identifier.empty()) e->identifier = toplevelIdentifier(id);
}
const ext_foreign_toplevel_handle_v1_listener kExtListener = {onExtClosed, onExtDone, onExtTitle,
                                                              onExtAppId, onExtIdentifier};

void onExtToplevel(void*, ext_foreign_toplevel_list_v1*, ext_foreign_toplevel_handle_v1* handle) {
    // Same cap as for wlr handles, applied to the ext list separately.
    if (state->extToplevels.size() >= kMaxToplevels) {
        ext_foreign_toplevel_handle_v1_destroy(handle);
        return;
    }
    ExtToplevel& e = state->extToplevels.emplace_back();
    e.handle = handle;
    e.key = state->nextExtKey++;
    ext_foreign_toplevel_handle_v1_add_listener(handle, &kExtListener, &e);
    linkNew(state->links, HandleKind::ext, e.key, kMaxToplevels);
}
void onExtFinished(void*, ext_foreign_toplevel_list_v1*) {}
const ext_foreign_toplevel_list_v1_listener kListListener = {onExtToplevel, onExtFinished};

void global(void*, wl_registry* registry, uint32_t name, const char* iface, uint32_t version) {
    // Binds only the first global of each interface. The manager is bound at version 3 at most,
    // the ext list at version 1. Proxies made from the registry inherit its queue, so their events
    // are dispatched there too.
    if (std::strcmp(iface, zwlr_foreign_toplevel_manager_v1_interface.name) == 0 && !state->manager) {
        state->manager = static_cast<zwlr_foreign_toplevel_manager_v1*>(wl_registry_bind(
            registry, name, &zwlr_foreign_toplevel_manager_v1_interface, std::min(version, 3u)));
        zwlr_foreign_toplevel_manager_v1_add_listener(state->manager, &kManagerListener, nullptr);
    } else if (std::strcmp(iface, ext_foreign_toplevel_list_v1_interface.name) == 0 && !state->list) {
        state->list = static_cast<ext_foreign_toplevel_list_v1*>(
            wl_registry_bind(registry, name, &ext_foreign_toplevel_list_v1_interface, 1));
        ext_foreign_toplevel_list_v1_add_listener(state->list, &kListListener, nullptr);
    }
}
// Removed globals are ignored.
void globalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener = {global, globalRemove};

// Usable when nothing is open (open() calls it first). Child handles are destroyed before their
// manager or list, and the display is disconnected last. Observer, loop and retry timer survive
// for the next open.
void disconnect() {
    if (state->stream) {
        boost::system::error_code ec;
        // Cancelling makes the pending wait's handler see an error and stop re-arming.
        state->stream->cancel(ec);
        (void)state->stream->release();  // the display owns the fd
        state->stream.reset();
    }
    for (Toplevel& t : state->toplevels) zwlr_foreign_toplevel_handle_v1_destroy(t.handle);
    state->toplevels.clear();
    for (ExtToplevel& e : state->extToplevels) ext_foreign_toplevel_handle_v1_destroy(e.handle);
    state->extToplevels.clear();
    state->links = Links{};
    if (state->list) ext_foreign_toplevel_list_v1_destroy(state->list);
    state->list = nullptr;
    if (state->manager) zwlr_foreign_toplevel_manager_v1_destroy(state->manager);
    if (state->registry) wl_registry_destroy(state->registry);
    if (state->queue) wl_event_queue_destroy(state->queue);
    if (state->display) wl_display_disconnect(state->display);
    state->manager = nullptr;
    state->registry = nullptr;
    state->queue = nullptr;
    state->display = nullptr;
    state->activeAppId.clear();
    // Publishes the now empty list, so capture threads see no windows while disconnected.
    publish();
}

void watchFd();

// Opens the connection and takes in the toplevels; false when the
// compositor does not answer or offers no toplevel manager.
bool open() {
    // State is created lazily by the first call.
    if (!state) state = new State;
    disconnect();
    state->display = connectDisplay();
    if (!state->display) return false;
    state->queue = wl_display_create_queue(state->display);
    // A failed queue leaves the registry null, which takes the failure path below.
    if (state->queue) state->registry = queuedRegistry(state->display, state->queue);
    if (!state->registry) {
        disconnect();
        return false;
    }
    wl_registry_add_listener(state->registry, &kRegistryListener, nullptr);
    auto deadline = Clock::now() + kDeadline;
    // The first round trip delivers the globals, which global() binds. Without a manager the
    // backend is unusable. The second round trip delivers the handles announced on binding, with
    // their first events.
    if (!roundtrip(state->display, state->queue, deadline) || !state->manager ||
        !roundtrip(state->display, state->queue, deadline)) {
        disconnect();
        return false;
    }
    // Both kinds' handles announced on binding are in.
    linkSettle(state->links);
    publish();
    // Does nothing until watch() has given a loop.
    watchFd();
    return true;
}

// The connection, usable and up to date; reopened when it broke.
bool fresh() {
    // Takes in whatever arrived without waiting. With no display or a broken connection it
    // reopens, which renumbers every window.
    if (state->display && dispatchAvailable(state->display, state->queue)) {
        publish();
        return true;
    }
    return open();
}

void watchFd() {
    // At most one stream at a time; without a loop or display nothing is watched.
    if (!state->loop || !state->display || state->stream) return;
    try {
        state->stream = std::make_unique<boost::asio::posix::stream_descriptor>(
            *state->loop, wl_display_get_fd(state->display));
    } catch (const std::exception&) {
        // The connection stays open but unwatched; requests still update through fresh().
        return;
    }
    // Keeps exactly one wait outstanding, re-arming after each successful dispatch.
    struct Arm {
        void operator()() const {
            if (!state->stream) return;
            state->stream->async_wait(boost::asio::posix::descriptor_base::wait_read,
                                      [](const boost::system::error_code& ec) {
                                          // An error includes the cancellation done by
                                          // disconnect().
                                          if (ec || !state->stream) return;
                                          if (!dispatchAvailable(state->display, state->queue)) {
                                              disconnect();
                                              // One reopen attempt after a second. If it fails,
                                              // the next request's fresh() tries again, since the
                                              // display is then null.
                                              state->retry->expires_after(std::chrono::seconds(1));
                                              state->retry->async_wait([](auto e) {
                                                  // Skipped when fresh() already reopened meanwhile,
                                                  // because open() would tear that connection down.
                                                  if (!e && !state->display) open();
                                              });
                                              return;
                                          }
                                          publish();
                                          Arm{}();
                                      });
        }
    };
    Arm{}();
}

// Toplevels frontmost first: the activated one, then by last activation.
std::vector<const Toplevel*> ordered() {
    std::vector<const Toplevel*> out;
    for (const Toplevel& t : state->toplevels) out.push_back(&t);
    // Stable, so never-activated windows keep their arrival order. For example, A (activated, 5),
    // B (7) and C (0) give A, B, C.
    std::stable_sort(out.begin(), out.end(), [](const Toplevel* a, const Toplevel* b) {
        if (a->activated != b->activated) return a->activated;
        return a->activatedAt > b->activatedAt;
    });
    return out;
}

// Pictures through toplevel capture sessions, else the output copy that
// serves no window here.
bool captureAvailable() { return toplevelCaptureAvailable() || screencopyAvailable(); }

// Usable only with a live connection and some capture path.
bool preflight() { return fresh() && captureAvailable(); }

const Toplevel* activated() {
    // Ordered puts activated windows first, so if several claim activation, the most recently
    // activated wins.
    for (const Toplevel* t : ordered())
        if (t->activated) return t;
    return nullptr;
}

AppRef frontmost() {
    if (!fresh()) return nullptr;
    const Toplevel* t = activated();
    return t ? appOfId(t->appId) : nullptr;
}

AppRef running(int32_t pid) {
    // No hints come from this side; the registry describes the process alone.
    if (pid <= 0) return nullptr;
    return apps::appFor(pid, [] { return apps::Hints{}; });
}

std::optional<std::vector<uint32_t>> stack() {
    if (!fresh()) return std::nullopt;
    std::vector<uint32_t> ids;
    // Window numbers, frontmost first; nullopt when no connection can be had.
    for (const Toplevel* t : ordered()) ids.push_back(t->number);
    return ids;
}

// A window has bounds (its size; where it lies is not told) when it is
// linked to an ext handle the capture session describes, and only when its
// owner is known: its process's, or the front application's (the activated
// window's own, pid 0 when its process is not known). A window of an
// unknown owner is never offered as some application's.
std::vector<WindowRecord> records(const std::vector<uint32_t>& numbers) {
    std::vector<WindowRecord> out;
    // Uses the state as it is, without fresh(), so numbers match what the caller was last given.
    if (!state->display) return out;
    const Toplevel* front = activated();
    std::vector<const Toplevel*> asked;
    // Keeps the order of `numbers`. Unknown numbers are dropped, and a repeated number yields
    // repeated records.
    for (uint32_t n : numbers)
        for (const Toplevel& t : state->toplevels)
            if (t.number == n) asked.push_back(&t);
    std::vector<std::optional<int32_t>> owners;
    std::vector<std::string> ids;
    std::vector<size_t> sized;  // indexes into asked
    for (size_t i = 0; i < asked.size(); ++i) {
        std::optional<int32_t> owner;
        // A single matching process owns the window. Failing that, only the front window is owned,
        // by pid 0.
        if (int32_t pid = pidForAppId(asked[i]->appId); pid > 0) owner = pid;
        else if (asked[i] == front) owner = 0;
        owners.push_back(owner);
        // Only owned, linked windows are measured.
        if (const ExtToplevel* e = extOf(*asked[i]); e && owner) {
            ids.push_back(e->identifier);
            sized.push_back(i);
        }
    }
    std::vector<std::optional<Bounds>> bounds(asked.size());
    if (!ids.empty() && toplevelCaptureAvailable()) {
        // One call for all identifiers; its results line up with `ids`, hence with `sized`.
        auto sizes = toplevelSizes(ids);
        for (size_t k = 0; k < sized.size() && k < sizes.size(); ++k)
            if (sizes[k]) bounds[sized[k]] = Bounds{0, 0, double(sizes[k]->width), double(sizes[k]->height)};
    }
    for (size_t i = 0; i < asked.size(); ++i) {
        WindowRecord r;
        // Every window gets the same layer, as no stacking is known.
        r.layer = 0;
        r.ownerPid = owners[i];
        r.number = asked[i]->number;
        r.name = asked[i]->title;
        r.bounds = bounds[i];
        out.push_back(std::move(r));
    }
    return out;
}

std::optional<RgbaImage> icon(const App& app) { return icons::entryIcon(app); }

void watch(boost::asio::io_context& loop, std::function<void(AppRef)> observer) {
    // Only the first call takes effect.
    if (state->observer) return;
    state->loop = &loop;
    state->observer = std::move(observer);
    state->retry = std::make_unique<boost::asio::steady_timer>(loop);
    if (fresh()) {
        // Seeds the reported app id so the application already active is not reported as a new
        // activation.
        if (const Toplevel* t = activated()) state->activeAppId = t->appId;
        // open() may already have started watching once the loop was set; watchFd then does
        // nothing.
        watchFd();
    }
}

// The linked windows, as the main thread last published them.
std::vector<std::pair<uint32_t, std::string>> linkedWindows() {
    std::lock_guard guard(published().lock);
    return published().windows;
}

ShareableContent content() {
    ShareableContent c;
    // Without toplevel capture no window has a size, so nothing is listed.
    if (!toplevelCaptureAvailable()) {
        c.error = "this compositor does not tell where windows are";
        return c;
    }
    auto windows = linkedWindows();
    std::vector<std::string> ids;
    for (const auto& w : windows) ids.push_back(w.second);
    // Sizes line up with `windows`; windows whose size cannot be had are left out.
    auto sizes = toplevelSizes(ids);
    for (size_t i = 0; i < windows.size() && i < sizes.size(); ++i)
        if (sizes[i])
            c.windows.push_back({windows[i].first, double(sizes[i]->width), double(sizes[i]->height)});
    return c;
}

Shot shot(uint32_t window, int64_t width, int64_t height) {
    // Only windows in the last published list can be shot; any other number gives "gone".
    for (const auto& w : linkedWindows())
        if (w.first == window) return captureToplevel(w.second, width, height);
    return {std::nullopt, "gone"};
}

}  // namespace

bool connect(Backend& b) {
    // Fails, so the next backend is tried, when no compositor answers or none offers the toplevel
    // manager.
    if (!open()) return false;
    b = {BackendKind::wlroots, preflight, preflight, frontmost, running, stack, records, icon, watch,
         content, shot};
    return true;
}

}  // namespace platform::wlroots
