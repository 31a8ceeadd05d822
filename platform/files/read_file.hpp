// Bounded reads of regular files: what the user or other programs put on
// disk (desktop entries, icons, themes, settings) may be anything, so only a
// regular file is ever opened, and never more than a stated size is read.
// Shared by every backend. Internal to platform/. Any thread.
#pragma once

#include "platform/fd.hpp"

#include <cstddef>
#include <optional>
#include <string>

namespace platform::files {

// The regular file at `path`, opened for reading. It is looked at before it
// is opened, through a handle that opens nothing, so a device or FIFO
// swapped in for it meanwhile is never opened (opening one can act on it or
// block). None when it is not a readable regular file.
Fd openRegular(const std::string& path);

// The first `limit` bytes of the regular file at `path` (all of it when
// shorter); `whole` tells whether that is all of it. Nothing when it is not
// a readable regular file or a read fails.
std::optional<std::string> readRegularPrefix(const std::string& path, size_t limit, bool& whole);

// The whole regular file at `path`; nothing when it holds more than `limit`
// bytes, is not a readable regular file, or a read fails.
std::optional<std::string> readRegular(const std::string& path, size_t limit);

}  // namespace platform::files
