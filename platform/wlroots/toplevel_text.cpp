// Bounding and repairing the toplevel protocols' strings.
#include "platform/wlroots/toplevel_text.hpp"

#include "base/utf8.hpp"

#include <cstring>
#include <string_view>

namespace platform::wlroots {

namespace {

// `s` cut to at most `max` bytes, before the character that would cross it.
std::string_view cut(std::string_view s, size_t max) {
    if (s.size() <= max) return s;
    size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

}  // namespace

std::string toplevelText(const char* s) {
    if (!s) return {};
    std::string_view raw(s, ::strnlen(s, kMaxToplevelText + 1));
    std::string out = base::repairUtf8(cut(raw, kMaxToplevelText));
    out.resize(cut(out, kMaxToplevelText).size());  // repair may lengthen it
    return out;
}

std::string toplevelIdentifier(const char* s) {
    if (!s) return {};
    size_t n = ::strnlen(s, kMaxIdentifier + 1);
    return n <= kMaxIdentifier ? std::string(s, n) : std::string();
}

}  // namespace platform::wlroots
