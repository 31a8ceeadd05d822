// Feeds arbitrary bytes to the desktop entry parser, which reads files any
// package or user can install, under a message locale with a country and a
// modifier so that every Name[...] form is looked at.
#include "base/utf8.hpp"
#include "fuzz/require.hpp"
#include "platform/apps/desktop_entry.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    setenv("LANG", "sr_RS.UTF-8@latin", 1);
    return 0;
}

using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto e = platform::parseDesktopEntry(bytes, "/usr/share/applications/org.example.Fuzz.desktop");
    if (!e) return 0;
    require(e->id == "org.example.Fuzz");
    for (const auto* s : {&e->name, &e->icon, &e->startupWmClass, &e->exec})
        if (*s) require(base::validUtf8(**s) && (*s)->size() <= 3 * size);
    return 0;
}
