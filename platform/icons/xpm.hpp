// XPM icons (the classic X pixmap text format, as /usr/share/pixmaps holds
// them), read by a strict parser of our own: every size and count is checked
// against the header and the input before anything is allocated.
// Internal to platform/.
#pragma once

#include "platform/platform.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace platform::icons {

// Width, height, colours and characters per pixel from an XPM header.
struct XpmHeader {
    uint32_t width = 0, height = 0, colors = 0, charsPerPixel = 0;
};

// Colour names, lowered and without spaces, to 0xRRGGBB.
using ColourNames = std::unordered_map<std::string, uint32_t>;

// The header of the XPM 3 document `bytes` (the first string after the
// opening brace); nothing when it is missing or malformed. Pure.
std::optional<XpmHeader> xpmHeader(std::string_view bytes);

// The names of an X rgb.txt table ("R G B name" lines, '!' comments); lines
// that do not parse are skipped. Pure.
ColourNames colourNames(std::string_view rgbTxt);

// A colour of an XPM colour table as 0xRRGGBBAA: "None" is transparent;
// "#rgb", "#rrggbb", "#rrrgggbbb" and "#rrrrggggbbbb"; names case- and
// space-insensitively from a few built-in ones, then from `names`. Nothing
// when it is none of these. Pure.
std::optional<uint32_t> xpmColour(std::string_view value, const ColourNames& names);

// `bytes` decoded as straight RGBA at its own size; nothing when it is not
// XPM 3, a side is 0 or past `maxSide`, the colours are more than the pixels
// or 65536, a pixel is 0 or more than 4 characters, a row or colour is
// missing or a pixel names no colour. A colour entry is taken from its 'c'
// key, else 'g', 'g4' or 'm'; one that none of them resolves is transparent,
// one without any key is refused. Pure.
std::optional<RgbaImage> decodeXpm(std::string_view bytes, uint32_t maxSide, const ColourNames& names);

// As above with the names of the system's X rgb.txt, read once per process
// when present. Any thread.
std::optional<RgbaImage> decodeXpm(std::string_view bytes, uint32_t maxSide);

}  // namespace platform::icons
