// The generic wlroots backend (compositors without sway's IPC): toplevels
// from zwlr_foreign_toplevel_manager_v1, which gives titles, app_ids and the
// activated state, but no pid, geometry or stacking order; where the
// compositor also offers ext_foreign_toplevel_list_v1 and toplevel capture,
// linked windows have a size and a picture. See platform/backend.hpp.
#pragma once

#include "platform/backend.hpp"

namespace platform::wlroots {

// Fills `b` when the Wayland compositor offers the toplevel manager; false
// otherwise, so the next backend is tried.
bool connect(Backend& b);

}  // namespace platform::wlroots
