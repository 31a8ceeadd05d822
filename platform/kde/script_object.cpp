// Reading KWin's object tree for the script's object.
#include "platform/kde/script_object.hpp"

#include <algorithm>

namespace platform::kde {

// The scan looks for the literal `<node name="` text instead of parsing XML, so attribute order or
// other quoting is not recognised.
std::vector<std::string> childNodes(std::string_view xml) {
    constexpr std::string_view kOpen = "<node name=\"";
    std::vector<std::string> names;
    for (size_t at = xml.find(kOpen); at != std::string_view::npos && names.size() < 4096;
         at = xml.find(kOpen, at)) {
        at += kOpen.size();
        size_t end = xml.find('"', at);
        // An unterminated name ends the scan, keeping the names found so far.
        if (end == std::string_view::npos) break;
        std::string_view name = xml.substr(at, end - at);
        // The node described (when it names itself) has an absolute path.
        if (!name.empty() && name.size() <= 255 && name[0] != '/') names.emplace_back(name);
        // The next search starts at the closing quote, after the name just read.
        at = end;
    }
    return names;
}

std::optional<std::string> scriptObject(int id, const std::vector<std::string>& underScripting,
                                        const std::vector<std::string>& underRoot) {
    if (id < 0) return std::nullopt;
    auto has = [](const std::vector<std::string>& names, const std::string& n) {
        return std::find(names.begin(), names.end(), n) != names.end();
    };
    std::string n = std::to_string(id);
    // When both forms are listed, the "/Scripting" one wins. Example: id 3 with "Script3" listed
    // gives "/Scripting/Script3".
    if (has(underScripting, "Script" + n)) return "/Scripting/Script" + n;
    if (has(underRoot, n)) return "/" + n;
    return std::nullopt;
}

}  // namespace platform::kde
