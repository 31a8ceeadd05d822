// What the headless wlroots compositors of the suites (sway, labwc) share.
#pragma once

#include "tests/harness/companion.hpp"

#include <boost/json/object.hpp>

#include <string>
#include <vector>

namespace harness {

// The environment of a headless compositor (pixman renderer, no input
// devices) whose runtime directory and HOME are `runtime`.
std::vector<std::string> headlessEnv(const std::string& runtime);

// The name of the Wayland socket in `runtime` ("wayland-N"); "" when none.
std::string waylandSocketIn(const std::string& runtime);

// With the compositor gone: front, `captureRequest` and allow each answered
// "no", still so once the watcher's retry has run; then the companion ends
// cleanly on end of input with nothing on stderr.
void expectEveryRequestAnsweredWithoutCompositor(Companion& c,
                                                 const boost::json::object& captureRequest);

}  // namespace harness
