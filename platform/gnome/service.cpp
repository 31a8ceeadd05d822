// Calls to the companion's Shell extension, their replies read defensively,
// and the picture handed over in a memfd the companion creates.
#include "platform/gnome/service.hpp"

#include "base/utf8.hpp"
#include "platform/fd.hpp"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_set>

namespace platform::gnome {
namespace {

// Titles and ids longer than this many bytes are cut by text().
constexpr size_t kMaxText = 16 * 1024;  // bytes of a title or an id
// Idle connections kept for reuse; giveBack drops any beyond this count.
constexpr size_t kPoolMax = 4;
// The largest side, in pixels, of a requested or a returned picture.
constexpr int64_t kMaxSide = 16384;

struct Pool {
    std::mutex lock;
    std::vector<dbus::BusRef> idle;
};
// Allocated once and never freed, so the pool stays reachable from any thread until the process
// ends.
Pool& pool() {
    static auto* p = new Pool;
    return *p;
}

// Valid UTF-8, at most kMaxText bytes, cut at a character boundary.
std::string text(const char* s) {
    // A null string from the reply reads as an empty one.
    if (!s) return {};
    std::string_view v(s);
    // v[kMaxText] exists here, so the loop steps back over continuation bytes (10xxxxxx) to a lead
    // byte and drops the cut character whole. Example: a 3-byte character starting at byte 16383
    // leaves v[16384] a continuation byte, so end becomes 16383.
    if (v.size() > kMaxText) {
        size_t end = kMaxText;
        while (end > 0 && (static_cast<unsigned char>(v[end]) & 0xC0) == 0x80) --end;
        v = v.substr(0, end);
    }
    return base::repairUtf8(v);
}

// v == v is false only for NaN, and the bounds reject both infinities and absurdly large values.
bool finite(double v) { return v == v && v < 1e12 && v > -1e12; }

// Returns what sd_bus_message_read returns: 1 for a window read, 0 at the end of the array,
// negative on a malformed entry.
int readWindow(sd_bus_message* m, ShellWindow& w) {
    const char *title, *tracker, *gtk, *sandbox, *instance, *cls;
    int32_t x, y, width, height;
    int minimized, onWorkspace;
    int r = sd_bus_message_read(m, "(uiidiiiissssssbbd)", &w.number, &w.pid, &w.layer,
                                &w.opacity, &x, &y, &width, &height, &title, &tracker, &gtk,
                                &sandbox, &instance, &cls, &minimized, &onWorkspace, &w.scale);
    if (r <= 0) return r;
    w.x = x;
    w.y = y;
    // Negative sizes become 0; x and y keep their sign because a frame can sit partly off screen.
    w.width = std::max(0, width);
    w.height = std::max(0, height);
    w.title = text(title);
    w.trackerId = text(tracker);
    w.gtkId = text(gtk);
    w.sandboxId = text(sandbox);
    w.wmInstance = text(instance);
    w.wmClass = text(cls);
    w.minimized = minimized;
    w.onWorkspace = onWorkspace;
    // A NaN or infinite opacity becomes fully opaque before the clamp, because clamping NaN would
    // leave NaN.
    if (!finite(w.opacity)) w.opacity = 1;
    w.opacity = std::clamp(w.opacity, 0.0, 1.0);
    // A scale outside 0.25..16, or not finite, is taken as 1.
    if (!finite(w.scale) || w.scale < 0.25 || w.scale > 16) w.scale = 1;
    if (w.pid < 0) w.pid = 0;
    return 1;
}

}  // namespace

// Returns the most recently given back connection first; closed ones are destroyed as they are
// popped.
dbus::BusRef takeBus() {
    {
        Pool& p = pool();
        std::lock_guard guard(p.lock);
        while (!p.idle.empty()) {
            dbus::BusRef bus = std::move(p.idle.back());
            p.idle.pop_back();
            if (sd_bus_is_open(bus.get()) > 0) return bus;
        }
    }
    // Opened outside the lock, so a slow connect does not hold up other threads taking or giving
    // back.
    return dbus::openSessionBus();
}

void giveBack(dbus::BusRef bus) {
    // A null or closed connection, or one past kPoolMax, is destroyed when `bus` goes out of
    // scope.
    if (!bus || sd_bus_is_open(bus.get()) <= 0) return;
    Pool& p = pool();
    std::lock_guard guard(p.lock);
    if (p.idle.size() < kPoolMax) p.idle.push_back(std::move(bus));
}

void dropPool() {
    // `old` is declared before the guard, so it is destroyed after the lock is released and the
    // connections close outside it.
    std::vector<dbus::BusRef> old;
    Pool& p = pool();
    std::lock_guard guard(p.lock);
    old.swap(p.idle);
}

std::optional<ShellList> readList(sd_bus_message* m, bool withFocus) {
    ShellList list;
    if (withFocus && sd_bus_message_read(m, "u", &list.focused) <= 0) return std::nullopt;
    // The array is entered even when the caller needs only its first element; a failure here
    // rejects the whole reply.
    if (sd_bus_message_enter_container(m, 'a', "(uiidiiiissssssbbd)") <= 0) return std::nullopt;
    for (;;) {
        ShellWindow w;
        int r = readWindow(m, w);
        if (r < 0) return std::nullopt;
        if (r == 0) break;
        // Windows past kMaxWindows are still read, so the array is consumed and exit_container
        // succeeds, but they are not kept.
        if (list.windows.size() < kMaxWindows) list.windows.push_back(std::move(w));
    }
    if (sd_bus_message_exit_container(m) < 0) return std::nullopt;
    std::unordered_set<uint32_t> seen;
    bool focusListed = false;
    // Keeps the first window of each number. Example: numbers 7, 3, 7 with focused 7 give 7, 3 and
    // focused 7; focused 9 becomes 0.
    std::erase_if(list.windows, [&](const ShellWindow& w) {
        if (!seen.insert(w.number).second) return true;
        focusListed = focusListed || w.number == list.focused;
        return false;
    });
    if (!focusListed) list.focused = 0;
    return list;
}

std::optional<ShellList> readSnapshot(sd_bus_message* m, uint64_t& sequence) {
    // A snapshot is a "t" sequence number followed by a List-shaped reply (focus, then windows).
    if (sd_bus_message_read(m, "t", &sequence) <= 0) return std::nullopt;
    return readList(m, true);
}

bool pings(const std::string& shell) {
    if (shell.empty()) return false;
    dbus::BusRef bus = takeBus();
    if (!bus) return false;
    dbus::CallError error;
    dbus::MessageRef reply = dbus::call(bus.get(), shell.c_str(), "/", "org.freedesktop.DBus.Peer",
                                        "Ping", kListTimeoutUsec, error);
    // A connection whose call timed out is not pooled, so no later caller gets it while that call
    // may still be outstanding.
    if (error.name != "org.freedesktop.DBus.Error.Timeout") giveBack(std::move(bus));
    return reply != nullptr;
}

std::string shellConnection(sd_bus* bus, dbus::CallError& error) {
    dbus::MessageRef reply = dbus::call(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetNameOwner", kListTimeoutUsec, error,
        [](sd_bus_message* m, void*) { return sd_bus_message_append(m, "s", kShellName); });
    const char* owner = nullptr;
    // A missing, unreadable or empty owner all count as no Shell; the call's own error is kept
    // when it set one.
    if (!reply || sd_bus_message_read(reply.get(), "s", &owner) < 0 || !owner || !*owner) {
        if (error.name.empty()) error = {"org.freedesktop.DBus.Error.NameHasNoOwner", "no Shell"};
        return {};
    }
    return owner;
}

std::optional<ShellList> listWindows(sd_bus* bus, dbus::CallError& error) {
    std::string shell = shellConnection(bus, error);
    if (shell.empty()) return std::nullopt;
    dbus::MessageRef reply =
        dbus::call(bus, shell.c_str(), kObjectPath, kInterface, "List", kListTimeoutUsec, error);
    if (!reply) return std::nullopt;
    auto list = readList(reply.get(), true);
    // A reply that arrived but did not parse is reported with an error, so callers can tell it
    // from a missing reply.
    if (!list) error = {"org.freedesktop.DBus.Error.InvalidSignature", "a malformed window list"};
    return list;
}

std::optional<ShellWindow> focusedWindow(sd_bus* bus, dbus::CallError& error) {
    std::string shell = shellConnection(bus, error);
    if (shell.empty()) return std::nullopt;
    dbus::MessageRef reply =
        dbus::call(bus, shell.c_str(), kObjectPath, kInterface, "Focus", kListTimeoutUsec, error);
    if (!reply) return std::nullopt;
    // Focus replies carry no leading focus number; an empty array means no window has the focus,
    // with `error` left as the call left it.
    auto list = readList(reply.get(), false);
    if (!list) {
        error = {"org.freedesktop.DBus.Error.InvalidSignature", "a malformed focus reply"};
        return std::nullopt;
    }
    if (list->windows.empty()) return std::nullopt;
    return std::move(list->windows.front());
}

bool answers() {
    dbus::BusRef bus = takeBus();
    if (!bus) return false;
    dbus::CallError error;
    // Used only as a probe: any error name counts as no answer, and the connection is then dropped
    // instead of pooled.
    focusedWindow(bus.get(), error);
    if (!error.name.empty()) return false;
    giveBack(std::move(bus));
    return true;
}

Result<ShellPicture> capturePicture(uint32_t window, int64_t width, int64_t height) {
    // Example: a requested width of 0 becomes 1 and 20000 becomes 16384.
    width = std::clamp<int64_t>(width, 1, kMaxSide);
    height = std::clamp<int64_t>(height, 1, kMaxSide);
    // The companion creates the memory and passes it as a Unix fd ("h"), so the picture never
    // travels through the message itself.
    Fd fd(memfd_create("companion-capture", MFD_CLOEXEC));
    if (!fd) {
        return {std::nullopt, std::string("no memory for the picture: ") + strerror(errno)};
    }
    // The append callback cannot capture, so its arguments travel through this struct and the
    // void* it receives.
    struct Args {
        uint32_t window, width, height;
        int fd;
    } args{window, uint32_t(width), uint32_t(height), fd.fd};
    dbus::BusRef bus = takeBus();
    if (!bus) {
        return {std::nullopt, "the session bus cannot be reached"};
    }
    dbus::CallError failure;
    std::string shell = shellConnection(bus.get(), failure);
    if (shell.empty()) {
        giveBack(std::move(bus));
        return {std::nullopt, "GNOME Shell is not on the session bus"};
    }
    dbus::MessageRef reply = dbus::call(
        bus.get(), shell.c_str(), kObjectPath, kInterface, "Capture", kCaptureTimeoutUsec, failure,
        [](sd_bus_message* m, void* data) {
            auto* a = static_cast<Args*>(data);
            return sd_bus_message_append(m, "uuuh", a->window, a->width, a->height, a->fd);
        },
        &args);
    if (!reply) {
        if (failure.name != "org.freedesktop.DBus.Error.Timeout") giveBack(std::move(bus));
        // The extension's Gone error becomes the "gone" text callers test for; other messages are
        // passed through text() first.
        if (failure.name == std::string(kInterface) + ".Error.Gone") return {std::nullopt, "gone"};
        return {std::nullopt, failure.message.empty() ? failure.name : text(failure.message.c_str())};
    }
    // The call itself went well, so the connection is pooled before the reply is checked.
    giveBack(std::move(bus));
    uint32_t w = 0, h = 0, stride = 0;
    // The 64-bit products avoid overflow. Example: w = 100 allows a stride from 400 to 464.
    if (sd_bus_message_read(reply.get(), "uuu", &w, &h, &stride) <= 0 || w < 1 || h < 1 ||
        w > uint32_t(kMaxSide) || h > uint32_t(kMaxSide) || stride < uint64_t(w) * 4 ||
        stride > uint64_t(w) * 4 + 64) {
        return {std::nullopt, "the Shell sent a malformed picture"};
    }
    const size_t bytes = size_t(stride) * size_t(h);
    struct stat st;
    // The last row needs only w * 4 bytes, not a full stride. Example: w = 100, h = 50, stride 416
    // needs 20800 - 416 + 400 = 20784 bytes.
    if (fstat(fd.fd, &st) != 0 || st.st_size < 0 || size_t(st.st_size) < bytes - stride + size_t(w) * 4) {
        return {std::nullopt, "the Shell sent a short picture"};
    }
    // The whole file is mapped; closing the fd right after leaves the mapping valid.
    void* map = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd.fd, 0);
    fd.reset();
    if (map == MAP_FAILED) {
        return {std::nullopt, "the picture cannot be mapped"};
    }
    size_t mapped = size_t(st.st_size);
    ShellPicture picture;
    picture.width = int(w);
    picture.height = int(h);
    picture.stride = stride;
    // The deleter unmaps the full mapped length, not stride * h, once the last copy of `pixels` is
    // gone.
    picture.pixels = std::shared_ptr<const uint8_t>(
        static_cast<const uint8_t*>(map),
        [mapped](const uint8_t* p) { munmap(const_cast<uint8_t*>(p), mapped); });
    return {std::move(picture), {}};
}

}  // namespace platform::gnome
