// Asking the companion which window is in front, and reading the report.
#pragma once

#include "tests/harness/companion.hpp"

#include <boost/json/object.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace harness {

// One "front" request (with "dovk" when given) and its reply.
boost::json::object frontOf(Companion& c, std::optional<int64_t> dovk = std::nullopt);

// Asks "front" until `want` holds for the reply (activations reach the
// desktop and the companion asynchronously); the last reply. Fails the test
// when `limit` passes first.
boost::json::object frontUntil(Companion& c, const std::function<bool(const boost::json::object&)>& want,
                               std::optional<int64_t> dovk = std::nullopt,
                               std::chrono::milliseconds limit = std::chrono::seconds(30));
// The same until the report names process `pid`.
boost::json::object frontUntil(Companion& c, int64_t pid, std::optional<int64_t> dovk = std::nullopt);

// The report's app pid, window id and window title; 0 or "" when absent.
int64_t pidIn(const boost::json::object& r);
int64_t windowIn(const boost::json::object& r);
std::string titleIn(const boost::json::object& r);

}  // namespace harness
