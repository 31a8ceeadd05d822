// The capture jobs' shared Wayland connection and the globals bound on it.
#include "platform/wlroots/capture_connection.hpp"

#include "platform/wlroots/toplevel_text.hpp"
#include "platform/wlroots/wayland.hpp"

#include "ext-foreign-toplevel-list-v1.h"
#include "ext-image-capture-source-v1.h"
#include "ext-image-copy-capture-v1.h"
#include "wlr-screencopy-unstable-v1.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace platform::wlroots {
namespace {

// Both named formats are given by their fourcc codes because the wl_shm enumeration is not used
// for them here; usableFormat accepts them next to the two wl_shm enumerators, and redFirst
// singles them out.
constexpr uint32_t kXbgr8888 = 0x34324258, kAbgr8888 = 0x34324241;

void outputName(void* data, wl_output*, const char* name) {
    // A null name becomes empty, and a longer one is cut to its first 256 bytes, so a compositor
    // cannot make this string grow without bound.
    static_cast<CaptureOutput*>(data)->name = name ? std::string(name).substr(0, 256) : "";
}
void ignoreGeometry(void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*,
                    const char*, int32_t) {}
void ignoreMode(void*, wl_output*, uint32_t, int32_t, int32_t, int32_t) {}
void ignoreDone(void*, wl_output*) {}
void ignoreScale(void*, wl_output*, int32_t) {}
void ignoreDescription(void*, wl_output*, const char*) {}
// Only the name event is kept. The rest must still have handlers because libwayland calls every
// slot, in this order, for any event the bound version can send.
const wl_output_listener kOutputListener = {ignoreGeometry, ignoreMode, ignoreDone,
                                            ignoreScale, outputName, ignoreDescription};

void handleDone(void*, ext_foreign_toplevel_handle_v1*) {}
void handleTitle(void*, ext_foreign_toplevel_handle_v1*, const char*) {}
void handleAppId(void*, ext_foreign_toplevel_handle_v1*, const char*) {}
// Identifier events are matched to their entry by a linear scan on the proxy. An entry whose
// identifier never arrives stays empty, and handleOf never returns it.
void handleIdentifier(void* data, ext_foreign_toplevel_handle_v1* proxy, const char* id) {
    auto* c = static_cast<CaptureConnection*>(data);
    for (ToplevelHandle& h : c->handles)
        if (h.proxy == proxy) {
            h.identifier = toplevelIdentifier(id);
        }
}

// Dispatched under captureLock(): no job uses the proxy outside it.
void onClosed(void* data, ext_foreign_toplevel_handle_v1* proxy) {
    auto* c = static_cast<CaptureConnection*>(data);
    // The entry leaves the list before its proxy is destroyed, so no handle points at a dead
    // proxy. Removing from a std::list leaves the other entries where they are.
    c->handles.remove_if([proxy](const ToplevelHandle& h) { return h.proxy == proxy; });
    ext_foreign_toplevel_handle_v1_destroy(proxy);
}
const ext_foreign_toplevel_handle_v1_listener kHandleListener = {
    onClosed, handleDone, handleTitle, handleAppId, handleIdentifier};

void onToplevel(void* data, ext_foreign_toplevel_list_v1*, ext_foreign_toplevel_handle_v1* proxy) {
    auto* c = static_cast<CaptureConnection*>(data);
    // Past kMaxHandles the new toplevel is destroyed at once and never gets an entry, so handleOf
    // cannot find that window.
    if (c->handles.size() >= kMaxHandles) {
        ext_foreign_toplevel_handle_v1_destroy(proxy);
        return;
    }
    // The identifier starts empty until the compositor's identifier event fills it in.
    c->handles.push_back({proxy, {}});
    ext_foreign_toplevel_handle_v1_add_listener(proxy, &kHandleListener, c);
}
void onFinished(void*, ext_foreign_toplevel_list_v1*) {}
const ext_foreign_toplevel_list_v1_listener kListListener = {onToplevel, onFinished};

template <typename T>
T* bind(wl_registry* registry, uint32_t name, const wl_interface& iface, uint32_t version) {
    return static_cast<T*>(wl_registry_bind(registry, name, &iface, version));
}

// Each global is bound only from its first announcement, later duplicates being ignored. Outputs
// are the exception: up to 64 of them are kept, each one bound on its own.
void global(void* data, wl_registry* registry, uint32_t name, const char* iface, uint32_t version) {
    auto* c = static_cast<CaptureConnection*>(data);
    if (std::strcmp(iface, wl_shm_interface.name) == 0 && !c->shm) {
        c->shm = bind<wl_shm>(registry, name, wl_shm_interface, 1);
    } else if (std::strcmp(iface, zwlr_screencopy_manager_v1_interface.name) == 0 && !c->copier) {
        // The version bound is the lower of the compositor's and 3, and it is recorded for the
        // jobs that check it later.
        c->copierVersion = std::min(version, 3u);
        c->copier = bind<zwlr_screencopy_manager_v1>(registry, name, zwlr_screencopy_manager_v1_interface,
                                                     c->copierVersion);
    } else if (std::strcmp(iface, ext_foreign_toplevel_list_v1_interface.name) == 0 && !c->toplevels) {
        c->toplevels = bind<ext_foreign_toplevel_list_v1>(registry, name,
                                                          ext_foreign_toplevel_list_v1_interface, 1);
        ext_foreign_toplevel_list_v1_add_listener(c->toplevels, &kListListener, c);
    } else if (std::strcmp(iface, ext_foreign_toplevel_image_capture_source_manager_v1_interface.name) == 0 &&
               !c->sources) {
        c->sources = bind<ext_foreign_toplevel_image_capture_source_manager_v1>(
            registry, name, ext_foreign_toplevel_image_capture_source_manager_v1_interface, 1);
    } else if (std::strcmp(iface, ext_image_copy_capture_manager_v1_interface.name) == 0 && !c->sessions) {
        c->sessions = bind<ext_image_copy_capture_manager_v1>(registry, name,
                                                              ext_image_copy_capture_manager_v1_interface, 1);
    } else if (std::strcmp(iface, wl_output_interface.name) == 0 && c->outputs.size() < 64) {
        auto o = std::make_unique<CaptureOutput>();
        o->global = name;
        // Binding at most version 4 keeps the name event, which version 4 introduced. An output
        // bound below version 4 keeps an empty name.
        o->proxy = bind<wl_output>(registry, name, wl_output_interface, std::min(version, 4u));
        wl_output_add_listener(o->proxy, &kOutputListener, o.get());
        c->outputs.push_back(std::move(o));
    }
}
// Only outputs are handled on removal. Every other global stays bound until the whole connection
// is destroyed.
void globalRemove(void* data, wl_registry*, uint32_t name) {
    auto* c = static_cast<CaptureConnection*>(data);
    for (auto it = c->outputs.begin(); it != c->outputs.end(); ++it)
        if ((*it)->global == name) {
            wl_output_destroy((*it)->proxy);
            c->outputs.erase(it);
            return;
        }
}
const wl_registry_listener kRegistryListener = {global, globalRemove};

// Any failure returns null, and the partly built connection is then released through its
// destructor. Each step checks for a null handle before it releases anything.
CaptureConnectionRef open() {
    auto c = std::make_shared<CaptureConnection>();
    c->display = connectDisplay();
    if (!c->display) return nullptr;
    c->queue = wl_display_create_queue(c->display);
    if (c->queue) c->registry = queuedRegistry(c->display, c->queue);
    if (!c->registry) return nullptr;
    wl_registry_add_listener(c->registry, &kRegistryListener, c.get());
    // Both roundtrips share a single deadline. The first one delivers the globals; the second
    // delivers the events of the objects bound during the first.
    auto deadline = std::chrono::steady_clock::now() + kCaptureDeadline;
    // Globals, then the outputs' names and the toplevels.
    if (!roundtrip(c->display, c->queue, deadline) || !roundtrip(c->display, c->queue, deadline))
        return nullptr;
    return c;
}

struct Shared {
    std::mutex lock;
    CaptureConnectionRef conn;
};
// The Shared object is allocated once and never freed. Its lock and connection therefore stay
// usable even while static destructors run at exit.
Shared& shared() {
    static auto* s = new Shared;
    return *s;
}

}  // namespace

CaptureConnection::~CaptureConnection() {
    for (ToplevelHandle& h : handles) ext_foreign_toplevel_handle_v1_destroy(h.proxy);
    for (auto& o : outputs) wl_output_destroy(o->proxy);
    if (toplevels) ext_foreign_toplevel_list_v1_destroy(toplevels);
    if (sources) ext_foreign_toplevel_image_capture_source_manager_v1_destroy(sources);
    if (sessions) ext_image_copy_capture_manager_v1_destroy(sessions);
    if (copier) zwlr_screencopy_manager_v1_destroy(copier);
    if (shm) wl_shm_destroy(shm);
    if (registry) wl_registry_destroy(registry);
    if (queue) wl_event_queue_destroy(queue);
    if (display) wl_display_disconnect(display);
}

ext_foreign_toplevel_handle_v1* CaptureConnection::handleOf(const std::string& identifier) const {
    if (identifier.empty()) return nullptr;
    for (const ToplevelHandle& h : handles)
        if (h.identifier == identifier) return h.proxy;
    return nullptr;
}

std::mutex& captureLock() { return shared().lock; }

// Under the lock, a healthy connection first has its pending events dispatched, then a roundtrip
// takes in whatever was announced since the last call. If the connection is broken afterwards, a
// new one is opened. A failed open returns null and the next call tries again, while earlier
// holders keep their old connection alive through the shared_ptr.
CaptureConnectionRef captureConnection() {
    Shared& s = shared();
    std::lock_guard guard(s.lock);
    if (s.conn && !s.conn->broken()) {
        wl_display_dispatch_queue_pending(s.conn->display, s.conn->queue);
        roundtrip(s.conn->display, s.conn->queue, std::chrono::steady_clock::now() + kCaptureDeadline);
    }
    if (!s.conn || s.conn->broken()) s.conn = open();
    return s.conn;
}

// The destructor handles a partly done allocate: an fd that was never mapped is only closed, and
// an fd that was never opened is left alone.
ShmMemory::~ShmMemory() {
    if (addr != MAP_FAILED) ::munmap(addr, size);
    if (fd >= 0) ::close(fd);
}

bool ShmMemory::allocate(size_t bytes) {
    // The size is stored first so that the destructor unmaps the right length whatever step fails
    // later. On failure the fd is left open for the destructor to close.
    size = bytes;
    fd = ::memfd_create("companion-capture", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0 || ::ftruncate(fd, off_t(bytes)) != 0) return false;
    // The compositor gets the fd: it may not shrink the file under our map.
    if (::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) return false;
    addr = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return addr != MAP_FAILED;
}

// These four formats are the only 32-bit layouts that are accepted; any other format is refused
// before a buffer is allocated.
bool usableFormat(uint32_t f) {
    return f == WL_SHM_FORMAT_ARGB8888 || f == WL_SHM_FORMAT_XRGB8888 || f == kXbgr8888 ||
           f == kAbgr8888;
}

// True for the two formats given by fourcc code, false for the wl_shm ones.
bool redFirst(uint32_t f) { return f == kXbgr8888 || f == kAbgr8888; }

}  // namespace platform::wlroots
