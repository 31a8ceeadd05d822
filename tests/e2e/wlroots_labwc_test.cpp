// The generic wlroots backend end to end under labwc (no IPC: the toplevel
// protocols only): a real headless labwc (pixman renderer) run as the test
// user, two foot windows, and the companion run as that user inside the
// session. Skipped where labwc is not installed (Debian 12 has none).
#include "tests/harness/companion.hpp"
#include "tests/harness/front.hpp"
#include "tests/harness/picture.hpp"
#include "tests/harness/labwc_session.hpp"
#include "tests/harness/session_user.hpp"
#include "tests/harness/wait.hpp"
#include "tests/harness/wlroots.hpp"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

namespace json = boost::json;
namespace fs = std::filesystem;
using harness::Companion;
using harness::titleIn;
using harness::Decoded;
using harness::shareOf;
using harness::waitFor;
using namespace std::chrono_literals;

constexpr uint32_t kGreen = 0x20c040, kBlue = 0x4060e0;

using harness::haveLabwc;

class Labwc : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!haveLabwc()) return;
        s = new harness::LabwcSession;
        s->foot("one", kGreen);
        s->foot("two", kBlue);
    }
    static void TearDownTestSuite() { delete s; }
    void SetUp() override {
        if (!haveLabwc()) GTEST_SKIP() << "labwc or wlrctl is not installed";
    }
    Companion start() {
        return Companion(s->env(), harness::Launch{.prefix = harness::asUser(s->user, {}), .cleanEnv = true});
    }
    // Asks until the front report names the window titled `title`.
    json::object frontUntil(Companion& c, const std::string& title) {
        return harness::frontUntil(c, [&](const json::object& r) { return titleIn(r) == title; });
    }
    json::object capture(Companion& c, int64_t window, int edge) {
        return c.ask({{"cmd", "capture"}, {"id", "c"}, {"window", window}, {"edge", edge}}, 20s);
    }
    static harness::LabwcSession* s;
};
harness::LabwcSession* Labwc::s = nullptr;

TEST_F(Labwc, FrontNamesTheActivatedWindowAndFollowsActivationsCoveredWindowsGiveTheirOwnPixels) {
    ASSERT_EQ(s->ctl("toplevel focus title:one"), 0);
    Companion c = start();
    auto r = frontUntil(c, "one");
    ASSERT_EQ(titleIn(r), "one") << json::serialize(r);
    EXPECT_EQ(r.at("granted"), json::value(true));
    const json::object& app = r.at("app").as_object();
    EXPECT_EQ(app.at("name"), json::value("Foot"));
    EXPECT_EQ(app.at("bundle"), json::value("foot"));
    EXPECT_EQ(app.at("path"), json::value("/usr/share/applications/foot.desktop"));
    EXPECT_FALSE(app.at("icon").as_string().empty());
    // Two foot processes: which one shows the window is not told.
    EXPECT_EQ(app.at("pid"), json::value(0));
    const int64_t one = r.at("window").at("id").as_int64();
    const int64_t w = r.at("window").at("w").as_int64(), h = r.at("window").at("h").as_int64();
    EXPECT_GE(w, 200);
    EXPECT_GE(h, 120);

    // The other window activated: it is the front one now.
    ASSERT_EQ(s->ctl("toplevel focus title:two"), 0);
    r = frontUntil(c, "two");
    ASSERT_EQ(titleIn(r), "two") << json::serialize(r);
    const int64_t two = r.at("window").at("id").as_int64();
    EXPECT_NE(two, one);
    EXPECT_EQ(r.at("app").at("bundle"), json::value("foot"));

    // "one" lies under "two": its own pixels, at its own size.
    r = capture(c, one, 4000);
    ASSERT_EQ(r.at("ok"), json::value(true)) << json::serialize(r);
    Decoded d = harness::decodeCapture(r);
    EXPECT_EQ(d.w, w);
    EXPECT_EQ(d.h, h);
    EXPECT_GT(shareOf(d, kGreen), 0.8);
    EXPECT_LT(shareOf(d, kBlue), 0.01);
    r = capture(c, two, 400);
    ASSERT_EQ(r.at("ok"), json::value(true)) << json::serialize(r);
    d = harness::decodeCapture(r);
    EXPECT_EQ(std::max(d.w, d.h), 400);
    EXPECT_GT(shareOf(d, kBlue), 0.8);

    // Several at once, each its own window.
    for (int i = 0; i < 4; ++i)
        c.send({{"cmd", "capture"}, {"id", i}, {"window", i % 2 ? two : one}, {"edge", 200}});
    for (int i = 0; i < 4; ++i) {
        auto reply = c.next(20s);
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->at("ok"), json::value(true)) << json::serialize(*reply);
        d = harness::decodeCapture(*reply);
        EXPECT_GT(shareOf(d, reply->at("id").as_int64() % 2 ? kBlue : kGreen), 0.8);
    }

    // A number that names no window.
    r = capture(c, 999999, 400);
    EXPECT_EQ(r.at("ok"), json::value(false));
    EXPECT_EQ(r.at("error"), json::value("gone"));
    c.closeInput();
    EXPECT_EQ(c.wait(), 0);
    EXPECT_EQ(c.stderrText(), "");
}

TEST_F(Labwc, AClosedWindowIsGoneAndTheNextActivatedOneIsFront) {
    const pid_t footThree = s->foot("three", kBlue);
    ASSERT_EQ(s->ctl("toplevel focus title:three"), 0);
    Companion c = start();
    auto r = frontUntil(c, "three");
    ASSERT_EQ(titleIn(r), "three") << json::serialize(r);
    const int64_t three = r.at("window").at("id").as_int64();
    for (pid_t& p : s->clients)
        if (p == footThree) harness::stopGroup(p);
    ASSERT_TRUE(waitFor([&] { return s->ctl("toplevel find title:three") != 0; }));
    r = capture(c, three, 400);
    EXPECT_EQ(r.at("ok"), json::value(false));
    EXPECT_EQ(r.at("error"), json::value("gone"));
    ASSERT_EQ(s->ctl("toplevel focus title:one"), 0);
    r = frontUntil(c, "one");
    EXPECT_EQ(titleIn(r), "one") << json::serialize(r);
    c.closeInput();
    EXPECT_EQ(c.wait(), 0);
    EXPECT_EQ(c.stderrText(), "");
}

// Last in the suite: it ends the session.
TEST_F(Labwc, CompositorGoneMidSessionEveryRequestStillAnswered) {
    ASSERT_EQ(s->ctl("toplevel focus title:one"), 0);
    Companion c = start();
    auto r = frontUntil(c, "one");
    ASSERT_EQ(titleIn(r), "one") << json::serialize(r);
    const int64_t one = r.at("window").at("id").as_int64();
    ASSERT_EQ(capture(c, one, 100).at("ok"), json::value(true));
    harness::stopGroup(s->labwc);
    harness::expectEveryRequestAnsweredWithoutCompositor(
        c, {{"cmd", "capture"}, {"id", "c"}, {"window", one}, {"edge", 100}});
}

}  // namespace
