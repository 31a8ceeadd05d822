// Where KWin put a loaded script's bus object: found among the object
// paths KWin lists, never assumed from its version. Pure; internal to
// platform/kde.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::kde {

// The names of the child nodes in D-Bus introspection data (relative names
// only; at most 4096 are read, each at most 255 bytes).
std::vector<std::string> childNodes(std::string_view introspection);

// The object of script `id` given the children of "/Scripting" and of "/":
// "/Scripting/Script<id>" (Plasma 6) or "/<id>" (Plasma 5); nothing when
// neither is listed.
std::optional<std::string> scriptObject(int id, const std::vector<std::string>& underScripting,
                                        const std::vector<std::string>& underRoot);

}  // namespace platform::kde
