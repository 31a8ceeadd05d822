// Feeds arbitrary bytes to the reader of the KWin script's reports, which
// carry what every client set, and applies two reports in a row to the
// mirror the way the session does. Checks the records' promised bounds and
// that window numbers stay unique.
#include "base/utf8.hpp"
#include "fuzz/require.hpp"
#include "platform/kde/mirror.hpp"
#include "platform/kde/report.hpp"

#include <cstdint>
#include <string_view>
#include <unordered_set>

using namespace platform::kde;

namespace {

using fuzz::require;

void check(const Report& r) {
    require(r.windows.size() <= kMaxReportWindows);
    require(r.active.size() <= 64);
    std::unordered_set<std::string> ids;
    int64_t stack = -1;
    for (const ReportedWindow& w : r.windows) {
        require(!w.id.empty() && w.id.size() <= 64 && ids.insert(w.id).second);
        require(w.stack >= stack);
        stack = w.stack;
        require(w.pid >= 0);
        for (const std::string* s : {&w.desktopFile, &w.resourceClass, &w.resourceName, &w.caption})
            require(s->size() <= kMaxTextBytes && base::validUtf8(*s));
        require(bool(w.x) == bool(w.width) && bool(w.y) == bool(w.height) && bool(w.x) == bool(w.y));
        require(!w.width || (*w.width >= 0 && *w.height >= 0));
        require(w.kwinLayer >= -1 && w.kwinLayer <= 64);
        require(w.opacity >= 0 && w.opacity <= 1);
        (void)layerOf(w);
        (void)onScreen(w);
    }
}

void check(const Mirror& m, size_t count) {
    require(m.windows.size() == count && m.numbers.size() == count);
    std::unordered_set<uint32_t> numbers;
    for (const MirroredWindow& w : m.windows) {
        require(w.number != 0 && numbers.insert(w.number).second);
        require(m.find(w.number) == &w);
    }
    require(!m.active || (m.active >= m.windows.data() && m.active < m.windows.data() + m.windows.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // Two reports, split at the first line feed (the script sends one per call).
    size_t nl = bytes.find('\n');
    std::string_view first = bytes.substr(0, nl);
    std::string_view second = nl == std::string_view::npos ? bytes : bytes.substr(nl + 1);
    MirrorRef mirror;
    for (std::string_view text : {first, second}) {
        auto report = parseReport(text);
        if (!report) continue;
        check(*report);
        size_t count = report->windows.size();
        mirror = applyReport(mirror.get(), std::move(*report));
        check(*mirror, count);
    }
    return 0;
}
