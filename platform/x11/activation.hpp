// Activations over X11. Internal to platform/.
#pragma once

#include "platform/platform.hpp"

namespace platform::x11 {

// The seam's watchActivations: PropertyNotify of _NET_ACTIVE_WINDOW, on a
// connection of the watcher's own. Main thread.
void watchActivations(boost::asio::io_context& loop, std::function<void(AppRef)> observer);

}  // namespace platform::x11
