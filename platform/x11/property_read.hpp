// Reading window properties from the server: asked in batches, taken one by
// one. Every reply is checked; an X error gives an absent value. Internal to
// platform/. Any thread (xcb is thread-safe).
#pragma once

#include "platform/x11/connection.hpp"
#include "platform/x11/props.hpp"

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::x11 {

// Longest text property read, in 32-bit units (4 MiB): a longer one is cut.
constexpr uint32_t kMaxTextWords = 1u << 20;

// A property's raw value.
struct Property {
    xcb_atom_t type = 0;
    uint8_t format = 0;
    std::string bytes;
    bool cut = false;  // longer than was asked for
};

xcb_get_property_cookie_t askProperty(const Connection& x, xcb_window_t w, xcb_atom_t property,
                                      xcb_atom_t type, uint32_t maxWords);
// Nothing when the property is unset, of another type or the window is gone.
std::optional<Property> takeProperty(const Connection& x, xcb_get_property_cookie_t cookie);
std::optional<Property> readProperty(const Connection& x, xcb_window_t w, xcb_atom_t property,
                                     xcb_atom_t type, uint32_t maxWords);

// The 32-bit items of a format-32 property (empty for any other format).
std::vector<uint32_t> words(const Property& p);

// The first item of a WINDOW property, when it names a window.
std::optional<xcb_window_t> windowIn(const std::optional<Property>& p);
// The first item of a CARDINAL property.
std::optional<uint32_t> cardinalIn(const std::optional<Property>& p);

// WM_CLASS, when set.
std::optional<WmClass> wmClassOf(const Connection& x, xcb_window_t w);

}  // namespace platform::x11
