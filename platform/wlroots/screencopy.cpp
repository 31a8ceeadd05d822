// Screencopy of an output region into a wl_shm buffer, on the capture
// jobs' shared connection.
#include "platform/wlroots/screencopy.hpp"

#include "platform/codec/scale.hpp"
#include "platform/wlroots/capture_connection.hpp"
#include "platform/wlroots/wayland.hpp"

#include "wlr-screencopy-unstable-v1.h"
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

namespace platform::wlroots {
namespace {

using Clock = std::chrono::steady_clock;

// One copy's state, filled by the frame's events.
struct Frame {
    // bufferKnown and bufferDone track the buffer offers, while ready and failed track the copy's
    // outcome. The callbacks below only set these fields, and dispatchUntil's predicates read
    // them.
    bool bufferKnown = false, bufferDone = false, ready = false, failed = false;
    bool yInvert = false;
    uint32_t format = 0, width = 0, height = 0, stride = 0;
};

// Once a usable format is recorded, later offers are ignored, but an unusable one is replaced by
// the next offer. With several offers, the first usable one wins, or else the last.
void onBuffer(void* data, zwlr_screencopy_frame_v1*, uint32_t format, uint32_t w, uint32_t h,
              uint32_t stride) {
    auto* f = static_cast<Frame*>(data);
    if (f->bufferKnown && usableFormat(f->format)) return;
    f->bufferKnown = true;
    f->format = format;
    f->width = w;
    f->height = h;
    f->stride = stride;
}
void onFlags(void* data, zwlr_screencopy_frame_v1*, uint32_t flags) {
    // Only the y-invert bit is kept.
    static_cast<Frame*>(data)->yInvert = flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT;
}
// The timestamp arguments are ignored, since only arrival matters.
void onReady(void* data, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {
    static_cast<Frame*>(data)->ready = true;
}
void onFailed(void* data, zwlr_screencopy_frame_v1*) { static_cast<Frame*>(data)->failed = true; }
void onDamage(void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void onDmabuf(void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {}
void onBufferDone(void* data, zwlr_screencopy_frame_v1*) {
    static_cast<Frame*>(data)->bufferDone = true;
}
// The initializer is positional, so the handlers must follow the protocol's event order, including
// the no-ops for damage and dmabuf.
const zwlr_screencopy_frame_v1_listener kFrameListener = {onBuffer, onFlags,  onReady,     onFailed,
                                                          onDamage, onDmabuf, onBufferDone};

// Destroys the job's objects in order, the queue last.
struct Job {
    wl_event_queue* queue = nullptr;
    zwlr_screencopy_manager_v1* copier = nullptr;  // wrapper
    wl_shm* shm = nullptr;                         // wrapper
    zwlr_screencopy_frame_v1* frame = nullptr;
    wl_shm_pool* pool = nullptr;
    wl_buffer* buffer = nullptr;
    // Buffer, pool and frame are destroyed before the wrappers, and the queue goes last, since it
    // delivers those objects' events.
    ~Job() {
        if (buffer) wl_buffer_destroy(buffer);
        if (pool) wl_shm_pool_destroy(pool);
        if (frame) zwlr_screencopy_frame_v1_destroy(frame);
        if (shm) wl_proxy_wrapper_destroy(shm);
        if (copier) wl_proxy_wrapper_destroy(copier);
        if (queue) wl_event_queue_destroy(queue);
    }
};

// Swaps rows from both ends toward the middle through one spare row: for height 4 it swaps rows 0
// and 3, then 1 and 2. It is called only after the height was checked to be at least 1, so height
// - 1 does not wrap.
void flipRows(uint8_t* data, size_t stride, uint32_t height) {
    std::vector<uint8_t> row(stride);
    for (uint32_t top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
        std::memcpy(row.data(), data + top * stride, stride);
        std::memcpy(data + top * stride, data + bottom * stride, stride);
        std::memcpy(data + bottom * stride, row.data(), stride);
    }
}

const char* const kNoAnswer = "the compositor did not answer";

}  // namespace

bool screencopyAvailable() {
    CaptureConnectionRef c = captureConnection();
    return c && c->copier && c->shm;
}

Shot copyRegion(const std::string& outputName, const Rect& region, int64_t width, int64_t height) {
    CaptureConnectionRef c = captureConnection();
    if (!c) return {std::nullopt, "cannot connect to the Wayland compositor"};
    if (!c->copier || !c->shm) return {std::nullopt, "the compositor offers no screencopy"};
    // A region narrower or shorter than one unit is reported the same way as a vanished window.
    if (region.width < 1 || region.height < 1) return {std::nullopt, "gone"};
    Job job;
    Frame f;
    job.queue = wl_display_create_queue(c->display);
    if (!job.queue) return {std::nullopt, kNoAnswer};
    // The frame and shm objects are made through these wrappers, which are bound to job.queue, so
    // dispatching that queue handles this job's events alone.
    job.copier = wrapOn(c->copier, job.queue);
    job.shm = wrapOn(c->shm, job.queue);
    if (!job.copier || !job.shm) return {std::nullopt, kNoAnswer};
    {
        // Under the lock: an output that goes away is destroyed under it.
        std::lock_guard guard(captureLock());
        wl_output* output = nullptr;
        for (auto& o : c->outputs)
            if (o->name == outputName) output = o->proxy;
        // When no output has the name and there is exactly one output, that output is used. With
        // several outputs, an unknown name fails.
        if (!output && c->outputs.size() == 1) output = c->outputs.front()->proxy;
        if (!output) return {std::nullopt, "the window's output is not known"};
        // Coordinates are rounded to the nearest integer (10.5 becomes 11), and the 0 asks for no
        // cursor overlay.
        job.frame = zwlr_screencopy_manager_v1_capture_output_region(
            job.copier, 0, output, int32_t(std::lround(region.x)), int32_t(std::lround(region.y)),
            int32_t(std::lround(region.width)), int32_t(std::lround(region.height)));
    }
    if (!job.frame) return {std::nullopt, kNoAnswer};
    zwlr_screencopy_frame_v1_add_listener(job.frame, &kFrameListener, &f);
    auto deadline = Clock::now() + kCaptureDeadline;
    // From version 3 the compositor ends its buffer offers with buffer_done, so the wait collects
    // them all. Before that version, the first buffer event ends the wait.
    const bool announcesDone = c->copierVersion >= 3;
    if (!dispatchUntil(c->display, job.queue, deadline, [&] {
            return f.failed || (f.bufferKnown && (!announcesDone || f.bufferDone));
        }))
        return {std::nullopt, kNoAnswer};
    if (f.failed) return {std::nullopt, "gone"};

    if (!usableFormat(f.format)) return {std::nullopt, "the compositor's pixel format is not supported"};
    // Example: a width of 1920 allows a stride from 7680 to 11776 bytes, that is 4 bytes a pixel
    // plus up to 4096 bytes of padding.
    if (f.width < 1 || f.height < 1 || f.width > kMaxBufferSide || f.height > kMaxBufferSide ||
        f.stride < f.width * 4 || f.stride > f.width * 4 + 4096)
        return {std::nullopt, "the compositor sent an unusable buffer size"};
    ShmMemory mem;
    // The size is computed in size_t from the stride and height already checked.
    const size_t bytes = size_t(f.stride) * f.height;
    if (!mem.allocate(bytes)) return {std::nullopt, "out of memory for the picture"};
    job.pool = wl_shm_create_pool(job.shm, mem.fd, int32_t(bytes));
    if (!job.pool) return {std::nullopt, kNoAnswer};
    job.buffer = wl_shm_pool_create_buffer(job.pool, 0, int32_t(f.width), int32_t(f.height),
                                           int32_t(f.stride), f.format);
    if (!job.buffer) return {std::nullopt, kNoAnswer};
    zwlr_screencopy_frame_v1_copy(job.frame, job.buffer);
    // The deadline set before the buffer negotiation also bounds the copy, so both waits together
    // cannot exceed kCaptureDeadline.
    if (!dispatchUntil(c->display, job.queue, deadline, [&] { return f.ready || f.failed; }))
        return {std::nullopt, kNoAnswer};
    if (f.failed) return {std::nullopt, "gone"};

    auto* pixels = static_cast<uint8_t*>(mem.addr);
    // A y-inverted copy is put top row first before scaling.
    if (f.yInvert) flipRows(pixels, f.stride, f.height);
    Pixels32 src;
    src.data = pixels;
    src.width = int(f.width);
    src.height = int(f.height);
    src.stride = f.stride;
    src.redFirst = redFirst(f.format);
    // scaledPicture reads the mapped memory before `mem` is destroyed on return.
    return {scaledPicture(src, width, height), {}};
}

}  // namespace platform::wlroots
