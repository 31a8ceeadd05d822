// Files and command output as text, and scratch directories.
#pragma once

#include <string>

namespace harness {

// The whole file at `path`; "" when it cannot be read.
std::string readAll(const std::string& path);

// What `command` (run by the shell) writes to stdout; "" when it cannot run.
std::string outputOf(const std::string& command);

// A fresh directory under /tmp, removed with everything in it when the
// object goes. Throws when it cannot be made.
struct ScratchDir {
    explicit ScratchDir(const std::string& tag = "scratch");
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string path;
};

}  // namespace harness
