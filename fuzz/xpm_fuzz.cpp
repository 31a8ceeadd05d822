// Feeds arbitrary bytes to the XPM parser, which reads icon files any
// package or user can install. Checks the picture's promised shape.
#include "platform/icons/xpm.hpp"

#include <cstdint>
#include <string_view>

using namespace platform::icons;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    static const ColourNames names = colourNames("0 0 128 navy blue\n");
    if (auto img = decodeXpm(bytes, 64, names)) {
        if (img->width <= 0 || img->height <= 0 || img->width > 64 || img->height > 64 ||
            img->rgba.size() != size_t(img->width) * size_t(img->height) * 4)
            __builtin_trap();
    }
    colourNames(bytes);
    xpmColour(bytes, names);
    return 0;
}
