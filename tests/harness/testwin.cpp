/*
 * Runs the testwin tool as a child process joined by two pipes, waits for its "ready" line, then
 * trades one command line for one answer line through stdio streams wrapped around the parent's
 * pipe ends. Both constructors end in start, which differ only in argv and environment. quit
 * closes both streams and then terminates and reaps the child; the destructor calls it, and nulled
 * members make a second call do nothing.
 */
#include "tests/harness/testwin.hpp"

#include "tests/harness/environment.hpp"
#include "tests/harness/spawn.hpp"

#include <fcntl.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace harness {

TestWin::TestWin(const std::string& display) {
    // The cookie a test set for its display (ctest clears the session's).
    const char* cookie = getenv("XAUTHORITY");
    // A null getenv result is passed on as an empty string, since a std::string cannot be built
    // from null.
    start({std::string(TOOLS_DIR) + "/testwin"},
          environmentWith(inheritedEnvironment(), {{"DISPLAY", display}, {"XAUTHORITY", cookie ? cookie : ""}}));
}

TestWin::TestWin(const User& user, const std::vector<std::string>& env) {
    start(asUser(user, {std::string(TOOLS_DIR) + "/testwin"}), env);
}

void TestWin::start(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    int toChild[2], fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) || pipe2(fromChild, O_CLOEXEC)) throw std::runtime_error("pipe");
    try {
        pid = spawn({.argv = argv, .env = env, .in = toChild[0], .out = fromChild[1], .ownGroup = false});
    } catch (...) {
        // On a failed spawn all four ends are closed before rethrowing, so no descriptor is left
        // behind.
        for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) close(fd);
        throw;
    }
    // The parent drops the child's ends so that closing to_ gives the child end of file, and fgets
    // on from_ returns null once the child is gone instead of blocking.
    close(toChild[0]);
    close(fromChild[1]);
    to_ = fdopen(toChild[1], "w");
    from_ = fdopen(fromChild[0], "r");
    char line[256] = {};
    // The tool's first line must begin with "ready" (it prints "ready <pid>"); end of file or
    // anything else throws.
    if (!fgets(line, sizeof line, from_) || strncmp(line, "ready", 5) != 0)
        throw std::runtime_error("testwin did not start");
}

TestWin::~TestWin() { quit(); }

std::string TestWin::command(const std::string& line) {
    // After quit a command is not sent and answers "error gone".
    if (!to_) return "error gone";
    fputs((line + "\n").c_str(), to_);
    fflush(to_);
    std::string answer;
    char buf[4096];
    // fgets reads at most 4095 bytes a call, so a longer answer is gathered over several calls
    // until its line feed arrives.
    while (fgets(buf, sizeof buf, from_)) {
        answer += buf;
        if (!answer.empty() && answer.back() == '\n') break;
    }
    if (!answer.empty()) answer.pop_back();
    return answer;
}

uint32_t TestWin::open(const std::string& name, const std::string& options) {
    std::string a = command("open " + name + " " + options);
    // Only an answer starting "ok " yields an id: "ok 4194305" gives 4194305, any "error ..."
    // gives 0.
    if (a.rfind("ok ", 0) != 0) return 0;
    return uint32_t(std::stoul(a.substr(3)));
}

void TestWin::quit() {
    if (to_) fclose(to_);
    if (from_) fclose(from_);
    // Nulled so that the destructor's quit after an explicit one closes nothing twice.
    to_ = from_ = nullptr;
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
}

}  // namespace harness
