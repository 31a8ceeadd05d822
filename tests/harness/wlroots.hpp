// What the headless wlroots compositors of the suites (sway, labwc) share.
#pragma once

#include <string>
#include <vector>

namespace harness {

// The environment of a headless compositor (pixman renderer, no input
// devices) whose runtime directory and HOME are `runtime`.
std::vector<std::string> headlessEnv(const std::string& runtime);

// The name of the Wayland socket in `runtime` ("wayland-N"); "" when none.
std::string waylandSocketIn(const std::string& runtime);

}  // namespace harness
