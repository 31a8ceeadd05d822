// Starting the processes a test needs: one way, with nothing of the test's
// own descriptors or session leaking into them.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace harness {

struct Spawn {
    std::vector<std::string> argv = {};  // argv[0] looked up in PATH when it has no slash
    std::vector<std::string> env = {};  // the whole environment, "KEY=VALUE"
    int in = -1, out = -1, err = -1;  // stdin, stdout, stderr; /dev/null where -1
    std::string log = {};           // when set, stdout and stderr appended to this file
    int fd3 = -1;                   // passed on as descriptor 3 when set
    bool ownGroup = true;           // leads a process group of its own
};

// Starts `s`; throws std::runtime_error naming the program when it cannot.
pid_t spawn(const Spawn& s);

// Ends the process group that `pid` leads (SIGTERM, then SIGKILL after
// `graceMs`) and reaps `pid`. Safe on -1.
void stopGroup(pid_t& pid, int graceMs = 1000);

}  // namespace harness
