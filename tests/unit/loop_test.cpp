// The main loop's order: jobs run as submitted, from whichever thread.
#include "core/loop.hpp"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

TEST(MainLoop, JobSubmittedByAJobRunsBeforeOneSubmittedLaterByAnotherThread) {
    auto& loop = core::mainLoop();
    std::string order;
    core::onMain([&] {
        order += 'a';
        core::onMain([&] { order += 'b'; });
        // Another thread (the request reader) submits while this job runs.
        std::thread([&] { core::onMain([&] { order += 'c'; }); }).join();
    });
    loop.restart();
    loop.run();
    EXPECT_EQ(order, "abc");
}

}  // namespace
