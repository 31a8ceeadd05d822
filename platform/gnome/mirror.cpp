// The mirror of the Shell's window list and the rule for replacing it.
#include "platform/gnome/mirror.hpp"

#include <mutex>

namespace platform::gnome {
namespace {

std::mutex mirrorLock;
MirrorRef& stored() {
    static auto* m = new MirrorRef;
    return *m;
}

}  // namespace

bool replaces(const Mirror* held, std::string_view shell, std::string_view sender,
              uint64_t sequence) {
    if (shell.empty() || sender != shell) return false;
    if (!held || held->source != shell) return true;
    return sequence > held->sequence;
}

MirrorRef currentMirror() {
    std::lock_guard guard(mirrorLock);
    return stored();
}

void setMirror(MirrorRef m) {
    std::lock_guard guard(mirrorLock);
    stored() = std::move(m);
}

}  // namespace platform::gnome
