// The companion's copy of the Shell's window list, as the extension last
// pushed it to this companion's own connection. "front" reads it without a
// round trip. Internal to platform/gnome.
//
// What keeps it right: only the Shell connection this companion subscribed
// to may replace it, and only with a snapshot numbered higher than the one
// held (each is the whole list, so a skipped number loses nothing); it is
// dropped when the extension's or the Shell's bus name changes owner (the
// extension disabled, the Shell ended or restarted), when the extension says
// this companion no longer hears of changes, and when the Shell stops
// answering. Without it nothing is taken from it: the report asks the
// extension's List instead, or knows no window.
#pragma once

#include "platform/gnome/service.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform::gnome {

struct Mirror {
    std::string source;  // the Shell connection (unique name) it came from
    uint64_t sequence = 0;
    ShellList list;
};
using MirrorRef = std::shared_ptr<const Mirror>;

// Whether a snapshot numbered `sequence` sent by `sender` replaces `held`
// (null: nothing held) while this companion is subscribed to the Shell
// connection `shell` ("" when it is not). Pure.
bool replaces(const Mirror* held, std::string_view shell, std::string_view sender,
              uint64_t sequence);

// The mirror, or null while nothing is known. Any thread.
MirrorRef currentMirror();
// Replaces it (null: forgotten). Any thread.
void setMirror(MirrorRef m);

}  // namespace platform::gnome
