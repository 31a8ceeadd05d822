// Toplevel capture sessions on the capture jobs' shared connection: a source
// for the toplevel's handle, a session that states the buffer it wants, one
// frame copied into a wl_shm buffer.
#include "platform/wlroots/toplevel_capture.hpp"

#include "platform/wlroots/capture_connection.hpp"
#include "platform/wlroots/wayland.hpp"

#include "ext-foreign-toplevel-list-v1.h"
#include "ext-image-capture-source-v1.h"
#include "ext-image-copy-capture-v1.h"

#include <algorithm>
#include <list>
#include <mutex>

namespace platform::wlroots {
namespace {

using Clock = std::chrono::steady_clock;

const char* const kNoAnswer = "the compositor did not answer";

// One session's constraints, filled by its events; a later `done` restates
// them all.
struct Constraints {
    // done marks a complete set of constraints. stopped means the compositor ended the session,
    // and the waits below give up on it.
    bool done = false, stopped = false;
    uint32_t width = 0, height = 0;
    uint32_t format = 0;  // the best usable shm format offered, else 0
};

// Each buffer_size event overwrites the previous size.
void onBufferSize(void* data, ext_image_copy_capture_session_v1*, uint32_t w, uint32_t h) {
    auto* c = static_cast<Constraints*>(data);
    c->width = w;
    c->height = h;
}
void onShmFormat(void* data, ext_image_copy_capture_session_v1*, uint32_t format) {
    auto* c = static_cast<Constraints*>(data);
    // Only the first usable format is kept. Later offers, usable or not, leave it in place.
    if (!c->format && usableFormat(format)) c->format = format;
}
void onDmabufDevice(void*, ext_image_copy_capture_session_v1*, wl_array*) {}
void onDmabufFormat(void*, ext_image_copy_capture_session_v1*, uint32_t, wl_array*) {}
void onSessionDone(void* data, ext_image_copy_capture_session_v1*) {
    static_cast<Constraints*>(data)->done = true;
}
void onStopped(void* data, ext_image_copy_capture_session_v1*) {
    static_cast<Constraints*>(data)->stopped = true;
}
// The initializer is positional: the handlers must follow the protocol's event order, including
// the two dmabuf no-ops.
const ext_image_copy_capture_session_v1_listener kSessionListener = {
    onBufferSize, onShmFormat, onDmabufDevice, onDmabufFormat, onSessionDone, onStopped};

struct FrameState {
    // reason means something only when failed is set. transform stays normal unless the compositor
    // reports another.
    bool ready = false, failed = false;
    uint32_t reason = 0;
    uint32_t transform = WL_OUTPUT_TRANSFORM_NORMAL;
};
void onTransform(void* data, ext_image_copy_capture_frame_v1*, uint32_t t) {
    static_cast<FrameState*>(data)->transform = t;
}
void onDamage(void*, ext_image_copy_capture_frame_v1*, int32_t, int32_t, int32_t, int32_t) {}
void onPresented(void*, ext_image_copy_capture_frame_v1*, uint32_t, uint32_t, uint32_t) {}
void onReady(void* data, ext_image_copy_capture_frame_v1*) { static_cast<FrameState*>(data)->ready = true; }
void onFailed(void* data, ext_image_copy_capture_frame_v1*, uint32_t reason) {
    auto* f = static_cast<FrameState*>(data);
    f->failed = true;
    f->reason = reason;
}
const ext_image_copy_capture_frame_v1_listener kFrameListener = {onTransform, onDamage, onPresented,
                                                                 onReady, onFailed};

// One toplevel's source and session; destroyed in order.
struct Session {
    ext_image_capture_source_v1* source = nullptr;
    ext_image_copy_capture_session_v1* session = nullptr;
    Constraints constraints;
    // The session is destroyed before the source it was made from.
    ~Session() {
        if (session) ext_image_copy_capture_session_v1_destroy(session);
        if (source) ext_image_capture_source_v1_destroy(source);
    }
};

// A job's queue and the manager wrappers on it; destroyed last.
struct Job {
    wl_event_queue* queue = nullptr;
    ext_foreign_toplevel_image_capture_source_manager_v1* sources = nullptr;  // wrapper
    ext_image_copy_capture_manager_v1* sessions = nullptr;                   // wrapper
    wl_shm* shm = nullptr;                                                   // wrapper
    // A std::list keeps each Session at a fixed address as more are added, so the pointers
    // session() returns stay valid while the job lives.
    std::list<Session> open;  // before the wrappers and queue go
    ~Job() {
        // Sessions go first because their proxies were made through the wrappers and deliver
        // events to `queue`.
        open.clear();
        if (shm) wl_proxy_wrapper_destroy(shm);
        if (sessions) wl_proxy_wrapper_destroy(sessions);
        if (sources) wl_proxy_wrapper_destroy(sources);
        if (queue) wl_event_queue_destroy(queue);
    }
    // Returns false when the queue or any wrapper cannot be made. Whatever was made is freed by
    // the destructor.
    bool start(const CaptureConnection& c) {
        queue = wl_display_create_queue(c.display);
        if (!queue) return false;
        sources = wrapOn(c.sources, queue);
        sessions = wrapOn(c.sessions, queue);
        shm = wrapOn(c.shm, queue);
        return sources && sessions && shm;
    }
    // A session for the toplevel named `identifier`, or null when the
    // compositor does not list it. Under captureLock(): the handle is the
    // set-up queue's.
    Session* session(const CaptureConnection& c, const std::string& identifier) {
        ext_foreign_toplevel_handle_v1* handle = c.handleOf(identifier);
        if (!handle) return nullptr;
        // The entry is added before its proxies are made. If the source or session cannot be
        // created, the entry stays in `open` partly filled and is freed with the job, and null is
        // returned just as for an unknown handle.
        Session& s = open.emplace_back();
        s.source = ext_foreign_toplevel_image_capture_source_manager_v1_create_source(sources, handle);
        if (!s.source) return nullptr;
        s.session = ext_image_copy_capture_manager_v1_create_session(sessions, s.source, 0);
        if (!s.session) return nullptr;
        // The listener writes into s.constraints, which lives in the list entry and so outlives
        // every dispatch of the job.
        ext_image_copy_capture_session_v1_add_listener(s.session, &kSessionListener, &s.constraints);
        return &s;
    }
};

// Toplevel capture needs the toplevel list, both capture managers and shm, and lacks it if any one
// is missing.
bool available(const CaptureConnectionRef& c) {
    return c && c->toplevels && c->sources && c->sessions && c->shm;
}

bool sizeUsable(const Constraints& k) {
    return k.width >= 1 && k.height >= 1 && k.width <= kMaxBufferSide && k.height <= kMaxBufferSide;
}

// wlroots 0.20 (sway 1.12, labwc 0.20) leaves most frames of toplevel
// capture sessions that run at the same time unanswered, even sessions of
// different clients: measured, 4 in flight on one window, 27 to 36 of 60
// timed out, none one at a time. This process's captures take turns.
std::mutex& turns() {
    // captureToplevel holds this for its whole run, waits included, so a second capture in this
    // process starts only after the first returns.
    static auto* m = new std::mutex;
    return *m;
}

}  // namespace

bool toplevelCaptureAvailable() { return available(captureConnection()); }

// Returns one entry per identifier, in the same order, left empty where no usable size came back.
// All sessions are opened in one batch under captureLock(), then a single dispatch waits until
// each has sent done or stopped, or the deadline passes. That dispatch's result is not checked, so
// sessions that answered in time still count. Example: with three identifiers where the second is
// not listed, out[1] stays empty.
std::vector<std::optional<BufferSize>> toplevelSizes(const std::vector<std::string>& identifiers) {
    std::vector<std::optional<BufferSize>> out(identifiers.size());
    CaptureConnectionRef c = captureConnection();
    if (!available(c) || identifiers.empty()) return out;
    Job job;
    if (!job.start(*c)) return out;
    std::vector<Session*> asked(identifiers.size(), nullptr);
    {
        std::lock_guard guard(captureLock());
        for (size_t i = 0; i < identifiers.size(); ++i) asked[i] = job.session(*c, identifiers[i]);
    }
    dispatchUntil(c->display, job.queue, Clock::now() + kCaptureDeadline, [&] {
        for (Session* s : asked)
            if (s && s->session && !s->constraints.done && !s->constraints.stopped) return false;
        return true;
    });
    for (size_t i = 0; i < asked.size(); ++i) {
        const Session* s = asked[i];
        // Only a session that finished with done, was not stopped and gave a size within
        // kMaxBufferSide yields a size.
        if (!s || !s->constraints.done || s->constraints.stopped || !sizeUsable(s->constraints)) continue;
        out[i] = BufferSize{s->constraints.width, s->constraints.height};
    }
    return out;
}

Shot captureToplevel(const std::string& identifier, int64_t width, int64_t height) {
    CaptureConnectionRef c = captureConnection();
    if (!c) return {std::nullopt, "cannot connect to the Wayland compositor"};
    if (!available(c)) return {std::nullopt, "the compositor offers no toplevel capture"};
    std::lock_guard turn(turns());
    Job job;
    if (!job.start(*c)) return {std::nullopt, kNoAnswer};
    Session* s = nullptr;
    {
        std::lock_guard guard(captureLock());
        s = job.session(*c, identifier);
    }
    if (!s) return {std::nullopt, "gone"};
    if (!s->session) return {std::nullopt, kNoAnswer};
    // One deadline spans both attempts and every wait within them.
    const auto deadline = Clock::now() + kCaptureDeadline;
    const Constraints& k = s->constraints;
    // A frame that fails on the buffer's constraints (the window was
    // resized) is tried once more with the new ones.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!dispatchUntil(c->display, job.queue, deadline, [&] { return k.done || k.stopped; }))
            return {std::nullopt, kNoAnswer};
        if (k.stopped) return {std::nullopt, "gone"};
        if (!k.format) return {std::nullopt, "the compositor's pixel format is not supported"};
        if (!sizeUsable(k)) return {std::nullopt, "the compositor sent an unusable buffer size"};
        const uint32_t w = k.width, h = k.height, format = k.format;
        // The buffer is tightly packed at 4 bytes a pixel. Example: a width of 1024 gives a stride
        // of 4096, and at a height of 768 the buffer is 3145728 bytes.
        const size_t stride = size_t(w) * 4, bytes = stride * h;
        ShmMemory mem;
        if (!mem.allocate(bytes)) return {std::nullopt, "out of memory for the picture"};
        wl_shm_pool* pool = wl_shm_create_pool(job.shm, mem.fd, int32_t(bytes));
        if (!pool) return {std::nullopt, kNoAnswer};
        wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, int32_t(w), int32_t(h), int32_t(stride), format);
        // A wl_shm buffer keeps using the pool's memory after the pool is destroyed, so the pool
        // can go at once.
        wl_shm_pool_destroy(pool);
        if (!buffer) return {std::nullopt, kNoAnswer};
        FrameState f;
        ext_image_copy_capture_frame_v1* frame = ext_image_copy_capture_session_v1_create_frame(s->session);
        if (!frame) {
            wl_buffer_destroy(buffer);
            return {std::nullopt, kNoAnswer};
        }
        ext_image_copy_capture_frame_v1_add_listener(frame, &kFrameListener, &f);
        ext_image_copy_capture_frame_v1_attach_buffer(frame, buffer);
        // Damage covering the whole buffer asks for every pixel, not only those changed since an
        // earlier frame.
        ext_image_copy_capture_frame_v1_damage_buffer(frame, 0, 0, int32_t(w), int32_t(h));
        ext_image_copy_capture_frame_v1_capture(frame);
        // Cleared after the capture request so that, on a retry, the wait at the top of the loop
        // needs a done sent after this frame, carrying the constraints that replaced the old ones.
        s->constraints.done = false;  // a new `done` announces new constraints
        bool answered = dispatchUntil(c->display, job.queue, deadline, [&] { return f.ready || f.failed; });
        // The frame and buffer are destroyed whatever the answer. `mem`, whose pixels are read
        // below, stays mapped until the end of this iteration.
        ext_image_copy_capture_frame_v1_destroy(frame);
        wl_buffer_destroy(buffer);
        if (!answered) return {std::nullopt, kNoAnswer};
        if (f.failed) {
            // Only a buffer-constraints failure leads to another attempt; any other reason is
            // reported as gone. Example: a window resized from 800x600 to 1024x768 fails the first
            // frame, and the second attempt waits for the new done and allocates for 1024x768.
            if (f.reason == EXT_IMAGE_COPY_CAPTURE_FRAME_V1_FAILURE_REASON_BUFFER_CONSTRAINTS) continue;
            return {std::nullopt, "gone"};
        }
        // Only untransformed pictures are accepted, since no rotation or flip is applied here.
        if (f.transform != WL_OUTPUT_TRANSFORM_NORMAL)
            return {std::nullopt, "the compositor sent a transformed picture"};
        Pixels32 src;
        src.data = static_cast<const uint8_t*>(mem.addr);
        src.width = int(w);
        src.height = int(h);
        src.stride = stride;
        src.redFirst = redFirst(format);
        // scaledPicture reads the shm memory before `mem` is unmapped at the end of this
        // iteration.
        return {scaledPicture(src, width, height), {}};
    }
    // Reached only after two buffer-constraints failures in a row.
    return {std::nullopt, "the window kept changing size"};
}

}  // namespace platform::wlroots
