// What the test's own environment passes on to the programs a test starts:
// everything but the variables that name a session (a display, a bus, a
// runtime directory). A test names the session it made itself, so one run
// from inside a developer's desktop behaves as one run on a bare machine.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace harness {

// The test process's environment less the session variables, as a map.
std::map<std::string, std::string> inheritedEnvironment();

// `base` with `extra` laid over it ("KEY=VALUE" strings; a value of "" in
// `extra` removes the variable).
std::vector<std::string> environmentWith(std::map<std::string, std::string> base,
                                         const std::map<std::string, std::string>& extra);

}  // namespace harness
