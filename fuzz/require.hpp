// What a fuzz target asserts: a broken promise stops the run with a crash
// libFuzzer reports, whatever the build's NDEBUG.
#pragma once

namespace fuzz {

inline void require(bool ok) {
    if (!ok) __builtin_trap();
}

}  // namespace fuzz
