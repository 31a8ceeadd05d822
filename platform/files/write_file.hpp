// Whole-or-nothing file writes, for the few files the companion leaves for a
// desktop to read (its extension, script and desktop entry). Internal to
// platform/. Any thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace platform::files {

// Writes `data` to `path` through a temporary file beside it ("PATH.new",
// created with `mode`) renamed over it, so a reader sees the old file or
// the new one, never a part. False when any step fails, close() included;
// nothing is left behind then.
bool writeWhole(const std::string& path, std::string_view data, mode_t mode);

}  // namespace platform::files
