// A headless labwc (pixman renderer) run as the test user, with foot windows
// in it, driven through wlrctl by the test (root reaches the user's socket).
#pragma once

#include "tests/harness/session_user.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace harness {

struct LabwcSession {
    // Starts labwc and waits until it serves wlrctl; throws when it does not.
    LabwcSession();
    ~LabwcSession();
    LabwcSession(const LabwcSession&) = delete;
    LabwcSession& operator=(const LabwcSession&) = delete;

    User user = testUser();
    PrivateDir run{user, "labwc"};
    pid_t labwc = -1;
    std::vector<pid_t> clients;
    std::string wayland;

    // The companion's environment in this session.
    std::map<std::string, std::string> env() const;
    // wlrctl with `args`; its exit status.
    int ctl(const std::string& args) const;
    // A foot window titled `title` in colour `rgb`, large enough that the
    // next one lies over it; its pid. Throws when it does not come.
    pid_t foot(const std::string& title, uint32_t rgb);
};

// Whether labwc and wlrctl are installed (Debian 12 has no labwc).
bool haveLabwc();

}  // namespace harness
