/*
 * Runs KWin's Wayland compositor headless as the test user. The constructor writes a session bus
 * configuration and starts dbus-daemon on it. start then opens one sd-bus connection, copies
 * kwin_wayland into the runtime directory and has startKWin launch it. startKWin learns Xwayland's
 * display and cookie from a script KWin runs, then waits for KWin's Scripting object to answer.
 * Later calls use that one connection to load and run scripts, read a script's result back through
 * a temporary D-Bus object, read the compositing type and match connections to pids. Apps from
 * startApp are tracked and stopped together with KWin.
 */
#include "tests/harness/kwin_session.hpp"

#include "tests/harness/files.hpp"
#include "tests/harness/wait.hpp"

#include "platform/kde/script_object.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <csignal>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

namespace harness {
namespace {

using namespace std::chrono_literals;

}  // namespace

KWinSession::KWinSession() : user(testUser()), runtime(user, "kde-run"), home(user, "kde-home") {
    busAddress = "unix:path=" + runtime.path + "/bus";
    std::string config = runtime.path + "/bus.conf";
    {
        std::ofstream out(config);
        // The policy lets root and the test user connect, allows sending to any destination,
        // owning any name and eavesdropping. EXTERNAL authentication identifies clients by their
        // Unix credentials.
        out << "<busconfig><type>session</type><listen>" << busAddress
            << "</listen><auth>EXTERNAL</auth><standard_session_servicedirs/>"
               "<policy context=\"default\"><allow user=\"root\"/><allow user=\""
            << user.name
            << "\"/><allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    }
    // The daemon runs as the user with only baseEnv, and its output goes to bus.log.
    dbus_ = spawnAs(user, {"/usr/bin/dbus-daemon", "--config-file=" + config, "--nofork"},
                    baseEnv(), runtime.path + "/bus.log");
    // A constructor that throws never gets its destructor run, so anything already started is
    // stopped here before rethrowing.
    try {
        start();
    } catch (...) {
        bus_.reset();
        stopGroup(kwin_);
        stopGroup(dbus_);
        throw;
    }
}

void KWinSession::start() {
    // The daemon creates this socket file once it listens; connecting before that would fail.
    if (!waitFor([&] { return std::filesystem::exists(runtime.path + "/bus"); }, 10s))
        throw std::runtime_error("the session bus did not start");
    sd_bus* b = nullptr;
    // Marking the connection a bus client makes sd_bus_start perform the Hello exchange and obtain
    // a unique name, which evaluate relies on. Any failing step throws.
    if (sd_bus_new(&b) < 0 || sd_bus_set_address(b, busAddress.c_str()) < 0 ||
        sd_bus_set_bus_client(b, 1) < 0 || sd_bus_start(b) < 0)
        throw std::runtime_error("cannot reach the session bus");
    // The deleter flushes pending messages before closing and releasing the connection.
    bus_.reset(b, [](sd_bus* x) { sd_bus_flush_close_unref(x); });

    // The copy KWin runs from: without the file capability.
    std::filesystem::create_directories(runtime.path + "/bin");
    std::filesystem::copy_file("/usr/bin/kwin_wayland", runtime.path + "/bin/kwin_wayland",
                               std::filesystem::copy_options::overwrite_existing);
    // Mode 0755 on the directory and the copy lets the user, whom KWin runs as, enter the
    // directory and execute the binary.
    std::filesystem::permissions(runtime.path + "/bin", std::filesystem::perms(0755));
    std::filesystem::permissions(runtime.path + "/bin/kwin_wayland", std::filesystem::perms(0755));
    startKWin();
}

KWinSession::~KWinSession() {
    stopKWin();
    bus_.reset();
    stopGroup(dbus_);
}

std::vector<std::string> KWinSession::baseEnv() const {
    return {"XDG_RUNTIME_DIR=" + runtime.path, "HOME=" + home.path,
            "DBUS_SESSION_BUS_ADDRESS=" + busAddress, "PATH=/usr/bin:/bin",
            "XDG_CURRENT_DESKTOP=KDE", "XDG_SESSION_TYPE=wayland", "LANG=C.UTF-8",
            "KWIN_XKB_DEFAULT_KEYMAP=1"};
}

void KWinSession::startKWin() {
    std::string where = runtime.path + "/xdisplay";
    // The previous announcement is removed, so the wait below sees only this KWin's Xwayland.
    std::filesystem::remove(where);
    std::vector<std::string> env = baseEnv();
    // The Qt platform is set only for KWin itself, not in baseEnv.
    env.push_back("QT_QPA_PLATFORM=wayland");
    // KWin starts each of its arguments as a command line once Xwayland is
    // up: this one tells where Xwayland is.
    std::string announce = runtime.path + "/bin/announce";
    {
        std::ofstream out(announce);
        // The script writes to a .new file and renames it, so the file at where never holds a
        // half-written line. Its existence therefore means the whole "$DISPLAY $XAUTHORITY" line
        // is there.
        out << "#!/bin/sh\necho \"$DISPLAY $XAUTHORITY\" > " << where << ".new && mv " << where
            << ".new " << where << "\n";
    }
    std::filesystem::permissions(announce, std::filesystem::perms(0755));
    kwin_ = spawnAs(user,
                    {runtime.path + "/bin/kwin_wayland", "--virtual", "--width", "1920", "--height",
                     "1080", "--socket", waylandDisplay, "--xwayland", announce},
                    env, runtime.path + "/kwin.log");
    if (!waitFor([&] { return std::filesystem::exists(where); }, 60s))
        throw std::runtime_error("KWin did not start:\n" + readAll(runtime.path + "/kwin.log"));
    // The line splits on whitespace: first the display, then the authority file.
    std::istringstream in(readAll(where));
    in >> display >> xauthority;
    // Scripting answers once KWin is up.
    if (!waitFor([&] {
            sd_bus_error e = SD_BUS_ERROR_NULL;
            sd_bus_message* reply = nullptr;
            // Introspecting /Scripting succeeds only once KWin answers on the bus as org.kde.KWin.
            // Every try frees its error and reply, whether it succeeds or not.
            int r = sd_bus_call_method(bus(), "org.kde.KWin", "/Scripting",
                                       "org.freedesktop.DBus.Introspectable", "Introspect", &e,
                                       &reply, "");
            sd_bus_error_free(&e);
            sd_bus_message_unref(reply);
            return r >= 0;
        }, 60s))
        throw std::runtime_error("KWin does not answer on the bus");
}

void KWinSession::stopKWin() {
    // Tracked apps are stopped before KWin, and the list is emptied for a later start.
    for (pid_t& p : apps_) stopGroup(p);
    apps_.clear();
    stopGroup(kwin_, 3000);
}

pid_t KWinSession::startApp(const std::vector<std::string>& argv, bool x11) {
    std::vector<std::string> env = baseEnv();
    env.push_back("WAYLAND_DISPLAY=" + waylandDisplay);
    // x11 chooses GDK's backend; only X11 apps also get DISPLAY and XAUTHORITY.
    env.push_back("GDK_BACKEND=" + std::string(x11 ? "x11" : "wayland"));
    env.push_back("NO_AT_BRIDGE=1");
    if (x11) {
        env.push_back("DISPLAY=" + display);
        env.push_back("XAUTHORITY=" + xauthority);
    }
    pid_t pid = spawnAs(user, argv, env);
    // Recorded so that stopKWin stops it.
    apps_.push_back(pid);
    return pid;
}

std::unique_ptr<TestWin> KWinSession::xClient() {
    std::vector<std::string> env = baseEnv();
    env.push_back("DISPLAY=" + display);
    return std::make_unique<TestWin>(user, env);
}

std::map<std::string, std::string> KWinSession::companionEnv() const {
    std::map<std::string, std::string> env;
    for (const std::string& kv : baseEnv()) {
        // Every baseEnv entry contains '=', so splitting at the first one yields the key and
        // value.
        size_t eq = kv.find('=');
        env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    // As in a Plasma session: Xwayland's display and cookie too.
    env["WAYLAND_DISPLAY"] = waylandDisplay;
    env["DISPLAY"] = display;
    // XAUTHORITY is set only when the announcement named one.
    if (!xauthority.empty()) env["XAUTHORITY"] = xauthority;
    return env;
}

// Lists the child node names under path from KWin's introspection XML. A failure at any step gives
// an empty list.
std::vector<std::string> KWinSession::children(const char* path) {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const char* xml = nullptr;
    std::vector<std::string> names;
    if (sd_bus_call_method(bus(), "org.kde.KWin", path, "org.freedesktop.DBus.Introspectable",
                           "Introspect", &e, &reply, "") >= 0 &&
        sd_bus_message_read(reply, "s", &xml) >= 0 && xml)
        names = platform::kde::childNodes(xml);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&e);
    return names;
}

bool KWinSession::runScript(const std::string& js) {
    // Names run test-1, test-2 and so on, so scripts loaded one after another never share a name
    // or file.
    std::string name = "test-" + std::to_string(++scripts_);
    std::string path = runtime.path + "/" + name + ".js";
    {
        std::ofstream out(path);
        out << js;
    }
    // The file is written by this process, then given to the user whom KWin runs as.
    chown(path.c_str(), user.uid, user.gid);
    sd_bus_error e = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int id = -1;
    int r = sd_bus_call_method(bus(), "org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting",
                               "loadScript", &e, &reply, "ss", path.c_str(), name.c_str());
    // loadScript replies with the script's id; if the call fails, id stays -1.
    if (r >= 0) sd_bus_message_read(reply, "i", &id);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&e);
    bool ran = false;
    // The script's object path comes from its id and the nodes under /Scripting and /. run is
    // called only when a path is found, and that call's success is the result.
    if (auto object = platform::kde::scriptObject(id, children("/Scripting"), children("/"))) {
        e = SD_BUS_ERROR_NULL;
        reply = nullptr;
        ran = sd_bus_call_method(bus(), "org.kde.KWin", object->c_str(), "org.kde.kwin.Script",
                                 "run", &e, &reply, "") >= 0;
        sd_bus_message_unref(reply);
        sd_bus_error_free(&e);
    }
    e = SD_BUS_ERROR_NULL;
    reply = nullptr;
    // The script is unloaded and its file removed in every case, so none outlives the call.
    sd_bus_call_method(bus(), "org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting",
                       "unloadScript", &e, &reply, "s", name.c_str());
    sd_bus_message_unref(reply);
    sd_bus_error_free(&e);
    std::filesystem::remove(path);
    return ran;
}

std::optional<std::string> KWinSession::evaluate(const std::string& expression) {
    const char* unique = nullptr;
    // The script calls back to this connection's unique name, so without one there is nothing to
    // return.
    if (sd_bus_get_unique_name(bus(), &unique) < 0 || !unique) return std::nullopt;
    struct Answer {
        std::optional<std::string> text;
    } answer;
    sd_bus_slot* slot = nullptr;
    // The handler accepts only a string-carrying org.companion.Test.Answer call. It returns 0 for
    // anything else, leaving it to other handlers. Otherwise it stores the text and replies, so
    // KWin's callDBus gets an answer.
    auto handler = [](sd_bus_message* m, void* data, sd_bus_error*) -> int {
        const char* text = nullptr;
        if (!sd_bus_message_is_method_call(m, "org.companion.Test", "Answer") ||
            sd_bus_message_read(m, "s", &text) < 0 || !text)
            return 0;
        static_cast<Answer*>(data)->text = text;
        return sd_bus_reply_method_return(m, nullptr);
    };
    if (sd_bus_add_object(bus(), &slot, "/org/companion/Test", handler, &answer) < 0)
        return std::nullopt;
    // The expression is pasted verbatim inside String(...), so it must be valid JavaScript; for
    // example "1+1" comes back as "2".
    std::string js = "callDBus(\"" + std::string(unique) +
                     "\", \"/org/companion/Test\", \"org.companion.Test\", \"Answer\", String(" +
                     expression + "));\n";
    if (runScript(js)) {
        // Messages are processed for up to 5 seconds. While sd_bus_process reports work done it
        // loops at once; otherwise it waits up to 100 ms, the argument being in microseconds.
        auto until = std::chrono::steady_clock::now() + 5s;
        while (!answer.text && std::chrono::steady_clock::now() < until) {
            if (sd_bus_process(bus(), nullptr) > 0) continue;
            sd_bus_wait(bus(), 100'000);
        }
    }
    // Dropping the slot removes the object again. nullopt results when the script did not run or
    // no answer arrived within 5 seconds.
    sd_bus_slot_unref(slot);
    return answer.text;
}

std::string KWinSession::compositingType() {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    char* type = nullptr;
    std::string out;
    // The result is empty when KWin does not answer. The string sd-bus allocated is released with
    // free either way.
    if (sd_bus_get_property_string(bus(), "org.kde.KWin", "/Compositor", "org.kde.kwin.Compositing",
                                   "compositingType", &e, &type) >= 0 && type)
        out = type;
    free(type);
    sd_bus_error_free(&e);
    return out;
}

std::vector<std::string> KWinSession::busNamesOf(pid_t pid) {
    char** names = nullptr;
    if (sd_bus_list_names(bus(), &names, nullptr) < 0 || !names) return {};
    std::vector<std::string> found;
    for (char** n = names; *n; ++n) {
        // Only unique names, those beginning with ':', are asked for their pid. The caller owns
        // every listed string and the array, so each is freed.
        if (**n == ':') {
            sd_bus_error e = SD_BUS_ERROR_NULL;
            sd_bus_message* reply = nullptr;
            uint32_t owner = 0;
            // A name is kept when the bus daemon reports its connection's process id as pid; a
            // process may own several connections.
            if (sd_bus_call_method(bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus", "GetConnectionUnixProcessID", &e,
                                   &reply, "s", *n) >= 0 &&
                sd_bus_message_read(reply, "u", &owner) >= 0 && pid_t(owner) == pid)
                found.push_back(*n);
            sd_bus_message_unref(reply);
            sd_bus_error_free(&e);
        }
        free(*n);
    }
    free(names);
    return found;
}

}  // namespace harness
