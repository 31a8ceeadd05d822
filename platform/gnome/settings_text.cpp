// GSettings string lists in their text form.
#include "platform/gnome/settings_text.hpp"

namespace platform::gnome {
namespace {

void skipSpace(std::string_view& s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\n' || s.front() == '\t' ||
                          s.front() == '\r'))
        s.remove_prefix(1);
}

}  // namespace

// Returns nothing for a trailing comma ("['a',]"), for text after the closing bracket, and for an
// unclosed quote. Example: "@as ['a\\'b', \"c\"]" gives a'b and c.
std::optional<std::vector<std::string>> parseStringList(std::string_view s) {
    skipSpace(s);
    if (s.substr(0, 3) == "@as") {
        s.remove_prefix(3);
        skipSpace(s);
    }
    if (s.empty() || s.front() != '[') return std::nullopt;
    s.remove_prefix(1);
    std::vector<std::string> items;
    skipSpace(s);
    if (!s.empty() && s.front() == ']') {
        s.remove_prefix(1);
        skipSpace(s);
        if (!s.empty()) return std::nullopt;
        return items;
    }
    for (;;) {
        skipSpace(s);
        if (s.empty() || (s.front() != '\'' && s.front() != '"')) return std::nullopt;
        char quote = s.front();
        s.remove_prefix(1);
        std::string item;
        for (;;) {
            if (s.empty()) return std::nullopt;
            char c = s.front();
            s.remove_prefix(1);
            if (c == quote) break;
            // A backslash keeps the next character literally, so "\n" yields 'n', not a newline.
            if (c == '\\') {
                if (s.empty()) return std::nullopt;
                c = s.front();
                s.remove_prefix(1);
            }
            item.push_back(c);
        }
        items.push_back(std::move(item));
        skipSpace(s);
        if (s.empty()) return std::nullopt;
        if (s.front() == ']') {
            s.remove_prefix(1);
            skipSpace(s);
            if (!s.empty()) return std::nullopt;
            return items;
        }
        if (s.front() != ',') return std::nullopt;
        s.remove_prefix(1);
    }
}

// An empty list gives "[]", with no "@as" prefix. Example: {"it's"} gives ['it\'s'].
std::string formatStringList(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += '\'';
        for (char c : items[i]) {
            if (c == '\'' || c == '\\') out += '\\';
            out += c;
        }
        out += '\'';
    }
    return out + "]";
}

// Examples: "GNOME Shell 51.0\n" gives 51, "45.beta" gives 45, "2.30" gives 0 (below 3), "1234.0"
// gives 0 (four digits), "51 x" gives 0.
int shellMajorOf(std::string_view text) {
    constexpr std::string_view prefix = "GNOME Shell ";
    if (text.substr(0, prefix.size()) == prefix) text.remove_prefix(prefix.size());
    int major = 0;
    size_t i = 0;
    // Reads at most four digits; reaching four means the number is too long.
    for (; i < text.size() && i < 4 && text[i] >= '0' && text[i] <= '9'; ++i)
        major = major * 10 + (text[i] - '0');
    if (i == 0 || i == 4 || major < 3) return 0;
    std::string_view rest = text.substr(i);
    while (!rest.empty() && (rest.back() == '\n' || rest.back() == ' ')) rest.remove_suffix(1);
    if (!rest.empty() && rest.front() != '.') return 0;
    for (char c : rest)
        if (!(c == '.' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return 0;
    return major;
}

}  // namespace platform::gnome
