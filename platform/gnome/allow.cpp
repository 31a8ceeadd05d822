// "allow" on GNOME: installs the companion's Shell extension for the user
// (from the files installed with the companion), records the running
// companion as trusted beside it, and enables it: through the Shell when it
// already knows the extension, and always in the org.gnome.shell settings
// (through the gsettings tool, so whatever settings backend the session
// uses is honoured). A Shell that did not know the extension loads it at
// the next login. This is the companion's one write outside its process.
#include "platform/gnome/backend.hpp"

#include "platform/fd.hpp"
#include "platform/files/read_file.hpp"
#include "platform/files/write_file.hpp"
#include "platform/files/xdg_dirs.hpp"
#include "platform/gnome/settings_text.hpp"
#include "platform/resources.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <sstream>
#include <string_view>
#include <thread>

extern char** environ;

#ifndef COMPANION_GNOME_UUID
#define COMPANION_GNOME_UUID "windows@companion"
#endif

namespace platform::gnome {
namespace {

namespace fs = std::filesystem;
constexpr const char* kUuid = COMPANION_GNOME_UUID;
constexpr size_t kMaxFile = 1 << 20;
constexpr size_t kMaxTrusted = 8;

// `argv` run with stdin and stderr on /dev/null; its output when it exits
// with status 0 within `timeoutMs`.
std::optional<std::string> run(std::initializer_list<std::string_view> argv, int timeoutMs) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
    Fd readEnd(pipeFds[0]), writeEnd(pipeFds[1]);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, writeEnd.fd, 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    std::vector<std::string> copy(argv.begin(), argv.end());
    for (std::string& a : copy) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    writeEnd.reset();
    if (rc != 0) return std::nullopt;
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool timedOut = false;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{readEnd.fd, POLLIN, 0};
        int n = poll(&p, 1, int(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            timedOut = n == 0;
            break;
        }
        char buf[4096];
        ssize_t got = ::read(readEnd.fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        if (out.size() < kMaxFile) out.append(buf, size_t(got));
    }
    readEnd.reset();
    if (timedOut) ::kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timedOut || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

constexpr int kToolMs = 5000;

std::optional<std::vector<std::string>> readList(const char* key) {
    auto out = run({"gsettings", "get", "org.gnome.shell", key}, kToolMs);
    if (!out) return std::nullopt;
    return parseStringList(*out);
}

bool writeList(const char* key, const std::vector<std::string>& items) {
    return run({"gsettings", "set", "org.gnome.shell", key, formatStringList(items)}, kToolMs)
        .has_value();
}

// Enables the extension in the settings, for this login (where the Shell
// knows it) and the next ones.
bool enableInSettings() {
    auto enabled = readList("enabled-extensions");
    if (!enabled) return false;
    bool ok = true;
    if (std::find(enabled->begin(), enabled->end(), kUuid) == enabled->end()) {
        enabled->push_back(kUuid);
        ok = writeList("enabled-extensions", *enabled);
    }
    if (auto disabled = readList("disabled-extensions")) {
        auto it = std::find(disabled->begin(), disabled->end(), kUuid);
        if (it != disabled->end()) {
            disabled->erase(it);
            writeList("disabled-extensions", *disabled);
        }
    }
    auto off = run({"gsettings", "get", "org.gnome.shell", "disable-user-extensions"}, kToolMs);
    if (!off || off->find("false") == std::string::npos)
        ok = run({"gsettings", "set", "org.gnome.shell", "disable-user-extensions", "false"},
                 kToolMs).has_value() && ok;
    return ok;
}

constexpr uint64_t kShellTimeoutUsec = 2'000'000;

// The major version of the Shell the next login starts (the installed one,
// which loads the extension), else of the running one; 0 when neither says.
int shellMajor(sd_bus* bus) {
    if (auto out = run({"gnome-shell", "--version"}, kToolMs))
        if (int major = shellMajorOf(*out)) return major;
    dbus::CallError error;
    dbus::MessageRef reply = dbus::call(
        bus, "org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Get",
        kShellTimeoutUsec, error, [](sd_bus_message* m, void*) {
            return sd_bus_message_append(m, "ss", "org.gnome.Shell", "ShellVersion");
        });
    const char* version = nullptr;
    if (!reply || sd_bus_message_read(reply.get(), "v", "s", &version) <= 0 || !version) return 0;
    return shellMajorOf(version);
}

// True when the running Shell has loaded the extension (enabled or not).
bool shellKnows(sd_bus* bus) {
    dbus::CallError error;
    dbus::MessageRef reply = dbus::call(
        bus, "org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell.Extensions",
        "GetExtensionInfo", kShellTimeoutUsec, error,
        [](sd_bus_message* m, void*) { return sd_bus_message_append(m, "s", kUuid); });
    if (!reply || sd_bus_message_enter_container(reply.get(), 'a', "{sv}") <= 0) return false;
    return sd_bus_message_at_end(reply.get(), false) == 0;
}

bool shellEnables(sd_bus* bus) {
    dbus::CallError error;
    dbus::MessageRef reply = dbus::call(
        bus, "org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell.Extensions",
        "EnableExtension", kShellTimeoutUsec, error,
        [](sd_bus_message* m, void*) { return sd_bus_message_append(m, "s", kUuid); });
    int ok = 0;
    return reply && sd_bus_message_read(reply.get(), "b", &ok) > 0 && ok;
}

// Copies the extension's form for Shell `major` into the user's extension
// folder, and adds the running executable to its trusted list.
bool install(int major) {
    auto resources = resourceDir();
    std::string data = files::xdgDirs().dataHome;  // as the Shell finds it
    auto self = selfExecutable();
    if (!resources || data.empty() || !self) return false;
    std::string from = *resources + "/gnome-shell/" + kUuid + (major >= 45 ? "/esm" : "");
    std::string to = data + "/gnome-shell/extensions/" + kUuid;
    std::error_code ec;
    fs::create_directories(to, ec);
    if (ec) return false;
    for (const char* name : {"extension.js", "metadata.json"}) {
        auto file = files::readRegular(from + "/" + name, kMaxFile);
        if (!file || !files::writeWhole(to + "/" + name, *file, 0644)) return false;
    }
    std::vector<std::string> trusted;
    if (auto old = files::readRegular(to + "/trusted", kMaxFile)) {
        std::istringstream lines(*old);
        for (std::string line; std::getline(lines, line);)
            if (!line.empty() && line[0] == '/' && line != *self) trusted.push_back(line);
    }
    if (trusted.size() >= kMaxTrusted) trusted.erase(trusted.begin());
    trusted.push_back(*self);
    std::string text;
    for (const std::string& t : trusted) text += t + "\n";
    return files::writeWhole(to + "/trusted", text, 0644);
}

}  // namespace

bool screenCaptureRequest() {
    if (answers()) return true;
    dbus::BusRef bus = takeBus();
    if (!bus) return false;
    int major = shellMajor(bus.get());
    if (major == 0 || !install(major)) return false;
    dropPool();  // connections the extension refused before it trusted us
    bool known = shellKnows(bus.get());
    if (known) shellEnables(bus.get());
    enableInSettings();
    if (!known) return false;  // the Shell loads it at the next login
    for (int i = 0; i < 20; ++i) {
        if (answers()) {
            greetAgain();
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

}  // namespace platform::gnome
