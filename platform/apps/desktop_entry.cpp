// Desktop entry reader: a bounded, non-blocking read of one regular file and a
// parse of its [Desktop Entry] group, with Name localized by the message locale.
#include "platform/apps/desktop_entry.hpp"

#include "base/utf8.hpp"
#include "platform/files/read_file.hpp"
#include "platform/files/xdg_dirs.hpp"

#include <algorithm>
#include <string>
#include <string_view>

namespace platform {
namespace {

// Reads stop at 256 KiB; a longer file has its last, possibly cut, line dropped in
// readDesktopEntry.
constexpr size_t kMaxBytes = 256 * 1024;

// Only spaces and tabs are trimmed, so " \tName=x " gives "Name=x" and a line of blanks gives an
// empty view.
std::string_view trim(std::string_view s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// The escapes of the format: \s \n \t \r \\. Any other backslash stays.
std::string unescape(std::string_view v) {
    std::string out;
    out.reserve(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
        char c = v[i];
        // A backslash as the last character has nothing after it to escape and is copied as it is.
        if (c == '\\' && i + 1 < v.size()) {
            char e = v[i + 1];
            char r = e == 's' ? ' ' : e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r'
                   : e == '\\' ? '\\' : 0;
            // An unknown escape leaves r at 0, so "\q" falls through and both characters are kept,
            // while "a\sb" becomes "a b".
            if (r) {
                out += r;
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

// Locale suffixes of Name[...] in order of preference for the message locale,
// most specific first: lang_COUNTRY@MODIFIER, lang_COUNTRY, lang@MODIFIER, lang.
std::vector<std::string> localeCandidates() {
    const char* value = nullptr;
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        // A variable that is set but empty is skipped as if it were unset.
        if (v && *v) {
            value = v;
            break;
        }
    }
    if (!value) return {};
    std::string_view loc(value);
    std::string_view modifier;
    // The modifier is split off before the codeset: "sr_RS.UTF-8@latin" gives modifier "latin",
    // then "sr_RS", lang "sr" and country "RS", hence sr_RS@latin, sr_RS, sr@latin, sr.
    if (size_t at = loc.find('@'); at != std::string_view::npos) {
        modifier = loc.substr(at + 1);
        loc = loc.substr(0, at);
    }
    if (size_t dot = loc.find('.'); dot != std::string_view::npos) loc = loc.substr(0, dot);
    if (loc == "C" || loc == "POSIX") return {};  // also C.UTF-8
    std::string_view lang = loc, country;
    if (size_t us = loc.find('_'); us != std::string_view::npos) {
        lang = loc.substr(0, us);
        country = loc.substr(us + 1);
    }
    // A value such as "_RS" leaves no language, so no Name[...] key is ever chosen.
    if (lang.empty()) return {};
    std::vector<std::string> out;
    // This value, for example "sr_" with no country, is only used when a country is present.
    std::string lc = std::string(lang) + "_" + std::string(country);
    // Built by append: g++ 12 at -O3 warns falsely (-Wrestrict) on
    // "literal" + std::string.
    std::string mod = "@";
    mod.append(modifier);
    if (!country.empty() && !modifier.empty()) out.push_back(lc + mod);
    if (!country.empty()) out.push_back(lc);
    if (!modifier.empty()) out.push_back(std::string(lang) + mod);
    out.push_back(std::string(lang));
    return out;
}

std::string baseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::optional<DesktopEntry> readDesktopEntry(const std::string& path) {
    bool whole = false;
    std::optional<std::string> data = files::readRegularPrefix(path, kMaxBytes, whole);
    if (!data) return std::nullopt;
    std::string_view text(*data);
    if (!whole) {
        // The last line may be cut; a cut value is a wrong value.
        size_t nl = text.find_last_of('\n');
        // A cut read with no line feed in it leaves empty text, which has no group, so the result
        // is nullopt.
        text = nl == std::string_view::npos ? std::string_view() : text.substr(0, nl);
    }
    return parseDesktopEntry(text, path);
}

std::optional<DesktopEntry> parseDesktopEntry(std::string_view text, const std::string& path) {
    std::vector<std::string> locales = localeCandidates();
    std::optional<std::string> name, icon, wmClass, exec;
    std::vector<std::optional<std::string>> localized(locales.size());
    bool seen = false, inGroup = false, hidden = false, noDisplay = false;

    auto keep = [](std::optional<std::string>& slot, std::string_view value) {
        if (!slot) slot = unescape(value);  // a repeated key keeps its first value
    };

    size_t pos = 0;
    // Letting pos reach size and setting it to size + 1 when no line feed is left reads the final
    // unterminated line exactly once.
    while (pos <= text.size()) {
        size_t nl = text.find('\n', pos);
        std::string_view line =
            text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::string_view t = trim(line);
        if (t.empty() || t.front() == '#') continue;
        if (t.front() == '[') {
            // The first group to match ends the parse at the next header; groups before it are
            // skipped.
            if (inGroup) break;  // only the first [Desktop Entry] group counts
            inGroup = t == "[Desktop Entry]";
            seen = seen || inGroup;
            continue;
        }
        if (!inGroup) continue;
        size_t eq = t.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = trim(t.substr(0, eq));
        std::string_view value = trim(t.substr(eq + 1));
        if (key == "Name") {
            keep(name, value);
        } else if (key == "Icon") {
            keep(icon, value);
        } else if (key == "StartupWMClass") {
            keep(wmClass, value);
        } else if (key == "Exec") {
            keep(exec, value);
        } else if (key == "Hidden") {
            // Unlike the kept keys, the last Hidden or NoDisplay line wins, and any value but
            // exactly "true" clears it.
            hidden = value == "true";
        } else if (key == "NoDisplay") {
            noDisplay = value == "true";
        } else if (key.size() > 6 && key.substr(0, 5) == "Name[" && key.back() == ']') {
            std::string_view suffix = key.substr(5, key.size() - 6);
            for (size_t i = 0; i < locales.size(); ++i)
                if (locales[i] == suffix) keep(localized[i], value);
        }
    }
    if (!seen) return std::nullopt;

    DesktopEntry entry;
    entry.path = base::repairUtf8(path);
    entry.id = baseName(path);
    // A bare ".desktop" keeps its whole name, since nothing would be left before the suffix.
    if (entry.id.size() > 8 && entry.id.ends_with(".desktop"))
        entry.id.resize(entry.id.size() - 8);
    base::repairUtf8InPlace(entry.id);
    // The most specific candidate wins whatever the file order: Name[sr@latin] beats Name[sr], and
    // both beat plain Name.
    for (auto& l : localized) {
        if (l) {
            entry.name = std::move(l);
            break;
        }
    }
    if (!entry.name) entry.name = std::move(name);
    entry.icon = std::move(icon);
    entry.startupWmClass = std::move(wmClass);
    entry.exec = std::move(exec);
    entry.hidden = hidden;
    entry.noDisplay = noDisplay;
    // Repair comes after unescaping, so even escapes that yield control characters leave valid
    // UTF-8.
    for (auto* s : {&entry.name, &entry.icon, &entry.startupWmClass, &entry.exec})
        if (*s) base::repairUtf8InPlace(**s);
    return entry;
}

std::vector<std::string> applicationDirs() {
    std::vector<std::string> dirs;
    for (const std::string& base : files::dataSearchDirs(files::xdgDirs()))
        dirs.push_back(base == "/" ? "/applications" : base + "/applications");
    return dirs;
}

}  // namespace platform
