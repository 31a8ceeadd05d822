// The start every backend's activation watcher shares: one watcher state per
// process, with the loop it runs on, its observer and a timer for trying
// again. Internal to platform/.
#pragma once

#include "platform/platform.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <functional>
#include <memory>

namespace platform {

// Makes `watch` (never freed: callbacks may outlive any scope) on the first
// call and returns true; false when it is already made. `Watch` has the
// members `loop`, `observer` and `retry`. Main thread.
template <class Watch>
bool startWatch(Watch*& watch, boost::asio::io_context& loop,
                std::function<void(AppRef)> observer) {
    if (watch) return false;
    watch = new Watch;
    watch->loop = &loop;
    watch->observer = std::move(observer);
    watch->retry = std::make_unique<boost::asio::steady_timer>(loop);
    return true;
}

}  // namespace platform
