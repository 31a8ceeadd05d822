/*
 * Wraps the X GetProperty request. askProperty sends the request, takeProperty collects the reply
 * and checks it, and readProperty does both in one round trip. The remaining helpers turn a
 * Property into 32-bit items, into its first window or cardinal, or into a parsed WM_CLASS.
 */
#include "platform/x11/property_read.hpp"

#include "platform/x11/reply.hpp"

#include <cstring>

namespace platform::x11 {

xcb_get_property_cookie_t askProperty(const Connection& x, xcb_window_t w, xcb_atom_t property,
                                      xcb_atom_t type, uint32_t maxWords) {
    // The delete flag is 0, so reading never removes the property. Offset 0 and length maxWords
    // are in 32-bit units.
    return xcb_get_property(x.c, 0, w, property, type, 0, maxWords);
}

std::optional<Property> takeProperty(const Connection& x, xcb_get_property_cookie_t cookie) {
    auto r = take(x.c, cookie, xcb_get_property_reply);
    // A type of NONE means the property is unset, and format 0 means no value came back.
    if (!r || r->type == XCB_NONE || r->format == 0) return std::nullopt;
    // With a type asked for, a mismatch comes back with that type and no value.
    int len = xcb_get_property_value_length(r.get());
    if (len < 0) return std::nullopt;
    Property p;
    p.type = r->type;
    p.format = r->format;
    // A nonzero bytes_after means the property holds more than maxWords, so the value was cut.
    p.cut = r->bytes_after != 0;
    if (p.format != 8 && p.format != 16 && p.format != 32) return std::nullopt;
    p.bytes.assign(static_cast<const char*>(xcb_get_property_value(r.get())), size_t(len));
    return p;
}

std::optional<Property> readProperty(const Connection& x, xcb_window_t w, xcb_atom_t property,
                                     xcb_atom_t type, uint32_t maxWords) {
    return takeProperty(x, askProperty(x, w, property, type, maxWords));
}

std::vector<uint32_t> words(const Property& p) {
    std::vector<uint32_t> out;
    if (p.format != 32) return out;
    out.resize(p.bytes.size() / 4);
    // memcpy is used because the string's buffer is not guaranteed to be aligned for uint32_t. Up
    // to three trailing bytes that do not make a whole item are dropped.
    if (!out.empty()) std::memcpy(out.data(), p.bytes.data(), out.size() * 4);
    return out;
}

std::optional<xcb_window_t> windowIn(const std::optional<Property>& p) {
    if (!p || p->type != XCB_ATOM_WINDOW) return std::nullopt;
    auto w = words(*p);
    // An item of NONE names no window and is treated as absent.
    if (w.empty() || w[0] == XCB_NONE) return std::nullopt;
    return w[0];
}

std::optional<uint32_t> cardinalIn(const std::optional<Property>& p) {
    if (!p || p->type != XCB_ATOM_CARDINAL) return std::nullopt;
    auto w = words(*p);
    if (w.empty()) return std::nullopt;
    return w[0];
}

std::optional<WmClass> wmClassOf(const Connection& x, xcb_window_t w) {
    // 256 words caps WM_CLASS at 1 KiB, and a longer value is cut.
    auto p = readProperty(x, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 256);
    if (!p || p->format != 8) return std::nullopt;
    return parseWmClass(p->bytes);
}

}  // namespace platform::x11
