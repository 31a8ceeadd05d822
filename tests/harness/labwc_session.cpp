/*
 * Runs labwc as the test user in a private runtime directory, waits until wlrctl can reach it, and
 * starts foot clients whose pids it keeps so the destructor ends them before labwc. Each wlrctl
 * call is built from the same runtime directory and socket that env hands to the companion.
 */
#include "tests/harness/labwc_session.hpp"

#include "tests/harness/wait.hpp"
#include "tests/harness/wlroots.hpp"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

namespace harness {

LabwcSession::LabwcSession() {
    labwc = spawnAs(user, {"/usr/bin/labwc"}, headlessEnv(run.path));
    // The predicate reads the socket name again on each poll. The list command succeeding shows
    // that labwc answers wlrctl, not only that the socket file exists. Failure is judged
    // afterwards by whether any socket appeared.
    waitFor([&] { return !(wayland = waylandSocketIn(run.path)).empty() && ctl("toplevel list") == 0; });
    if (wayland.empty()) {
        stopGroup(labwc);
        throw std::runtime_error("labwc did not start");
    }
}

LabwcSession::~LabwcSession() {
    for (pid_t& p : clients) stopGroup(p);
    stopGroup(labwc);
}

std::map<std::string, std::string> LabwcSession::env() const {
    return {{"XDG_RUNTIME_DIR", run.path}, {"WAYLAND_DISPLAY", wayland}, {"HOME", run.path},
            {"PATH", "/usr/bin:/bin"}};
}

int LabwcSession::ctl(const std::string& args) const {
    // Output is thrown away, so the caller sees only the status; a find command gives 0 when the
    // window is there.
    std::string cmd = "XDG_RUNTIME_DIR=" + run.path + " WAYLAND_DISPLAY=" + wayland + " wlrctl " + args +
                      " >/dev/null 2>&1";
    return std::system(cmd.c_str());
}

pid_t LabwcSession::foot(const std::string& title, uint32_t rgb) {
    char colour[8];
    std::snprintf(colour, sizeof colour, "%06x", rgb);
    std::vector<std::string> vars;
    for (const auto& [k, v] : env()) vars.push_back(k + "=" + v);
    clients.push_back(spawnAs(user,
                              {"/usr/bin/foot", "-o", std::string("colors-dark.background=") + colour,
                               "--window-size-pixels=900x600", "-T", title, "sleep", "600"},
                              vars));
    if (!waitFor([&] { return ctl("toplevel find title:" + title) == 0; }))
        throw std::runtime_error("no window " + title);
    return clients.back();
}

bool haveLabwc() { return ::access("/usr/bin/labwc", X_OK) == 0 && ::access("/usr/bin/wlrctl", X_OK) == 0; }

}  // namespace harness
