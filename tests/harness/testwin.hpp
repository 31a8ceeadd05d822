// A running testwin process (tests/tools/testwin.cpp) on a display.
#pragma once

#include "tests/harness/session_user.hpp"

#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/types.h>
#include <vector>

namespace harness {

struct TestWin {
    // On X display `display`, with the test's environment less its session
    // (but for an XAUTHORITY the test set).
    explicit TestWin(const std::string& display);
    // As `user`, with exactly `env` (a desktop's Xwayland admits only its
    // own user's clients).
    TestWin(const User& user, const std::vector<std::string>& env);
    ~TestWin();
    TestWin(const TestWin&) = delete;
    TestWin& operator=(const TestWin&) = delete;

    pid_t pid = -1;

    // Sends one command and returns its answer line ("ok ...", "error ...").
    std::string command(const std::string& line);
    // "open NAME OPTIONS"; returns the new window's XID (0 on failure).
    uint32_t open(const std::string& name, const std::string& options = "");
    void quit();  // closes the connection: all its windows go

private:
    void start(const std::vector<std::string>& argv, const std::vector<std::string>& env);
    FILE* to_ = nullptr;
    FILE* from_ = nullptr;
};

}  // namespace harness
