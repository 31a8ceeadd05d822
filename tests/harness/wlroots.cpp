/*
 * Helpers shared by the wlroots compositor suites: an environment for a headless compositor,
 * finding the Wayland socket it created, and a check of a companion's answers once the compositor
 * is gone.
 */
#include "tests/harness/wlroots.hpp"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace harness {

std::vector<std::string> headlessEnv(const std::string& runtime) {
    return {"XDG_RUNTIME_DIR=" + runtime, "HOME=" + runtime, "PATH=/usr/bin:/bin",
            "WLR_BACKENDS=headless", "WLR_RENDERER=pixman", "WLR_LIBINPUT_NO_DEVICES=1"};
}

std::string waylandSocketIn(const std::string& runtime) {
    std::error_code ec;
    // The error_code overload makes a missing or unreadable directory yield no entries, hence "",
    // instead of throwing.
    for (auto& e : std::filesystem::directory_iterator(runtime, ec)) {
        std::string name = e.path().filename();
        // Skips the "wayland-N.lock" files beside the sockets; with several sockets the first in
        // directory order wins.
        if (name.rfind("wayland-", 0) == 0 && name.find(".lock") == std::string::npos) return name;
    }
    return "";
}

void expectEveryRequestAnsweredWithoutCompositor(Companion& c,
                                                 const boost::json::object& captureRequest) {
    namespace json = boost::json;
    using namespace std::chrono_literals;
    // Each request waits up to 20 s; a refused front must carry no window at all, not just granted
    // false.
    auto r = c.ask({{"cmd", "front"}, {"id", "f"}}, 20s);
    EXPECT_EQ(r.at("granted"), json::value(false)) << json::serialize(r);
    EXPECT_FALSE(r.contains("window"));
    r = c.ask(captureRequest, 20s);
    EXPECT_EQ(r.at("ok"), json::value(false));
    r = c.ask({{"cmd", "allow"}, {"id", "a"}}, 20s);
    EXPECT_EQ(r.at("granted"), json::value(false));
    std::this_thread::sleep_for(1500ms);  // the watcher's retry runs meanwhile
    r = c.ask({{"cmd", "front"}, {"id", "f2"}}, 20s);
    EXPECT_EQ(r.at("granted"), json::value(false));
    // End of input must end the companion with status 0 and an empty stderr.
    c.closeInput();
    EXPECT_EQ(c.wait(), 0);
    EXPECT_EQ(c.stderrText(), "");
}

}  // namespace harness
