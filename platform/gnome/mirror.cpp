// The mirror of the Shell's window list and the rule for replacing it.
#include "platform/gnome/mirror.hpp"

#include "platform/latest.hpp"

namespace platform::gnome {
namespace {

// Never destroyed: read by other threads until the process ends.
Latest<Mirror>& stored() {
    static auto* m = new Latest<Mirror>;
    return *m;
}

}  // namespace

bool replaces(const Mirror* held, std::string_view shell, std::string_view sender,
              uint64_t sequence) {
    if (shell.empty() || sender != shell) return false;
    if (!held || held->source != shell) return true;
    return sequence > held->sequence;
}

MirrorRef currentMirror() { return stored().get(); }

void setMirror(MirrorRef m) { stored().set(std::move(m)); }

}  // namespace platform::gnome
