// Desktop entry matching for running applications.
#include "platform/apps/identity.hpp"

#include <algorithm>
#include <charconv>

namespace platform::apps {

// Folds only the bytes A to Z, so other bytes, including those of multi-byte UTF-8 sequences, must
// match exactly. Texts of different lengths never match.
bool sameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Walks each NUL-separated KEY=VALUE pair, and a later copy of either variable overrides an
// earlier one. Example:
// "GIO_LAUNCHED_DESKTOP_FILE=/a/x.desktop\0GIO_LAUNCHED_DESKTOP_FILE_PID=42\0" gives
// "/a/x.desktop" for pid 42 and nothing for pid 43.
std::optional<std::string> launchedDesktopFile(std::string_view environ, int32_t pid) {
    std::optional<std::string_view> file, filePid;
    while (!environ.empty()) {
        // The last pair may lack its NUL. Then find gives npos, substr takes the rest, and the
        // loop breaks below instead of removing past the end.
        size_t end = environ.find('\0');
        std::string_view kv = environ.substr(0, end);
        constexpr std::string_view kFile = "GIO_LAUNCHED_DESKTOP_FILE=";
        constexpr std::string_view kPid = "GIO_LAUNCHED_DESKTOP_FILE_PID=";
        if (kv.substr(0, kFile.size()) == kFile) file = kv.substr(kFile.size());
        else if (kv.substr(0, kPid.size()) == kPid) filePid = kv.substr(kPid.size());
        if (end == std::string_view::npos) break;
        environ.remove_prefix(end + 1);
    }
    // A variable set to an empty value counts the same as an absent one.
    if (!file || file->empty()) return std::nullopt;
    if (filePid) {
        int32_t v = 0;
        // The PID value must parse completely as a decimal int32. "42x", an empty value or a
        // number that overflows rejects the file, just as a different pid does.
        auto [p, ec] = std::from_chars(filePid->data(), filePid->data() + filePid->size(), v);
        if (ec != std::errc() || p != filePid->data() + filePid->size() || v != pid)
            return std::nullopt;
    }
    return std::string(*file);
}

// Two passes, so any StartupWMClass match wins over any id match, wherever the entries sit.
// StartupWMClass is compared exactly; the id is compared ignoring ASCII case.
const DesktopEntry* matchEntry(const std::vector<DesktopEntry>& entries, const WmClass& wc) {
    if (wc.instance.empty() && wc.cls.empty()) return nullptr;
    for (const DesktopEntry& e : entries) {
        // Skipping an empty StartupWMClass keeps an empty instance or class from matching it.
        if (!e.startupWmClass || e.startupWmClass->empty()) continue;
        if (*e.startupWmClass == wc.cls || *e.startupWmClass == wc.instance) return &e;
    }
    for (const DesktopEntry& e : entries) {
        // The emptiness checks keep an empty instance or class from matching an entry with an
        // empty id.
        if ((!wc.instance.empty() && sameIgnoringCase(e.id, wc.instance)) ||
            (!wc.cls.empty() && sameIgnoringCase(e.id, wc.cls)))
            return &e;
    }
    return nullptr;
}

// Example: "/usr/share/applications/Foo.desktop" becomes "Foo". With entries "foo" and "Foo", the
// id "foo" finds "foo" exactly. The case-insensitive pass runs only when no exact id exists.
const DesktopEntry* entryById(const std::vector<DesktopEntry>& entries, std::string_view id) {
    if (size_t slash = id.rfind('/'); slash != std::string_view::npos) id.remove_prefix(slash + 1);
    constexpr std::string_view kSuffix = ".desktop";
    // The strict ">" leaves a bare ".desktop" as it is rather than reducing it to an empty id.
    if (id.size() > kSuffix.size() && id.substr(id.size() - kSuffix.size()) == kSuffix)
        id.remove_suffix(kSuffix.size());
    // A trailing slash, as in "dir/", leaves nothing to look up.
    if (id.empty()) return nullptr;
    for (const DesktopEntry& e : entries)
        if (e.id == id) return &e;
    for (const DesktopEntry& e : entries)
        if (sameIgnoringCase(e.id, id)) return &e;
    return nullptr;
}

namespace {

// Also drops a trailing '\r', so lines from CRLF files compare cleanly.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// substr clamps, so a head longer than `s` simply fails to compare equal.
bool startsWith(std::string_view s, std::string_view head) { return s.substr(0, head.size()) == head; }

bool endsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

std::string_view lastComponent(std::string_view path) {
    size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// systemd's unit name escapes ("\x2d" for '-') undone.
std::string unescapeUnit(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
            int v = 0;
            auto [p, ec] = std::from_chars(s.data() + i + 2, s.data() + i + 4, v, 16);
            if (ec == std::errc() && p == s.data() + i + 4 && v > 0) {
                out.push_back(char(v));
                i += 3;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

// Allows 1 to 255 ASCII letters, digits, '.', '_' and '-'. Any '/', space or non-ASCII byte
// rejects the id.
bool plausibleId(std::string_view id) {
    if (id.empty() || id.size() > 255) return false;
    for (char c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
              c == '_' || c == '-'))
            return false;
    return true;
}

}  // namespace

// Tracks the current [group] line by line and returns the first plausible name= value inside
// [Application]. A name in another group, or an implausible value, is passed over and the scan
// goes on.
std::optional<std::string> flatpakInfoId(std::string_view info) {
    std::string_view group;
    while (!info.empty()) {
        size_t nl = info.find('\n');
        std::string_view line = trimmed(info.substr(0, nl));
        // A last line with no newline is consumed whole, which ends the loop.
        info.remove_prefix(nl == std::string_view::npos ? info.size() : nl + 1);
        if (!line.empty() && line.front() == '[' && line.back() == ']') {
            group = line.substr(1, line.size() - 2);
            continue;
        }
        size_t eq = line.find('=');
        if (group == "Application" && eq != std::string_view::npos && trimmed(line.substr(0, eq)) == "name") {
            std::string_view v = trimmed(line.substr(eq + 1));
            if (plausibleId(v)) return std::string(v);
        }
    }
    return std::nullopt;
}

// Only the cgroup v2 line counts. The result keeps its leading slash: "0::/user.slice/x.scope"
// gives "/user.slice/x.scope".
std::optional<std::string> unifiedCgroup(std::string_view procCgroup) {
    while (!procCgroup.empty()) {
        size_t nl = procCgroup.find('\n');
        std::string_view line = procCgroup.substr(0, nl);
        procCgroup.remove_prefix(nl == std::string_view::npos ? procCgroup.size() : nl + 1);
        if (startsWith(line, "0::/")) return std::string(line.substr(3));
    }
    return std::nullopt;
}

// Example: ".../app-flatpak-org.gimp.GIMP-12345.scope" leaves rest "org.gimp.GIMP-12345". Cutting
// at the last dash gives "org.gimp.GIMP".
std::optional<std::string> sandboxId(std::string_view cgroup) {
    std::string_view unit = lastComponent(cgroup);
    constexpr std::string_view kFlatpak = "app-flatpak-";
    if (startsWith(unit, kFlatpak) && endsWith(unit, ".scope")) {
        // 6 is the length of ".scope".
        std::string_view rest = unit.substr(kFlatpak.size(), unit.size() - kFlatpak.size() - 6);
        size_t dash = rest.rfind('-');
        if (dash == std::string_view::npos) return std::nullopt;
        std::string id = unescapeUnit(rest.substr(0, dash));
        if (plausibleId(id)) return id;
        return std::nullopt;
    }
    // Example: "snap.firefox.firefox.abc.scope" gives name "firefox" and app "firefox", so the id
    // is "firefox_firefox". The app part is cut at its first '.' or '-'. When it has neither, min
    // of two npos keeps it whole.
    if (startsWith(unit, "snap.")) {
        std::string_view rest = unit.substr(5);
        size_t dot = rest.find('.');
        if (dot == std::string_view::npos) return std::nullopt;
        std::string_view name = rest.substr(0, dot), app = rest.substr(dot + 1);
        app = app.substr(0, std::min(app.find('.'), app.find('-')));
        std::string id = std::string(name) + "_" + std::string(app);
        if (!name.empty() && !app.empty() && plausibleId(id)) return id;
    }
    return std::nullopt;
}

// An unknown parent cgroup arrives as "", which differs from any non-empty cgroup, so the unit is
// then believed.
std::optional<std::string> launchedUnitId(std::string_view cgroup, std::string_view parentCgroup) {
    if (cgroup.empty() || cgroup == parentCgroup) return std::nullopt;
    std::string_view unit = lastComponent(cgroup);
    if (!startsWith(unit, "app-")) return std::nullopt;
    unit.remove_prefix(4);
    std::vector<std::string_view> parts;
    // Example: "app-gnome-org.gnome.Terminal-123.scope" becomes "gnome-org.gnome.Terminal" once
    // its random part is dropped.
    if (endsWith(unit, ".scope")) {
        unit.remove_suffix(6);
        size_t dash = unit.rfind('-');  // the random part
        if (dash == std::string_view::npos) return std::nullopt;
        unit = unit.substr(0, dash);
    } else if (endsWith(unit, ".service")) {
        unit.remove_suffix(8);
        // Drops an "@instance" suffix. Without '@', find gives npos and the whole name stays.
        unit = unit.substr(0, unit.find('@'));
    } else {
        return std::nullopt;
    }
    // What is left is [LAUNCHER-]ID; an id's own dashes are escaped.
    size_t dash = unit.find('-');
    // Drops everything up to the first dash as the launcher: "gnome-org.gnome.Terminal" becomes
    // "org.gnome.Terminal", while "firefox", having no dash, stays the id.
    if (dash != std::string_view::npos) unit.remove_prefix(dash + 1);
    // A dash still left, as in "a-b-c" becoming "b-c", cannot be split into launcher and id, so
    // nothing is returned.
    if (unit.find('-') != std::string_view::npos) return std::nullopt;
    std::string id = unescapeUnit(unit);
    if (!plausibleId(id) || id == "flatpak") return std::nullopt;
    return id;
}

namespace {

// The next word of an Exec line, unquoted, and `rest` moved past it; nothing
// at the end, or at an unterminated quote (then `rest` is left there).
std::optional<std::string> nextWord(std::string_view& rest) {
    // Inside quotes, a backslash makes the next character literal, so \" does not close the word.
    // An unquoted word ends at a space or tab, and quotes in its middle stay part of it.
    rest = trimmed(rest);
    if (rest.empty()) return std::nullopt;
    std::string word;
    if (rest.front() == '"') {
        size_t i = 1;
        for (; i < rest.size() && rest[i] != '"'; ++i) {
            if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
            word.push_back(rest[i]);
        }
        // Returning before remove_prefix leaves `rest` at the opening quote. launchedByUser tells
        // this case apart by the non-empty `rest`.
        if (i >= rest.size()) return std::nullopt;  // unterminated
        rest.remove_prefix(i + 1);
    } else {
        size_t end = rest.find_first_of(" \t");
        word = std::string(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    return word;
}

// The program word of an Exec line, past a leading "env" with its
// assignments and options; `rest` is left at its arguments.
std::optional<std::string> programWord(std::string_view& rest) {
    // Example: "env A=1 -i /usr/bin/foo %U" gives "/usr/bin/foo". "/usr/bin/env" counts as env
    // too, because only the last component is compared.
    auto word = nextWord(rest);
    if (word && lastComponent(*word) == "env") {
        do word = nextWord(rest);
        while (word && (word->find('=') != std::string::npos || startsWith(*word, "-")));
    }
    // A program word holding '%' is a field code or other placeholder, not a program.
    if (!word || word->empty() || word->find('%') != std::string::npos) return std::nullopt;
    return word;
}

// A field code the launcher fills in (%f %U ...); "%%" is a literal.
bool fieldCode(std::string_view word) {
    // "%%" is not in the list, so an Exec line with a literal "%%" argument is not counted as
    // launched by a user.
    return word.size() == 2 && word[0] == '%' &&
           std::string_view("fFuUdDnNickvm").find(word[1]) != std::string_view::npos;
}

bool sameProgram(std::string_view program, std::string_view exe) {
    // `program` is never empty here, because programWord rejects empty words. An absolute program
    // must equal `exe`. A bare name must equal its last component, so "foo" matches
    // "/usr/bin/foo". A relative path like "bin/foo" never matches.
    if (program.front() == '/') return program == exe;
    return program.find('/') == std::string_view::npos && program == lastComponent(exe);
}

// Of several entries running one program, the one at least as good as each
// other both ways and better in one: launched by a user, and with an id that
// names the program or the window. Null when there is no such entry.
const DesktopEntry* preferred(const std::vector<const DesktopEntry*>& candidates,
                              std::string_view program, const WmClass* wc) {
    struct Score {
        bool launched;
        bool named;
    };
    std::vector<Score> scores;
    for (const DesktopEntry* e : candidates) {
        bool named = idNames(e->id, program) ||
                     (wc && (idNames(e->id, wc->cls) || idNames(e->id, wc->instance)));
        scores.push_back({launchedByUser(*e), named});
    }
    // Candidate i wins only if it is at least as good on both scores as each other candidate and
    // better on one. Example: scores (launched, named) of (T,T), (T,F) and (F,F) pick the first.
    // (T,F) against (F,T), or two equal top scores, pick none.
    for (size_t i = 0; i < candidates.size(); ++i) {
        bool best = true;
        for (size_t j = 0; j < candidates.size() && best; ++j) {
            if (i == j) continue;
            const Score &a = scores[i], &b = scores[j];
            best = a.launched >= b.launched && a.named >= b.named &&
                   (a.launched > b.launched || a.named > b.named);
        }
        if (best) return candidates[i];
    }
    return nullptr;
}

}  // namespace

std::optional<std::string> execProgram(std::string_view exec) {
    return programWord(exec);
}

bool launchedByUser(const DesktopEntry& entry) {
    if (entry.hidden || entry.noDisplay || !entry.exec) return false;
    std::string_view rest = *entry.exec;
    if (!programWord(rest)) return false;
    // Every word after the program must be a field code. One real argument, such as
    // "--new-window", disqualifies the entry.
    while (auto word = nextWord(rest))
        if (!fieldCode(*word)) return false;
    return rest.empty();  // not stopped by an unterminated quote
}

bool idNames(std::string_view id, std::string_view name) {
    // Example: "org.xfce.mousepad" names "Mousepad". "xmousepad" does not name "mousepad", because
    // the character before the match must be '.' or absent.
    if (name.empty() || id.size() < name.size()) return false;
    std::string_view tail = id.substr(id.size() - name.size());
    return sameIgnoringCase(tail, name) &&
           (id.size() == name.size() || id[id.size() - name.size() - 1] == '.');
}

const DesktopEntry* entryByExec(const std::vector<DesktopEntry>& entries, std::string_view exe,
                                const WmClass* wc) {
    // Only an absolute `exe` is matched.
    if (exe.empty() || exe.front() != '/') return nullptr;
    std::vector<const DesktopEntry*> found;
    for (const DesktopEntry& e : entries) {
        if (!e.exec) continue;
        auto program = execProgram(*e.exec);
        if (program && sameProgram(*program, exe)) found.push_back(&e);
    }
    // A single match is returned without scoring, even when no user launches it.
    if (found.size() <= 1) return found.empty() ? nullptr : found.front();
    // The executable's last component stands in for the program name when scoring ids.
    return preferred(found, lastComponent(exe), wc);
}

}  // namespace platform::apps
