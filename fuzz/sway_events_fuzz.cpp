// Feeds arbitrary bytes to what reads sway's IPC connection: the framing, as
// the activation watcher takes frames out of what each read brought, and the
// window events' payloads. The first byte sets the size of the reads.
#include "base/utf8.hpp"
#include "fuzz/require.hpp"
#include "platform/wlroots/ipc.hpp"
#include "platform/wlroots/tree.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

using namespace platform::wlroots;

namespace {

using fuzz::require;

void handle(const IpcMessage& m) {
    require(m.payload.size() <= kIpcMaxPayload);
    if ((m.type & ~kIpcEventBit) != 3) return;
    if (auto v = focusEventView(m.payload)) require(v->pid > 0 && base::validUtf8(v->title));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    size_t chunk = 1 + data[0] % 97;
    std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);

    // As the watcher reads: frames taken after each read, dropped once.
    std::string buffer;
    size_t fed = 0;
    bool broken = false;
    while (fed < stream.size() && !broken) {
        std::string_view piece = stream.substr(fed, chunk);
        fed += piece.size();
        buffer.append(piece);
        std::optional<IpcMessage> frame;
        size_t taken = 0;
        do {
            size_t before = taken;
            if (!ipcFrameAt(buffer, taken, frame)) {
                broken = true;
                break;
            }
            require(taken <= buffer.size());
            require(frame ? taken > before : taken == before);
            if (frame) handle(*frame);
        } while (frame);
        buffer.erase(0, taken);
    }

    // As a request reads: one frame at a time off the front, all at once.
    std::string all(stream);
    std::optional<IpcMessage> frame;
    while (ipcTakeFrame(all, frame) && frame) handle(*frame);
    return 0;
}
