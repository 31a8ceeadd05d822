// Feeds arbitrary bytes to the index.theme parser, which reads files any
// package or user can install, and ranks the directories it gives for a few
// sizes. Checks that every directory it keeps is one to look in.
#include "fuzz/require.hpp"
#include "platform/icons/theme.hpp"

#include <cstdint>
#include <string_view>

using namespace platform::icons;

using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    ThemeIndex index = parseIndexTheme(bytes);
    require(index.dirs.size() <= 512 && index.inherits.size() <= 512);
    for (const ThemeDir& d : index.dirs) {
        require(!d.path.empty() && d.path[0] != '/' && d.path.find("..") == std::string::npos);
        require(d.size > 0 && d.minSize > 0 && d.maxSize > 0);
    }
    for (const std::string& parent : index.inherits) require(!parent.empty());
    for (uint32_t want : {1u, 16u, 64u, kMaxIconSide}) {
        auto order = searchOrder(index.dirs, want);
        require(order.size() <= index.dirs.size());
        for (const ThemeDir* d : order)
            require(d >= index.dirs.data() && d < index.dirs.data() + index.dirs.size() && d->scale == 1);
    }
    return 0;
}
