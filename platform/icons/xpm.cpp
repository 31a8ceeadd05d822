// XPM 3 decoding: the C array of strings read by hand, colours resolved here.
#include "platform/icons/xpm.hpp"

#include "platform/files/read_file.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

namespace platform::icons {
namespace {

// Upper bound on a header's colour count; decodeXpm also refuses more colours than pixels, so the
// table it reserves stays small for small images.
constexpr uint32_t kMaxColours = 1u << 16;
// The most bytes systemNames asks readRegular for when loading rgb.txt (256 KiB).
constexpr size_t kMaxRgbTxt = 256 << 10;

// The strings of the array after the opening brace, one at a time.
struct Strings {
    std::string_view bytes;
    size_t pos = 0;
    bool bad = false;

    // The next string into `out`; false at the closing brace, at the end or
    // on anything that is not a string, comma, blank or comment.
    bool next(std::string& out) {
        out.clear();
        while (pos < bytes.size()) {
            char c = bytes[pos];
            // Blanks and commas are skipped alike, so strings with no comma between them still
            // read as separate strings.
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',') {
                ++pos;
            } else if (bytes.substr(pos, 2) == "/*") {
                // An unterminated comment ends the sequence as a failure.
                size_t end = bytes.find("*/", pos + 2);
                if (end == std::string_view::npos) break;
                pos = end + 2;
            } else if (c == '"') {
                // Characters are copied up to the closing quote; a raw newline ends the string as
                // a failure, and a backslash makes the next character literal without escape
                // translation, so "a\"b" yields a"b and "\n" yields n.
                for (++pos; pos < bytes.size(); ++pos) {
                    char s = bytes[pos];
                    if (s == '"') {
                        ++pos;
                        return true;
                    }
                    if (s == '\n') break;
                    if (s == '\\' && ++pos == bytes.size()) break;
                    out.push_back(bytes[pos]);
                }
                break;
            } else {
                // Any other character, including the closing brace, ends the sequence.
                break;
            }
        }
        bad = true;
        return false;
    }
};

// The strings after the brace of a document that names itself XPM.
std::optional<Strings> stringsOf(std::string_view bytes) {
    size_t brace = bytes.find('{');
    if (brace == std::string_view::npos || bytes.substr(0, brace).find("XPM") == std::string_view::npos)
        return std::nullopt;
    return Strings{bytes, brace + 1};
}

std::optional<XpmHeader> parseHeader(std::string_view text) {
    // Reads width, height, colours and characters per pixel in that order, e.g. "16 16 4 1" gives
    // {16, 16, 4, 1}.
    uint32_t v[4] = {};
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (uint32_t& n : v) {
        // From the second number on, a blank must separate it from the previous one, so "16x16 4
        // 1" is refused.
        if (p < end && *p != ' ' && *p != '\t' && &n != v) return std::nullopt;
        while (p < end && (*p == ' ' || *p == '\t')) ++p;
        auto [next, ec] = std::from_chars(p, end, n);
        if (ec != std::errc()) return std::nullopt;
        p = next;
    }
    // After the fourth number only a blank or the end may follow; anything after a blank (a
    // hotspot, an extension) is ignored.
    if (p < end && *p != ' ' && *p != '\t') return std::nullopt;
    return XpmHeader{v[0], v[1], v[2], v[3]};
}

// ASCII letters are lowered and blanks dropped: "Light Gray" becomes "lightgray".
std::string normalName(std::string_view name) {
    std::string out;
    for (char c : name)
        if (c != ' ' && c != '\t') out.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
    return out;
}

// The common names, as X's rgb.txt has them.
constexpr std::pair<std::string_view, uint32_t> kBuiltIn[] = {
    {"black", 0x000000},     {"white", 0xFFFFFF},     {"red", 0xFF0000},
    {"green", 0x00FF00},     {"blue", 0x0000FF},      {"yellow", 0xFFFF00},
    {"cyan", 0x00FFFF},      {"magenta", 0xFF00FF},   {"gray", 0xBEBEBE},
    {"grey", 0xBEBEBE},      {"darkgray", 0xA9A9A9},  {"darkgrey", 0xA9A9A9},
    {"lightgray", 0xD3D3D3}, {"lightgrey", 0xD3D3D3}, {"dimgray", 0x696969},
    {"dimgrey", 0x696969},   {"orange", 0xFFA500},    {"purple", 0xA020F0},
    {"brown", 0xA52A2A},     {"pink", 0xFFC0CB},      {"navy", 0x000080},
    {"maroon", 0xB03060},    {"gold", 0xFFD700},      {"darkred", 0x8B0000},
    {"darkgreen", 0x006400}, {"darkblue", 0x00008B},
};

// -1 marks a character that is not a hex digit.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Pixel codes of at most 4 characters as one number.
uint32_t codeOf(std::string_view chars) {
    // Packs the bytes big-endian, e.g. "ab" gives 0x6162; with at most 4 characters per pixel each
    // distinct code of one file maps to a distinct number.
    uint32_t code = 0;
    for (char c : chars) code = code << 8 | uint8_t(c);
    return code;
}

// "s" counts as a key so it ends the previous value, but entryColour keeps no slot for it.
bool isKey(std::string_view w) { return w == "c" || w == "g" || w == "g4" || w == "m" || w == "s"; }

// The colour of one colour-table entry's text after its code; nothing when it
// has no key with a value.
std::optional<uint32_t> entryColour(std::string_view text, const ColourNames& names) {
    // Splits the entry into blank-separated words.
    std::vector<std::string_view> words;
    for (size_t i = 0; i < text.size();) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    std::string_view value[4];  // c, g, g4, m
    bool any = false;
    // Each key takes the words up to the next key as its value; a key followed directly by another
    // key (or by nothing) has no value and is skipped.
    for (size_t i = 0; i < words.size();) {
        std::string_view key = words[i++];
        size_t start = i;
        while (i < words.size() && !isKey(words[i])) ++i;
        if (i == start) continue;
        any = true;
        // The value is a view over the original text from its first word to its last, so "c light
        // gray" keeps "light gray" with its inner blank.
        std::string_view v(words[start].data(),
                           size_t(words[i - 1].data() + words[i - 1].size() - words[start].data()));
        int slot = key == "c" ? 0 : key == "g" ? 1 : key == "g4" ? 2 : key == "m" ? 3 : -1;
        // Only the first value of each key is kept; "s" and unknown words get slot -1 and are
        // dropped.
        if (slot >= 0 && value[slot].empty()) value[slot] = v;
    }
    // Tried in the order c, g, g4, m; the first that resolves wins.
    for (std::string_view v : value)
        if (!v.empty())
            if (auto colour = xpmColour(v, names)) return *colour;
    // Values that all fail to resolve give 0 (transparent); an entry with no valued key at all
    // makes decodeXpm refuse the file.
    if (!any) return std::nullopt;
    return 0;
}

// A function-local static is initialised once, thread-safely; with no rgb.txt the text is empty
// and only built-in and hex colours resolve.
const ColourNames& systemNames() {
    static const ColourNames names =
        colourNames(files::readRegular("/usr/share/X11/rgb.txt", kMaxRgbTxt).value_or(""));
    return names;
}

}  // namespace

// Only the header is parsed; none of decodeXpm's size limits apply here.
std::optional<XpmHeader> xpmHeader(std::string_view bytes) {
    auto strings = stringsOf(bytes);
    std::string first;
    if (!strings || !strings->next(first)) return std::nullopt;
    return parseHeader(first);
}

ColourNames colourNames(std::string_view rgbTxt) {
    ColourNames names;
    while (!rgbTxt.empty()) {
        size_t eol = rgbTxt.find('\n');
        std::string_view line = rgbTxt.substr(0, eol);
        // A last line without a newline is still processed.
        rgbTxt = eol == std::string_view::npos ? std::string_view() : rgbTxt.substr(eol + 1);
        uint32_t rgb = 0;
        const char* p = line.data();
        const char* end = line.data() + line.size();
        // Empty lines and lines starting with '!' are skipped.
        bool ok = !line.empty() && line[0] != '!';
        for (int i = 0; i < 3 && ok; ++i) {
            while (p < end && (*p == ' ' || *p == '\t')) ++p;
            unsigned v = 0;
            auto [next, ec] = std::from_chars(p, end, v);
            // Each of the three numbers must parse and be at most 255, else the line is skipped.
            ok = ec == std::errc() && v <= 255;
            p = next;
            // E.g. "255 165 0 orange" builds 0xFFA500.
            rgb = rgb << 8 | v;
        }
        std::string name = ok ? normalName(std::string_view(p, size_t(end - p))) : std::string();
        // normalName keeps '\r', so the one left by CRLF line ends is removed here.
        if (!name.empty() && name.back() == '\r') name.pop_back();
        // emplace keeps the first line for a name; later duplicates are ignored.
        if (!name.empty()) names.emplace(std::move(name), rgb);
    }
    return names;
}

std::optional<uint32_t> xpmColour(std::string_view value, const ColourNames& names) {
    if (!value.empty() && value[0] == '#') {
        std::string_view name = value;
        size_t digits = name.size() - 1;
        // Only 3, 6, 9 or 12 digits, one to four per channel, are accepted.
        if (digits == 0 || digits % 3 != 0 || digits > 12) return std::nullopt;
        size_t each = digits / 3;
        uint32_t rgba = 0;
        for (size_t c = 0; c < 3; ++c) {
            uint32_t v = 0;
            for (size_t i = 0; i < each; ++i) {
                int d = hexDigit(name[1 + c * each + i]);
                if (d < 0) return std::nullopt;
                v = v << 4 | uint32_t(d);
            }
            // One digit is repeated; more than two keep the top eight bits.
            v = each == 1 ? v * 17 : v >> (4 * (each - 2));
            rgba = rgba << 8 | v;
        }
        // Parsed colours are always opaque.
        return rgba << 8 | 0xFF;
    }
    std::string name = normalName(value);
    // "None", in any case, is fully transparent.
    if (name == "none") return 0;
    // Built-in names are checked before rgb.txt, so they win when both define a name.
    for (auto& [n, rgb] : kBuiltIn)
        if (n == name) return rgb << 8 | 0xFF;
    if (auto it = names.find(name); it != names.end()) return it->second << 8 | 0xFF;
    return std::nullopt;
}

std::optional<RgbaImage> decodeXpm(std::string_view bytes, uint32_t maxSide, const ColourNames& names) {
    auto strings = stringsOf(bytes);
    std::string text;
    if (!strings || !strings->next(text)) return std::nullopt;
    auto h = parseHeader(text);
    // Sides within 1..maxSide, 1..4 characters per pixel, and 1..65536 colours, no more than the
    // pixel count.
    if (!h || h->width == 0 || h->height == 0 || h->width > maxSide || h->height > maxSide ||
        h->charsPerPixel == 0 || h->charsPerPixel > 4 || h->colors == 0 || h->colors > kMaxColours ||
        uint64_t(h->colors) > uint64_t(h->width) * h->height)
        return std::nullopt;
    size_t cpp = h->charsPerPixel;
    size_t rowChars = size_t(h->width) * cpp;
    // Each row is a string of its own: the input must at least hold them.
    if (bytes.size() - strings->pos < size_t(h->height) * (rowChars + 2)) return std::nullopt;

    std::vector<std::pair<uint32_t, uint32_t>> table;  // code, colour
    table.reserve(h->colors);
    for (uint32_t i = 0; i < h->colors; ++i) {
        // The code may contain blanks, since it is taken by position, not by word.
        if (!strings->next(text) || text.size() < cpp) return std::nullopt;
        auto colour = entryColour(std::string_view(text).substr(cpp), names);
        if (!colour) return std::nullopt;
        table.emplace_back(codeOf(std::string_view(text).substr(0, cpp)), *colour);
    }
    // Sorted by code for binary search; stable sorting keeps the first-listed entry first among
    // duplicate codes, so lookups find that one.
    std::stable_sort(table.begin(), table.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    RgbaImage img;
    img.width = int(h->width);
    img.height = int(h->height);
    img.rgba.resize(size_t(img.width) * size_t(img.height) * 4);
    uint8_t* o = img.rgba.data();
    for (uint32_t y = 0; y < h->height; ++y) {
        // A short row fails; characters past the width are ignored.
        if (!strings->next(text) || text.size() < rowChars) return std::nullopt;
        for (size_t x = 0; x < rowChars; x += cpp) {
            uint32_t code = codeOf(std::string_view(text).substr(x, cpp));
            auto it = std::lower_bound(table.begin(), table.end(), code,
                                       [](const auto& e, uint32_t c) { return e.first < c; });
            // A code missing from the table refuses the whole image.
            if (it == table.end() || it->first != code) return std::nullopt;
            *o++ = uint8_t(it->second >> 24);
            *o++ = uint8_t(it->second >> 16);
            *o++ = uint8_t(it->second >> 8);
            *o++ = uint8_t(it->second);
        }
    }
    return img;
}

// Uses the process-wide names from systemNames.
std::optional<RgbaImage> decodeXpm(std::string_view bytes, uint32_t maxSide) {
    return decodeXpm(bytes, maxSide, systemNames());
}

}  // namespace platform::icons
