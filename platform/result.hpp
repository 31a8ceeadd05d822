// A value, or why there is none: how platform functions say "it failed, here
// is why". The seam's Shot has the same shape for pictures.
#pragma once

#include <optional>
#include <string>

namespace platform {

template <class T>
struct Result {
    std::optional<T> value;
    std::string error;  // text fit for a reply; empty when there is a value
};

}  // namespace platform
