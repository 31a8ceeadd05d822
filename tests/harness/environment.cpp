/*
 * Builds the environment for programs a test starts. inheritedEnvironment copies this process's
 * variables but leaves out the session-naming ones. environmentWith lays a test's own values over
 * that map and flattens it to KEY=VALUE strings, sorted by key.
 */
#include "tests/harness/environment.hpp"

#include <set>

extern char** environ;

namespace harness {

std::map<std::string, std::string> inheritedEnvironment() {
    static const std::set<std::string> session = {
        "DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "SWAYSOCK", "I3SOCK",
        "DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS", "XDG_RUNTIME_DIR",
        "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION",
        "KDE_FULL_SESSION", "GNOME_SETUP_DISPLAY", "SESSION_MANAGER"};
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        // An entry with no '=' is skipped. The value keeps everything after the first '=', so
        // "A=b=c" gives A with value "b=c".
        if (eq == std::string::npos || session.count(kv.substr(0, eq))) continue;
        vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    return vars;
}

std::vector<std::string> environmentWith(std::map<std::string, std::string> base,
                                         const std::map<std::string, std::string>& extra) {
    for (const auto& [k, v] : extra) {
        if (v.empty()) base.erase(k);
        else base[k] = v;
    }
    std::vector<std::string> out;
    for (const auto& [k, v] : base) out.push_back(k + "=" + v);
    return out;
}

}  // namespace harness
