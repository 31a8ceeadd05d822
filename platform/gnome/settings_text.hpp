// The text forms that GNOME's tools and the Shell give: a GSettings string
// list, as the gsettings tool reads and writes it ("['a', 'b']", "@as []"),
// and the Shell's version. Pure functions. Internal to platform/.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::gnome {

// The strings of a list in GVariant text form (single or double quotes,
// backslash escapes, an optional "@as" type prefix); nothing when the text is
// not such a list.
std::optional<std::vector<std::string>> parseStringList(std::string_view text);

// `items` in GVariant text form, each single-quoted with ' and \ escaped.
std::string formatStringList(const std::vector<std::string>& items);

// The major version in the Shell's version text: its ShellVersion property
// ("51.0", "45.beta") or what `gnome-shell --version` prints ("GNOME Shell
// 51.0\n"); 0 when the text is neither.
int shellMajorOf(std::string_view text);

}  // namespace platform::gnome
