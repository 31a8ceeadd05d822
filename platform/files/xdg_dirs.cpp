// The XDG base directories.
#include "platform/files/xdg_dirs.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace platform::files {
namespace {

// `path` without its trailing slashes; "" when it is not absolute.
std::string absolute(std::string_view path) {
    if (path.empty() || path.front() != '/') return {};
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return std::string(path);
}

// Keeps the first occurrence of each path in order, and drops "" (an invalid or unknown path).
void addOnce(std::vector<std::string>& list, std::string path) {
    if (!path.empty() && std::find(list.begin(), list.end(), path) == list.end())
        list.push_back(std::move(path));
}

std::string under(const std::string& home, const char* tail) {
    if (home.empty()) return {};
    // With home "/", "/.config" comes out instead of "//.config"; an unknown home gives "", so the
    // directory is "" when its variable is invalid too.
    return home == "/" ? tail : home + tail;
}

std::string single(const EnvLookup& env, const char* var, std::string fallback) {
    const char* v = env(var);
    std::string dir = absolute(v ? v : "");
    return dir.empty() ? std::move(fallback) : dir;
}

std::vector<std::string> list(const EnvLookup& env, const char* var, std::string_view fallback) {
    std::vector<std::string> dirs;
    const char* v = env(var);
    // The variable's paths are taken first; `fallback` is parsed only when they left `dirs` empty.
    // For example, "rel:/opt/share/" gives just "/opt/share", while "rel" alone gives the
    // defaults.
    for (std::string_view rest : {std::string_view(v ? v : ""), fallback}) {
        for (;;) {
            size_t colon = rest.find(':');
            addOnce(dirs, absolute(rest.substr(0, colon)));
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
        if (!dirs.empty()) break;
    }
    return dirs;
}

}  // namespace

std::string homeDir(const EnvLookup& env) {
    const char* h = env("HOME");
    if (std::string home = absolute(h ? h : ""); !home.empty()) return home;
    // sysconf can return -1 for no limit; then, or at 1 MiB and above, a 16384-byte buffer is
    // used.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 && size < (1 << 20) ? size_t(size) : 16384, '\0');
    passwd entry{}, *found = nullptr;
    // A missing entry is a zero return with `found` null, so both are checked.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir)
        return {};
    return absolute(found->pw_dir);
}

XdgDirs xdgDirs(const EnvLookup& env, const std::string& home) {
    XdgDirs d;
    // `home` is normalized again, since a caller may pass any string.
    d.home = absolute(home);
    d.dataHome = single(env, "XDG_DATA_HOME", under(d.home, "/.local/share"));
    d.configHome = single(env, "XDG_CONFIG_HOME", under(d.home, "/.config"));
    d.runtimeDir = single(env, "XDG_RUNTIME_DIR", "");
    d.dataDirs = list(env, "XDG_DATA_DIRS", "/usr/local/share:/usr/share");
    d.configDirs = list(env, "XDG_CONFIG_DIRS", "/etc/xdg");
    return d;
}

XdgDirs xdgDirs() {
    // One lookup serves both the home and the directories, so they read the same environment.
    EnvLookup env = [](const char* var) -> const char* { return std::getenv(var); };
    return xdgDirs(env, homeDir(env));
}

std::vector<std::string> dataSearchDirs(const XdgDirs& dirs) {
    std::vector<std::string> out;
    // dataHome comes first; addOnce skips it when it is "" and drops a data dir that repeats it.
    addOnce(out, dirs.dataHome);
    for (const std::string& d : dirs.dataDirs) addOnce(out, d);
    return out;
}

}  // namespace platform::files
