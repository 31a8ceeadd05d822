// Feeds the reader of the window lists the GNOME Shell extension sends
// (Subscribe's reply, each pushed snapshot) with messages built from
// arbitrary bytes: any values in the records (titles and ids, sizes, NaNs,
// repeated numbers, a focus on no listed window, thousands of windows) and
// bodies of the wrong shape. Checks the promises the mirror relies on.
#include "base/utf8.hpp"
#include "fuzz/require.hpp"
#include "platform/gnome/service.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_set>

using namespace platform::gnome;

namespace {

using fuzz::require;

// Takes values off the front of the input; zeros once it runs out.
struct Input {
    const uint8_t* data;
    size_t size;
    template <typename T>
    T take() {
        T v{};
        size_t n = std::min(sizeof v, size);
        std::memcpy(&v, data, n);
        data += n;
        size -= n;
        return v;
    }
    std::string text() {
        size_t n = std::min<size_t>(take<uint8_t>(), size);
        if (n == 255) n = std::min<size_t>(size, 40000);  // past the cut
        std::string s(reinterpret_cast<const char*>(data), n);
        data += n;
        size -= n;
        return s;
    }
};

// An unconnected bus to build messages on (sd-bus builds none without one).
sd_bus* bus() {
    static sd_bus* b = [] {
        sd_bus* b = nullptr;
        int fds[2];
        if (sd_bus_new(&b) < 0 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) < 0 ||
            sd_bus_set_fd(b, fds[0], fds[0]) < 0 || sd_bus_start(b) < 0)
            __builtin_trap();
        return b;
    }();
    return b;
}

int appendRecord(sd_bus_message* m, Input& in) {
    uint8_t pick = in.take<uint8_t>();
    uint32_t number = pick & 0x80 ? in.take<uint32_t>() : pick & 7;
    int32_t pid = in.take<int32_t>(), layer = in.take<int32_t>();
    double opacity = in.take<double>();
    int32_t x = in.take<int32_t>(), y = in.take<int32_t>(), w = in.take<int32_t>(),
            h = in.take<int32_t>();
    std::string t[6];
    for (std::string& s : t) s = in.text();
    uint8_t flags = in.take<uint8_t>();
    double scale = in.take<double>();
    return sd_bus_message_append(m, "(uiidiiiissssssbbd)", number, pid, layer, opacity, x, y, w, h,
                                 t[0].c_str(), t[1].c_str(), t[2].c_str(), t[3].c_str(),
                                 t[4].c_str(), t[5].c_str(), int(flags & 1), int(flags >> 1 & 1),
                                 scale);
}

// The message, or null when sd-bus refuses what the input asks for (text
// that is not UTF-8, say): the sending bus library refuses it as well.
sd_bus_message* build(Input& in) {
    sd_bus_message* m = nullptr;
    if (sd_bus_message_new_method_call(bus(), &m, ":1.1", "/o", "a.b", "Windows") < 0) return nullptr;
    uint8_t shape = in.take<uint8_t>();
    uint64_t sequence = in.take<uint64_t>();
    uint32_t focused = in.take<uint8_t>() & 7;
    int r = 0;
    switch (shape % 8) {
    case 0:  // no sequence
        r = sd_bus_message_append(m, "u", focused);
        break;
    case 1:  // the wrong array
        r = sd_bus_message_append(m, "tuas", sequence, focused, 1, "x");
        break;
    case 2:  // records cut short
        r = sd_bus_message_append(m, "tua(uiid)", sequence, focused, 1, 1u, 2, 0, 1.0);
        break;
    case 3:  // nothing after the sequence
        r = sd_bus_message_append(m, "t", sequence);
        break;
    default: {
        size_t count = in.take<uint8_t>();
        if (count == 255) count = 5000;  // past the bound; records repeat
        r = sd_bus_message_append(m, "tu", sequence, focused);
        if (r >= 0) r = sd_bus_message_open_container(m, 'a', "(uiidiiiissssssbbd)");
        Input start = in;
        for (size_t i = 0; r >= 0 && i < count; ++i) {
            if (in.size == 0) in = start;
            r = appendRecord(m, in);
        }
        if (r >= 0) r = sd_bus_message_close_container(m);
    }
    }
    if (r < 0 || sd_bus_message_seal(m, 1, 0) < 0 || sd_bus_message_rewind(m, 1) < 0) {
        sd_bus_message_unref(m);
        return nullptr;
    }
    return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    sd_bus_message* m = build(in);
    if (!m) return 0;
    uint64_t sequence = 0;
    auto list = readSnapshot(m, sequence);
    sd_bus_message_unref(m);
    if (!list) return 0;
    require(list->windows.size() <= kMaxWindows);
    std::unordered_set<uint32_t> numbers;
    bool focusListed = list->focused == 0;
    for (const ShellWindow& w : list->windows) {
        require(numbers.insert(w.number).second);
        focusListed = focusListed || w.number == list->focused;
        require(w.pid >= 0);
        require(w.opacity >= 0 && w.opacity <= 1);
        require(w.width >= 0 && w.height >= 0 && std::isfinite(w.x) && std::isfinite(w.y));
        require(w.scale >= 0.25 && w.scale <= 16);
        for (const std::string* s :
             {&w.title, &w.trackerId, &w.gtkId, &w.sandboxId, &w.wmInstance, &w.wmClass}) {
            require(s->size() <= 16 * 1024);
            require(base::validUtf8(*s));
        }
    }
    require(focusListed);
    return 0;
}
