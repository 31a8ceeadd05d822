// The XDG base directories, as the freedesktop base-directory rules give
// them: a relative path in any of the variables is invalid and ignored; an
// unset or empty variable (or one left with no valid path) takes its
// default. Shared by every backend. Internal to platform/. Any thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace platform::files {

// One environment variable's value; nullptr when unset.
using EnvLookup = std::function<const char*(const char*)>;

// Every path absolute, without a trailing slash; lists without repeats.
struct XdgDirs {
    std::string home;        // "" when unknown
    std::string dataHome;    // $XDG_DATA_HOME, else $HOME/.local/share; "" when neither
    std::string configHome;  // $XDG_CONFIG_HOME, else $HOME/.config; "" when neither
    std::string runtimeDir;  // $XDG_RUNTIME_DIR; "" when unset (it has no default)
    std::vector<std::string> dataDirs;    // $XDG_DATA_DIRS, else /usr/local/share, /usr/share
    std::vector<std::string> configDirs;  // $XDG_CONFIG_DIRS, else /etc/xdg
};

// The user's home: $HOME when it is an absolute path, else the password
// database's entry for this process's user; "" when neither gives one.
std::string homeDir(const EnvLookup& env);

// The directories as `env` and `home` (from homeDir) give them. Pure.
XdgDirs xdgDirs(const EnvLookup& env, const std::string& home);

// The directories as this process's environment gives them.
XdgDirs xdgDirs();

// Where data files are searched, most important first: dataHome (when
// known), then dataDirs, without repeats.
std::vector<std::string> dataSearchDirs(const XdgDirs& dirs);

}  // namespace platform::files
