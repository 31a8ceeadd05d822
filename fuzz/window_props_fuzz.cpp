// Feeds arbitrary bytes to the parsers of what other X clients control:
// _NET_WM_ICON, text properties, WM_CLASS, window records, the environment
// block of a process. Checks the promises the rest of the program relies on.
#include "base/utf8.hpp"
#include "fuzz/require.hpp"
#include "platform/apps/identity.hpp"
#include "platform/x11/props.hpp"

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

using namespace platform::x11;
using namespace platform::apps;

using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // Any trailing one to three bytes that make no whole word are dropped, so a 10-byte input
    // gives 2 words and an input under 4 bytes gives none.
    std::vector<uint32_t> words(size / 4);
    if (!words.empty()) std::memcpy(words.data(), data, words.size() * 4);
    // The wanted side runs from 1 to 256 and follows the first byte, so 0x3F asks for 64; an empty
    // input asks for 64 too.
    uint32_t want = size ? uint32_t(data[0]) + 1 : 64;
    if (auto e = bestIconEntry(words.data(), words.size(), want)) {
        require(e->width > 0 && e->height > 0);
        require(e->width <= kMaxIconSide && e->height <= kMaxIconSide);
        // The two words just before the pixels hold the entry's width and height, so the offset
        // can be no less than 2.
        require(e->offset >= 2 && e->offset <= words.size());
        // The product is taken in 64 bits so that a large width times height cannot wrap before it
        // is compared.
        require(uint64_t(e->width) * e->height <= words.size() - e->offset);
        require(words[e->offset - 2] == e->width && words[e->offset - 1] == e->height);
        auto img = iconPixels(words.data(), *e);
        require(img.rgba.size() == size_t(e->width) * e->height * 4);
    }

    for (bool latin1 : {false, true}) require(base::validUtf8(propertyText(bytes, latin1)));
    WmClass wc = parseWmClass(bytes);
    require(base::validUtf8(wc.instance) && base::validUtf8(wc.cls));

    RawWindow raw;
    // Record fields come only from a full first 16 bytes; the first word also supplies the flags,
    // so 5 sets typed and overrideRedirect.
    if (size >= 16) {
        uint32_t v[4];
        std::memcpy(v, data, sizeof v);
        raw.id = v[0];
        raw.opacity = v[1];
        raw.resPid = v[2];
        raw.netPid = v[3];
        raw.typed = v[0] & 1;
        raw.above = v[0] & 2;
        raw.overrideRedirect = v[0] & 4;
        // Bytes 16 to 23 give up to eight kinds, each folded by modulo into the range ending at
        // dnd.
        for (size_t i = 16; i < size && i < 24; ++i)
            raw.kinds.push_back(WindowKind(data[i] % (int(WindowKind::dnd) + 1)));
    }
    // Odd sizes go through the net name and even sizes through the WM name, whose Latin-1 reading
    // follows bit 1 of the size.
    if (size & 1) raw.netName = std::string(bytes);
    else raw.wmName = std::string(bytes);
    raw.wmNameLatin1 = size & 2;
    platform::WindowRecord r = windowRecord(raw);
    // Whatever the input, even an empty name, the record must carry a name, and it must be valid
    // UTF-8.
    require(r.name && base::validUtf8(*r.name));
    require(!r.ownerPid || *r.ownerPid > 0);
    require(!r.alpha || (*r.alpha >= 0 && *r.alpha <= 1));

    if (auto file = launchedDesktopFile(bytes, 42)) require(!file->empty());
    return 0;
}
