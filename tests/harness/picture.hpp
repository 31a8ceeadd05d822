// The pictures a reply carries (a capture's JPEG, an app's PNG icon),
// decoded for the suites to check whose pixels they are.
#pragma once

#include "platform/codec/png.hpp"

#include <boost/json/object.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace harness {

// Padded standard Base64, as the companion writes it; nothing when `text`
// is anything else (a stray character, a short group, padding inside).
std::optional<std::string> unbase64(std::string_view text);

struct Decoded {
    int w = 0, h = 0;
    std::vector<unsigned char> rgb;
    // 0xRRGGBB of the pixel at (x, y), which must lie inside.
    uint32_t at(int x, int y) const;
};

// `jpeg` decoded to RGB; empty when it is not a JPEG.
Decoded decodeJpeg(std::string_view jpeg);
// The reply's "jpeg" decoded to RGB; empty when it has none.
Decoded decodeCapture(const boost::json::object& reply);

// The reply's app icon decoded (its PNG's IHDR colour type to `colorType`
// when given); nothing when the reply has no app or an empty icon. Fails the
// test when the icon is not padded Base64.
std::optional<platform::RgbaImage> iconIn(const boost::json::object& reply, uint8_t* colorType = nullptr);

// Each channel of `a` within `tolerance` of `b`'s.
bool near(uint32_t a, uint32_t b, int tolerance);

// Share of the pixels within 24 of `rgb` on each channel, over the
// picture's top-left `fx` x `fy` part (fractions of its size).
double shareOf(const Decoded& d, uint32_t rgb, double fx = 1, double fy = 1);

// The mean colour of the picture's middle half; an empty one fails the test.
uint32_t middleColour(const Decoded& d);

}  // namespace harness
