// Feeds arbitrary bytes to what takes in the toplevel protocols' events: the
// title, app_id and identifier strings as the listeners keep them, and the
// pairing of wlr and ext handles those strings decide. The bytes are a
// script of events: each opens with a byte naming the event, then its
// operands.
#include "base/utf8.hpp"
#include "fuzz/require.hpp"
#include "platform/wlroots/toplevel_link.hpp"
#include "platform/wlroots/toplevel_text.hpp"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

using namespace platform::wlroots;

namespace {

using fuzz::require;

struct Script {
    const uint8_t* p;
    size_t left;
    uint8_t byte() {
        if (!left) return 0;
        --left;
        return *p++;
    }
    // A string as libwayland hands it over: up to the first NUL. A length
    // byte past 250 repeats the bytes, to pass the bound.
    std::string text() {
        uint8_t n = byte();
        size_t take = std::min<size_t>(n > 250 ? 64 : n, left);
        std::string s(reinterpret_cast<const char*>(p), take);
        p += take, left -= take;
        if (n > 250) {
            std::string piece = s;
            while (s.size() <= kMaxToplevelText) s += piece.empty() ? std::string("x") : piece;
        }
        return s.substr(0, std::strlen(s.c_str()));
    }
};

std::string kept(const std::string& raw) {
    std::string t = toplevelText(raw.c_str());
    require(t.size() <= kMaxToplevelText && base::validUtf8(t));
    // Text that is already fine is kept whole.
    if (raw.size() <= kMaxToplevelText && base::validUtf8(raw)) require(t == raw);
    // A cut keeps all it can: the next character would not have fitted.
    if (raw.size() > kMaxToplevelText && base::validUtf8(raw)) {
        require(raw.compare(0, t.size(), t) == 0);
        require(t.size() + 4 > kMaxToplevelText);
    }
    std::string id = toplevelIdentifier(raw.c_str());
    require(id == (raw.size() <= kMaxIdentifier ? raw : std::string()));
    return t;
}

const LinkHandle* find(const Links& links, HandleKind kind, uint64_t key) {
    for (const LinkHandle& h : links.handles)
        if (h.kind == kind && h.key == key) return &h;
    return nullptr;
}

void check(const Links& links, size_t limit) {
    require(links.handles.size() <= limit);
    for (const LinkHandle& h : links.handles) {
        HandleKind other = h.kind == HandleKind::wlr ? HandleKind::ext : HandleKind::wlr;
        if (h.verified) {
            require(h.partner.has_value());
            const LinkHandle* p = find(links, other, *h.partner);
            require(p && p->verified && p->partner == h.key);
        }
        auto to = linkedTo(links, h.kind, h.key);
        require(to.has_value() == h.verified);
        if (to) require(linkedTo(links, other, *to) == h.key);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Script s{data, size};
    Links links;
    const size_t limit = 16;
    uint64_t next[2] = {1, 1};
    while (s.left) {
        uint8_t op = s.byte();
        HandleKind kind = op & 1 ? HandleKind::ext : HandleKind::wlr;
        // An existing handle of that kind, or a key never given.
        auto pick = [&] {
            uint8_t n = s.byte();
            size_t count = 0;
            for (const LinkHandle& h : links.handles) count += h.kind == kind;
            if (count == 0 || n == 0xFF) return uint64_t(1000 + n);
            size_t i = n % count;
            for (const LinkHandle& h : links.handles)
                if (h.kind == kind && i-- == 0) return h.key;
            return uint64_t(0);
        };
        switch ((op >> 1) % 4) {
        case 0:
            linkNew(links, kind, next[op & 1]++, limit);
            break;
        case 1: {
            uint64_t key = pick();
            std::string appId = kept(s.text()), title = kept(s.text());
            linkDescribed(links, kind, key, appId, title);
            break;
        }
        case 2:
            linkClosed(links, kind, pick());
            break;
        case 3:
            linkSettle(links);
            break;
        }
        check(links, limit);
    }
    return 0;
}
