// The pictures a capture reply carries, decoded for the desktop suites to
// check whose pixels they are.
#pragma once

#include <boost/json/object.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace harness {

struct Decoded {
    int w = 0, h = 0;
    std::vector<unsigned char> rgb;
};

// The reply's "jpeg" decoded to RGB; empty when it has none.
Decoded decodeCapture(const boost::json::object& reply);

// Share of the pixels within 24 of `rgb` on each channel, over the
// picture's top-left `fx` x `fy` part (fractions of its size).
double shareOf(const Decoded& d, uint32_t rgb, double fx = 1, double fy = 1);

// Polls `ok` every 50 ms until it holds or `limit` passes; its last answer.
bool waitFor(const std::function<bool()>& ok, std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace harness
