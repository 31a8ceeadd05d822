// The strings of the toplevel protocols' events (title, app_id,
// identifier) as the companion keeps them: the compositor passes on what
// each client set, so they are bounded and made valid UTF-8 here. Pure;
// internal to platform/.
#pragma once

#include <cstddef>
#include <string>

namespace platform::wlroots {

// Titles and app_ids are cut (at a character boundary) to this many bytes.
constexpr size_t kMaxToplevelText = 4096;
// Identifiers longer than this are refused, not cut: two long ones cut
// alike would name one toplevel.
constexpr size_t kMaxIdentifier = 256;

// A title or app_id: at most kMaxToplevelText bytes of valid UTF-8 (each
// ill-formed sequence replaced by U+FFFD); "" for null.
std::string toplevelText(const char* s);

// An identifier as sent, or "" when it is null or longer than kMaxIdentifier.
// Never altered otherwise: it is only compared with others from the
// compositor.
std::string toplevelIdentifier(const char* s);

}  // namespace platform::wlroots
