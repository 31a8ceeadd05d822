// Window capture on GNOME: the window list for capture and pictures of one
// window, covered or not, drawn by the extension at its own size and scaled
// here for the JPEG encoder.
#include "platform/gnome/backend.hpp"

#include "platform/codec/scale.hpp"

#include <algorithm>
#include <cmath>

namespace platform::gnome {

ShareableContent shareableContent() {
    ShareableContent content;
    dbus::BusRef bus = takeBus();
    if (!bus) {
        content.error = "the session bus cannot be reached";
        return content;
    }
    dbus::CallError error;
    auto list = listWindows(bus.get(), error);
    if (!list) {
        content.error = error.name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
                                error.name == "org.freedesktop.DBus.Error.NameHasNoOwner"
                            ? "the companion's GNOME Shell extension is not running"
                            : (error.message.empty() ? error.name : error.message);
        return content;
    }
    giveBack(std::move(bus));
    for (const ShellWindow& w : list->windows) {
        if (w.minimized || !w.onWorkspace) continue;
        content.windows.push_back({w.number, w.width, w.height, w.scale});
    }
    return content;
}

Shot screenshot(uint32_t window, int64_t width, int64_t height) {
    auto [picture, error] = capturePicture(window, width, height);
    if (!picture) return {std::nullopt, std::move(error)};
    Pixels32 src;
    src.data = picture->pixels.get();
    src.width = picture->width;
    src.height = picture->height;
    src.stride = picture->stride;
    src.redFirst = true;
    // The frame at its own size, scaled here to the asked size (to less when
    // the window shrank since it was listed).
    return {scaledPicture(src, width, height), {}};
}

}  // namespace platform::gnome
