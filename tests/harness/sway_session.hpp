// A headless sway (pixman renderer, Xwayland on, 1920 x 1080) run as the
// test user, driven through swaymsg by the test (root reaches the user's
// IPC socket).
#pragma once

#include "tests/harness/session_user.hpp"

#include <boost/json/object.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace harness {

// A window as sway's tree has it.
struct SwayCon {
    int64_t id = 0;
    int64_t pid = 0;
    bool visible = false;
    bool focused = false;
    int64_t w = 0, h = 0;
    std::string toplevelId;  // foreign_toplevel_identifier (sway 1.11 and later)
};

struct SwaySession {
    // Starts sway and waits for its IPC and Xwayland's display; throws when
    // sway does not come up.
    SwaySession();
    ~SwaySession();
    SwaySession(const SwaySession&) = delete;
    SwaySession& operator=(const SwaySession&) = delete;

    User user = testUser();
    PrivateDir run{user, "sway"};
    pid_t sway = -1;
    std::string sock, wayland, display;

    // swaymsg with `args` (shell words); its output.
    std::string msg(const std::string& args);

    // Every window of the tree matching `match` on its JSON object.
    std::vector<SwayCon> cons(const std::function<bool(const boost::json::object&)>& match);
    // The one window titled `title`; nothing when none or several.
    std::optional<SwayCon> con(const std::string& title);
    // con() once it comes; a window that does not come says why: how many
    // had the title, and the end of sway's log.
    std::optional<SwayCon> waitCon(const std::string& title);

    // The X test window's commands: a file that its client follows.
    void xsend(const std::string& line);
    // The X test window titled "xwin", mapped again when sway leaves it
    // unmanaged.
    std::optional<SwayCon> waitXwin();

    // The companion's environment in this session.
    std::map<std::string, std::string> env(bool withSwaySocket = true);
};

// foot's option for a background colour `rgb` ("rrggbb").
std::string footBackground(const std::string& rgb);

}  // namespace harness
