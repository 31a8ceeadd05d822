// Polling for what other processes do asynchronously.
#pragma once

#include <chrono>
#include <functional>

namespace harness {

// Polls `ok` every 50 ms until it holds or `limit` passes; its last answer.
bool waitFor(const std::function<bool()>& ok, std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace harness
