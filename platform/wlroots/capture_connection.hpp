// The Wayland connection every capture job of the wlroots backends shares:
// wl_shm, the outputs, zwlr_screencopy_manager_v1, and the ext toplevel
// capture globals with the toplevel handles by identifier. Each job reads
// its own events through an event queue of its own; the objects here live on
// the set-up queue, which is read only under captureLock(). Internal to
// platform/.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <vector>

#include <wayland-client.h>

#include "platform/codec/scale.hpp"

struct zwlr_screencopy_manager_v1;
struct ext_foreign_toplevel_list_v1;
struct ext_foreign_toplevel_handle_v1;
struct ext_foreign_toplevel_image_capture_source_manager_v1;
struct ext_image_copy_capture_manager_v1;

namespace platform::wlroots {

// How long one capture may wait for the compositor, all steps together.
constexpr std::chrono::milliseconds kCaptureDeadline{2000};
// Sides past this from the compositor are not believed (no allocation).
constexpr int64_t kMaxBufferSide = 16384;
// Toplevel handles kept at most.
constexpr size_t kMaxHandles = 4096;

struct CaptureOutput {
    wl_output* proxy = nullptr;
    uint32_t global = 0;
    std::string name;
};

struct ToplevelHandle {
    ext_foreign_toplevel_handle_v1* proxy = nullptr;
    std::string identifier;  // empty until the compositor names it
};

struct CaptureConnection {
    wl_display* display = nullptr;
    wl_event_queue* queue = nullptr;  // set-up events
    wl_registry* registry = nullptr;
    wl_shm* shm = nullptr;
    zwlr_screencopy_manager_v1* copier = nullptr;
    uint32_t copierVersion = 0;
    ext_foreign_toplevel_list_v1* toplevels = nullptr;
    ext_foreign_toplevel_image_capture_source_manager_v1* sources = nullptr;
    ext_image_copy_capture_manager_v1* sessions = nullptr;
    std::vector<std::unique_ptr<CaptureOutput>> outputs;
    std::list<ToplevelHandle> handles;
    ~CaptureConnection();
    bool broken() const { return wl_display_get_error(display) != 0; }
    // The handle named `identifier`, or null. Under captureLock().
    ext_foreign_toplevel_handle_v1* handleOf(const std::string& identifier) const;
};
using CaptureConnectionRef = std::shared_ptr<CaptureConnection>;

// The shared connection, opened when there is none or it broke, with what
// the compositor announced since (outputs, toplevels) taken in; null when no
// compositor answers. Any thread.
CaptureConnectionRef captureConnection();

// Guards the set-up queue's objects (outputs, toplevel handles): they are
// destroyed under it when the compositor withdraws them.
std::mutex& captureLock();

// `proxy` wrapped so that the objects it makes deliver to `queue`.
template <typename T>
T* wrapOn(T* proxy, wl_event_queue* queue) {
    auto* w = static_cast<T*>(wl_proxy_create_wrapper(proxy));
    if (w) wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(w), queue);
    return w;
}

// Shared memory for one buffer handed to the compositor, sealed against
// shrinking (the compositor holds the fd), unmapped and closed on every path.
struct ShmMemory {
    int fd = -1;
    void* addr = MAP_FAILED;
    size_t size = 0;
    ShmMemory() = default;
    ShmMemory(const ShmMemory&) = delete;
    ShmMemory& operator=(const ShmMemory&) = delete;
    ~ShmMemory();
    bool allocate(size_t bytes);
};

// The 32-bit shm formats the scaler reads; `redFirst` tells their byte order.
bool usableFormat(uint32_t format);
bool redFirst(uint32_t format);


}  // namespace platform::wlroots
