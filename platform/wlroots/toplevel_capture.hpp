// Window pictures through a toplevel capture session
// (ext_foreign_toplevel_image_capture_source_manager_v1 and
// ext_image_copy_capture_manager_v1): the compositor renders the window
// alone, so covered windows give their own pixels, and the session's buffer
// size is the window's size. Toplevels are named by the identifier of their
// ext_foreign_toplevel_handle_v1, the same for every client. Internal to
// platform/.
#pragma once

#include "platform/platform.hpp"

#include <optional>
#include <string>
#include <vector>

namespace platform::wlroots {

// True when the compositor offers the toplevel list, toplevel capture
// sources, copy-capture sessions and shared memory. Any thread.
bool toplevelCaptureAvailable();

struct BufferSize {
    int64_t width = 0, height = 0;  // pixels, 1..kMaxBufferSide
};

// The buffer size of each toplevel named in `identifiers`, in their order:
// nothing for one the compositor does not list, stops, or does not describe
// in time (one bounded wait for all). Any thread.
std::vector<std::optional<BufferSize>> toplevelSizes(const std::vector<std::string>& identifiers);

// The pixels of the toplevel named `identifier`, scaled to `width` x
// `height` or less (see platform::screenshot); "gone" when the compositor
// does not list it or stops its session. Any number of threads at once.
Shot captureToplevel(const std::string& identifier, int64_t width, int64_t height);

}  // namespace platform::wlroots
