// What the Wayland backends may ask of their session's Xwayland: the X11
// backend's answers for X11 windows, on the shared connection to DISPLAY.
// Each gives nothing (or a picture's error) when there is no usable display.
// The callers decide whether that server is their session's: another may
// hold another window under the same number. Any thread.
#pragma once

#include "platform/apps/identity.hpp"
#include "platform/platform.hpp"
#include "platform/x11/capture.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::x11 {

// The icon of `app`: its desktop entry's from the theme, else its X11
// windows' own.
std::optional<RgbaImage> iconImage(const App& app);

// WM_CLASS of X11 window `window`; nothing when it has none or is gone.
std::optional<apps::WmClass> windowClass(uint32_t window);

// A viewable client window, as a compositor's report is matched against it.
struct ClientWindow {
    uint32_t id = 0;
    bool overrideRedirect = false;
    std::optional<uint32_t> resPid;  // X-Resource client pid: the client cannot claim it
    std::string title;               // _NET_WM_NAME, else WM_NAME, as set (raw bytes)
};

// The viewable client windows, frontmost first.
std::vector<ClientWindow> clientWindows();

}  // namespace platform::x11
