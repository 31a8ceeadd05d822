/*
 * Runs a headless GNOME Shell as the test user. The constructor first prepares a private HOME with
 * keyfile settings, an extension that leaves the overview, and optionally the companion's
 * extension. It then starts two dbus-daemons on sockets in the private runtime directory and waits
 * for both. startShell then launches the Shell and finds its Xwayland by scanning /proc for the
 * Shell's children. envMap is the one source of the session's variables; env and spawn build on
 * it, and DISPLAY/XAUTHORITY join only once Xwayland has been found.
 */
#include "tests/harness/gnome_session.hpp"

#include "tests/harness/files.hpp"
#include "tests/harness/wait.hpp"

#include <dirent.h>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace harness {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Hands everything under root, then root itself, to the user. lchown changes links themselves
// rather than their targets, and iteration stops at the first directory error.
void chownTree(const std::string& root, const User& u) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
         it.increment(ec))
        if (::lchown(it->path().c_str(), u.uid, u.gid) != 0) {
        }
    if (::chown(root.c_str(), u.uid, u.gid) != 0) {
    }
}

// Reads the parent pid from /proc/<pid>/stat. Parsing starts after the last ')' because the
// parenthesised command name may hold spaces or ')'; the state and ppid follow it. A zombie or an
// unreadable file gives -1.
pid_t parentOf(const std::string& pid) {
    std::string stat = readAll("/proc/" + pid + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long ppid = -1;
    rest >> state >> ppid;
    return state == "Z" ? -1 : pid_t(ppid);
}

// Xwayland's display and authority file, from the Shell's own Xwayland.
bool findXwayland(pid_t shell, std::string& display, std::string& auth) {
    DIR* d = opendir("/proc");
    if (!d) return false;
    bool found = false;
    while (dirent* e = readdir(d)) {
        // Only numeric /proc entries are processes, and only direct children of the Shell are
        // examined.
        if (e->d_name[0] < '0' || e->d_name[0] > '9' || parentOf(e->d_name) != shell) continue;
        std::string cmd = readAll(std::string("/proc/") + e->d_name + "/cmdline");
        std::vector<std::string> args;
        std::string cur;
        // cmdline holds the arguments, each ended by a NUL; they are split into args here.
        for (char c : cmd) {
            if (c == '\0') {
                args.push_back(cur);
                cur.clear();
            } else {
                cur += c;
            }
        }
        if (args.empty() || args[0].find("Xwayland") == std::string::npos) continue;
        std::string dpy, a;
        for (size_t i = 1; i < args.size(); ++i) {
            // The display is an argument beginning with ':' such as ":1", and the authority is the
            // argument after -auth. A child lacking either is passed over and the scan goes on.
            if (args[i].size() > 1 && args[i][0] == ':') dpy = args[i];
            if (args[i] == "-auth" && i + 1 < args.size()) a = args[i + 1];
        }
        if (!dpy.empty() && !a.empty()) {
            display = dpy;
            auth = a;
            found = true;
            break;
        }
    }
    closedir(d);
    return found;
}

// A test-only extension: GNOME Shell starts in its overview, which keeps
// every window from taking the focus; this leaves it, as a user would. Its
// 43-44 form and its module form (45 and later).
const char* const kOverviewOffBody = R"(
        enable() {
            if (Main.layoutManager._startingUp)
                this._id = Main.layoutManager.connect('startup-complete', () => Main.overview.hide());
            else
                Main.overview.hide();
        }
        disable() {
            if (this._id) Main.layoutManager.disconnect(this._id);
            this._id = 0;
        }
)";

std::string overviewOff(int major) {
    if (major >= 45)
        return std::string("import * as Main from 'resource:///org/gnome/shell/ui/main.js';\n"
                           "export default class OverviewOff {\n"
                           "    constructor() { this._id = 0; }\n") +
               kOverviewOffBody + "}\n";
    return std::string("const Main = imports.ui.main;\n"
                       "class OverviewOff {\n"
                       "    constructor() { this._id = 0; }\n") +
           kOverviewOffBody + "}\nfunction init() { return new OverviewOff(); }\n";
}

// The installed Shell's version ("51.0"), from its --version.
std::string shellVersion() {
    // Takes the first run of digits and dots, so "GNOME Shell 44.2" yields "44.2". With no digit
    // in the output it returns "43.0".
    std::string out = outputOf("/usr/bin/gnome-shell --version 2>/dev/null");
    size_t at = out.find_first_of("0123456789");
    if (at == std::string::npos) return "43.0";
    size_t end = out.find_first_not_of("0123456789.", at);
    return out.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// A user who logged in before: a first Shell start writes this key, and the
// keyfile backend's write would race the one "allow" makes.
std::string seen() { return "welcome-dialog-last-shown-version='" + shellVersion() + "'\n"; }

}  // namespace

int shellMajor() {
    // Read once per process; atoi stops at the '.', so "44.2" gives 44.
    static const int major = std::atoi(shellVersion().c_str());
    return major;
}

std::string stagedExtension() {
    // The staged folder sits under the binary's directory: for COMPANION_BIN "/b/companion" it is
    // "/b/share/companion/gnome-shell/windows@companion".
    std::string bin = COMPANION_BIN;
    return bin.substr(0, bin.find_last_of('/')) + "/share/companion/gnome-shell/windows@companion";
}

GnomeSession::GnomeSession(bool extension) : user(testUser()) {
    run = std::make_unique<PrivateDir>(user, "gnome-run");
    home = std::make_unique<PrivateDir>(user, "gnome-home");
    // installExtension and removeExtension write the keyfile into this directory, so it must exist
    // first.
    fs::create_directories(home->path + "/.config/glib-2.0/settings");
    std::string off = home->path + "/.local/share/gnome-shell/extensions/overview-off@tests";
    fs::create_directories(off);
    std::ofstream(off + "/extension.js") << overviewOff(shellMajor());
    // The metadata names only the installed Shell's major version.
    std::ofstream(off + "/metadata.json")
        << R"({"uuid": "overview-off@tests", "name": "overview off", "description": "tests",)"
        << R"( "shell-version": [")" << shellMajor() << R"("]})";
    // Both branches rewrite the keyfile and chown all of HOME to the user, including the files
    // written above by this process.
    if (extension) installExtension();
    else removeExtension();
    std::vector<std::string> e = env();
    // Both daemons run as the user. DBUS_SYSTEM_BUS_ADDRESS in envMap points at the second one's
    // socket. At this point env() has no DISPLAY yet.
    sessionBus = spawnAs(user, {"/usr/bin/dbus-daemon", "--session", "--nofork",
                                "--address=unix:path=" + run->path + "/bus"}, e);
    systemBus = spawnAs(user, {"/usr/bin/dbus-daemon", "--session", "--nofork",
                               "--address=unix:path=" + run->path + "/system_bus"}, e);
    struct stat st;
    // The buses count as up once both socket files exist; after 10 seconds the constructor throws
    // and the Shell is never started.
    if (!waitFor([&] {
            return ::stat((run->path + "/bus").c_str(), &st) == 0 &&
                   ::stat((run->path + "/system_bus").c_str(), &st) == 0;
        }, 10s))
        throw std::runtime_error("the session buses did not start");
    startShell();
}

GnomeSession::~GnomeSession() {
    // The Shell goes first, while the buses it is connected to still run.
    stopShell();
    stopGroup(sessionBus);
    stopGroup(systemBus);
}

std::string GnomeSession::extensionDir() const {
    return home->path + "/.local/share/gnome-shell/extensions/windows@companion";
}

void GnomeSession::installExtension() {
    std::string dir = extensionDir();
    fs::create_directories(dir);
    for (const char* f : {"extension.js", "metadata.json"})
        fs::copy_file(stagedExtension() + (shellMajor() >= 45 ? "/esm/" : "/") + f, dir + "/" + f,
                      fs::copy_options::overwrite_existing);
    std::ofstream(dir + "/trusted") << COMPANION_BIN << "\n";
    // The keyfile is rewritten whole, so only these keys remain in it. seen() keeps the
    // welcome-dialog key alongside the extension list.
    std::ofstream(home->path + "/.config/glib-2.0/settings/keyfile")
        << "[org/gnome/shell]\n" << seen()
        << "enabled-extensions=['overview-off@tests', 'windows@companion']\n";
    chownTree(home->path, user);
}

void GnomeSession::removeExtension() {
    std::error_code ec;
    fs::remove_all(extensionDir(), ec);
    std::ofstream(home->path + "/.config/glib-2.0/settings/keyfile")
        << "[org/gnome/shell]\n" << seen() << "enabled-extensions=['overview-off@tests']\n";
    chownTree(home->path, user);
}

std::string GnomeSession::shellLog(size_t tail) const {
    std::string log = readAll(home->path + "/shell.log");
    // For example, a 10000-byte log with tail 4000 returns bytes 6000 onward; a shorter log comes
    // back whole.
    return log.size() > tail ? log.substr(log.size() - tail) : log;
}

bool GnomeSession::shellRunning() const {
    if (shell <= 0) return false;
    siginfo_t info{};
    // WNOWAIT leaves an exited child unreaped, so it can still be collected later. si_pid stays 0
    // while the process has not exited, which is why info starts zeroed. Once the pid has been
    // reaped, waitid fails and the result is false.
    return waitid(P_PID, id_t(shell), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

std::string GnomeSession::settingsText() const {
    return readAll(home->path + "/.config/glib-2.0/settings/keyfile");
}

void GnomeSession::startShell() {
    // A Shell that ended early leaves this behind, and the next one would
    // then start with extensions off (its crash protection).
    std::error_code ec;
    fs::remove(run->path + "/gnome-shell-disable-extensions", ec);
    shell = spawnAs(user, {"/usr/bin/gnome-shell", "--headless", "--wayland", "--virtual-monitor",
                           "1920x1080", "--wayland-display=" + waylandDisplay},
                    env(), home->path + "/shell.log");
    // findXwayland also fills xDisplay and xAuthority, which envMap adds to every later
    // environment.
    if (!waitFor([&] { return findXwayland(shell, xDisplay, xAuthority); }, 90s))
        throw std::runtime_error("GNOME Shell did not start Xwayland");
    // The keyfile settings backend loses a change written while another
    // process rewrites the file from its own copy: let the Shell's start-up
    // writes (its app folders) land first.
    waitFor([&] { return settingsText().find("app-folders") != std::string::npos; }, 30s);
}

void GnomeSession::stopShell() {
    stopGroup(shell, 5000);
    // Clearing these keeps envMap from offering an Xwayland that has stopped.
    xDisplay.clear();
    xAuthority.clear();
}

std::vector<std::string> GnomeSession::env(const std::map<std::string, std::string>& extra) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : envMap())
        if (!extra.count(k)) out.push_back(k + "=" + v);
    for (const auto& [k, v] : extra) out.push_back(k + "=" + v);
    return out;
}

std::map<std::string, std::string> GnomeSession::envMap() const {
    // HOME, the XDG directories and both bus addresses point into the private home and run
    // directories. PATH and LANG are fixed.
    std::map<std::string, std::string> m = {
        {"HOME", home->path},
        {"XDG_RUNTIME_DIR", run->path},
        {"XDG_CONFIG_HOME", home->path + "/.config"},
        {"XDG_DATA_HOME", home->path + "/.local/share"},
        {"XDG_DATA_DIRS", "/usr/local/share:/usr/share"},
        {"GSETTINGS_BACKEND", "keyfile"},
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + run->path + "/bus"},
        {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + run->path + "/system_bus"},
        {"XDG_CURRENT_DESKTOP", "GNOME"},
        {"XDG_SESSION_TYPE", "wayland"},
        {"WAYLAND_DISPLAY", waylandDisplay},
        {"PATH", "/usr/bin:/bin"},
        {"LANG", "C.UTF-8"},
    };
    if (!xDisplay.empty()) {
        m["DISPLAY"] = xDisplay;
        m["XAUTHORITY"] = xAuthority;
    }
    return m;
}

pid_t GnomeSession::spawn(const std::vector<std::string>& argv,
                          const std::map<std::string, std::string>& extra, const std::string& log) {
    // Runs as the user with the session environment plus extra; log is handed to spawnAs as the
    // output file.
    return spawnAs(user, argv, env(extra), log);
}

}  // namespace harness
