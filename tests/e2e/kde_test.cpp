// The KDE backend end to end: the real companion against a headless KWin
// (Plasma 5.27 or 6) with Xwayland, a Wayland-native GTK program and X clients the test
// paints, all in a session bus of their own, run as the test user.
#include "tests/harness/companion.hpp"
#include "tests/harness/front.hpp"
#include "tests/harness/kwin_session.hpp"
#include "tests/harness/picture.hpp"

#include <boost/json/serialize.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

namespace {

namespace json = boost::json;
using harness::Companion;
using harness::frontUntil;
using harness::pidIn;
using harness::titleIn;
using harness::KWinSession;
using namespace std::chrono_literals;

KWinSession* session = nullptr;

class Kde : public ::testing::Test {
protected:
    static void SetUpTestSuite() { session = new KWinSession; }
    static void TearDownTestSuite() {
        delete session;
        session = nullptr;
    }
};

std::unique_ptr<Companion> startCompanion() {
    harness::Launch how;
    how.prefix = harness::asUser(session->user, {});
    how.cleanEnv = true;
    return std::make_unique<Companion>(session->companionEnv(), how);
}

std::string authorisingEntryPath() {
    return session->home.path + "/.local/share/applications/companion.desktop";
}

// Makes the window for which the JS expression `test` (over `w`) holds
// KWin's active one.
void activateWhere(const std::string& test) {
    ASSERT_TRUE(session->runScript(
        "var l = workspace.windowList ? workspace.windowList() : workspace.clientList();\n"
        "for (var i = 0; i < l.length; i++) { var w = l[i]; if (" + test +
        ") { if (workspace.windowList) workspace.activeWindow = w; else workspace.activeClient = w; } }\n"));
}

void activate(const std::string& caption) {
    activateWhere("w.caption == " + json::serialize(json::value(caption)));
}

void activatePid(pid_t pid) { activateWhere("w.pid == " + std::to_string(pid)); }

// "allow", then "front" until access is granted (KWin may take a moment to
// read a new entry).
void authorise(Companion& c) {
    json::object allowed = c.ask({{"cmd", "allow"}, {"id", "allow"}});
    EXPECT_TRUE(allowed.at("granted").is_bool()) << json::serialize(allowed);
    frontUntil(c, [](const json::object& r) { return r.at("granted") == json::value(true); });
}

// The centre pixel of a successful capture, 0xRRGGBB.
uint32_t centreOf(const json::object& r) {
    EXPECT_EQ(r.at("ok"), json::value(true)) << json::serialize(r);
    harness::Decoded d = harness::decodeCapture(r);
    return d.rgb.empty() ? 0xFFFFFFFF : d.at(d.w / 2, d.h / 2);
}

bool near(uint32_t got, uint32_t want) { return harness::near(got, want, 24); }

std::unique_ptr<harness::TestWin> xClient() { return session->xClient(); }

// KWin 6 renders captures with OpenGL alone; without a GPU (no DRM render
// node, as in a container) it composites with QPainter and cancels them all.
// The companion then takes Xwayland windows from their X server, and says
// why it has no picture of the others.
bool rendersCaptures() { return session->compositingType() != "qpainter"; }

void expectNoOpenGL(const json::object& shot) {
    EXPECT_EQ(shot.at("ok"), json::value(false)) << json::serialize(shot);
    EXPECT_EQ(shot.at("error"),
              json::value("KWin draws this session without OpenGL, and then captures no window"))
        << json::serialize(shot);
}

bool scriptLoaded(const std::string& plugin) {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int loaded = 0;
    if (sd_bus_call_method(session->bus(), "org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting",
                           "isScriptLoaded", &e, &reply, "s", plugin.c_str()) >= 0)
        sd_bus_message_read(reply, "b", &loaded);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&e);
    return loaded;
}

// Without the authorising entry, KWin refuses the companion's captures and
// "granted" says so; "allow" writes the entry and access is granted at once.
TEST_F(Kde, AllowAuthorisesTheCompanion) {
    std::filesystem::remove(authorisingEntryPath());
    auto x = xClient();
    x->open("plain", "title=Plain w=300 h=200 color=00ff00");
    auto c = startCompanion();
    activate("Plain");
    json::object r = frontUntil(*c, [](const json::object& r) { return titleIn(r) == "Plain"; });
    EXPECT_EQ(r.at("granted"), json::value(false));
    int64_t number = r.at("window").at("id").as_int64();
    json::object shot = c->ask({{"cmd", "capture"}, {"id", "s"}, {"window", number}, {"edge", 64}});
    EXPECT_EQ(shot.at("ok"), json::value(false)) << json::serialize(shot);

    authorise(*c);
    EXPECT_TRUE(std::filesystem::exists(authorisingEntryPath()));
    shot = c->ask({{"cmd", "capture"}, {"id", "s2"}, {"window", number}, {"edge", 64}});
    EXPECT_TRUE(near(centreOf(shot), 0x00ff00)) << std::hex << centreOf(shot);
    EXPECT_EQ(c->stderrText(), "");
}

// "front" for a Wayland-native GTK program and for an X client under
// Xwayland, following each activation; when the host's own window is
// active, the application active before it.
TEST_F(Kde, FrontFollowsActivations) {
    auto c = startCompanion();
    authorise(*c);  // icons and pictures come with access
    pid_t gtk = session->startApp({"/usr/bin/gtk3-demo"});
    auto x = xClient();
    x->open("one", "title=XOne w=320 h=240 color=ff0000");
    // The host's window: another process, named the host with "dovk" (KWin 6
    // reports an X client's true pid, not the one it claims).
    auto host = xClient();
    host->open("host", "title=HostWindow w=320 h=240 color=0000ff");

    json::object r = frontUntil(*c, [&](const json::object& r) {
        if (pidIn(r) != gtk) activatePid(gtk);
        return pidIn(r) == gtk;
    });
    EXPECT_EQ(r.at("app").at("bundle"), json::value("gtk3-demo")) << json::serialize(r);
    EXPECT_FALSE(titleIn(r).empty());
    EXPECT_FALSE(r.at("app").at("icon").as_string().empty());
    // The Wayland-native window is captured too.
    json::object shot = c->ask(
        {{"cmd", "capture"}, {"id", "gtk"}, {"window", r.at("window").at("id")}, {"edge", 256}}, 20s);
    if (rendersCaptures()) {
        EXPECT_EQ(shot.at("ok"), json::value(true)) << json::serialize(shot);
    } else {
        expectNoOpenGL(shot);
    }

    activate("XOne");
    r = frontUntil(*c, [](const json::object& r) { return titleIn(r) == "XOne"; });
    EXPECT_EQ(pidIn(r), x->pid) << json::serialize(r);
    EXPECT_EQ(r.at("window").at("w").as_int64(), 320);

    c->ask({{"cmd", "front"}, {"id", "dovk"}, {"dovk", host->pid}});
    activate("HostWindow");
    // The host's window is active: the report stays with the X client.
    std::this_thread::sleep_for(500ms);
    r = c->ask({{"cmd", "front"}, {"id", "host"}});
    EXPECT_EQ(pidIn(r), x->pid) << json::serialize(r);
    EXPECT_EQ(titleIn(r), "XOne");
    EXPECT_EQ(c->stderrText(), "");
}

// A covered window's capture shows its own pixels, not what covers it.
TEST_F(Kde, CaptureOfACoveredWindowShowsItsOwnPixels) {
    auto c = startCompanion();
    authorise(*c);
    auto x = xClient();
    x->open("under", "title=Under w=400 h=300 color=ff0000");
    activate("Under");
    json::object r = frontUntil(*c, [](const json::object& r) { return titleIn(r) == "Under"; });
    int64_t under = r.at("window").at("id").as_int64();
    x->open("over", "title=Over w=1900 h=1050 color=0000ff");
    activate("Over");
    r = frontUntil(*c, [](const json::object& r) { return titleIn(r) == "Over"; });
    int64_t over = r.at("window").at("id").as_int64();
    EXPECT_NE(under, over);

    // Each shows its own colour once painted (a new window may not be yet).
    auto shows = [&](int64_t window, uint32_t colour) {
        json::object shot;
        for (int i = 0; i < 100; ++i) {
            shot = c->ask({{"cmd", "capture"}, {"id", i}, {"window", window}, {"edge", 200}}, 20s);
            if (shot.at("ok") == json::value(true) && near(centreOf(shot), colour)) break;
            std::this_thread::sleep_for(100ms);
        }
        EXPECT_TRUE(near(centreOf(shot), colour)) << std::hex << centreOf(shot);
        if (shot.contains("w")) {
            EXPECT_LE(shot.at("w").as_int64(), 200);
        }
    };
    shows(over, 0x0000ff);
    shows(under, 0xff0000);

    // A window that is gone is "gone" (once KWin's report no longer lists
    // it: until then KWin 6 without OpenGL may still answer for it).
    x->command("close under");
    json::object gone;
    for (int i = 0; i < 100; ++i) {
        gone = c->ask({{"cmd", "capture"}, {"id", "g"}, {"window", under}, {"edge", 64}});
        if (gone.at("ok") == json::value(false) && gone.at("error") == json::value("gone")) break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(gone.at("ok"), json::value(false)) << json::serialize(gone);
    EXPECT_EQ(gone.at("error"), json::value("gone")) << json::serialize(gone);
    EXPECT_EQ(c->stderrText(), "");
}

// A window the user marked to be left out of screen captures (Plasma 6) is
// refused with an error saying so, never answered with a picture.
TEST_F(Kde, AWindowExcludedFromCaptureIsRefused) {
    auto c = startCompanion();
    authorise(*c);
    auto x = xClient();
    x->open("secret", "title=Secret w=300 h=200 color=ff00ff");
    activate("Secret");
    json::object r = frontUntil(*c, [](const json::object& r) { return titleIn(r) == "Secret"; });
    int64_t number = r.at("window").at("id").as_int64();
    const std::string find =
        "var l = workspace.windowList ? workspace.windowList() : workspace.clientList();\n"
        "var w = null; for (var i = 0; i < l.length; i++) if (l[i].caption == 'Secret') w = l[i];\n";
    auto has = session->evaluate("(function () {\n" + find +
                                 "return w ? w.excludeFromCapture !== undefined : 'none'; })()");
    ASSERT_TRUE(has);
    if (*has == "false")
        GTEST_SKIP() << "this KWin has no excludeFromCapture (it arrived with Plasma 6)";
    ASSERT_EQ(*has, "true");

    json::object shot;
    for (int i = 0; i < 100; ++i) {
        shot = c->ask({{"cmd", "capture"}, {"id", i}, {"window", number}, {"edge", 64}}, 20s);
        if (shot.at("ok") == json::value(true) && near(centreOf(shot), 0xff00ff)) break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(near(centreOf(shot), 0xff00ff)) << "captured before it is excluded";

    ASSERT_TRUE(session->runScript(find + "w.excludeFromCapture = true;\n"));
    json::object refused;
    for (int i = 0; i < 100; ++i) {
        refused = c->ask({{"cmd", "capture"}, {"id", i}, {"window", number}, {"edge", 64}}, 20s);
        ASSERT_EQ(refused.at("ok"), json::value(false)) << json::serialize(refused);
        EXPECT_FALSE(refused.contains("jpeg"));
        if (refused.at("error") == json::value("the window is excluded from capture")) break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(refused.at("error"), json::value("the window is excluded from capture"));
    // Still listed and in front: only its pixels are withheld.
    EXPECT_EQ(titleIn(c->ask({{"cmd", "front"}, {"id", "after"}})), "Secret");
    EXPECT_EQ(c->stderrText(), "");
}

// The companion's service answers KWin alone: a stranger's report is
// refused and changes nothing.
TEST_F(Kde, StrangersCannotReport) {
    auto c = startCompanion();
    auto x = xClient();
    x->open("real", "title=Real w=200 h=200 color=808080");
    activate("Real");
    frontUntil(*c, [](const json::object& r) { return titleIn(r) == "Real"; });
    std::vector<std::string> names;
    for (int i = 0; i < 100 && names.empty(); ++i) {
        names = session->busNamesOf(c->pid);
        if (names.empty()) std::this_thread::sleep_for(50ms);
    }
    ASSERT_FALSE(names.empty());
    std::string fake = R"({"active":"{x}","windows":[{"id":"{x}","pid":1,"caption":"Fake",)"
                       R"("x":0,"y":0,"width":10,"height":10,"normal":true,"layer":2}]})";
    // The companion has several connections; one serves the mirror, the
    // others answer no calls at all.
    int refused = 0;
    for (const std::string& name : names) {
        sd_bus_message* call = nullptr;
        sd_bus_message* reply = nullptr;
        sd_bus_error e = SD_BUS_ERROR_NULL;
        ASSERT_GE(sd_bus_message_new_method_call(session->bus(), &call, name.c_str(),
                                                 "/org/companion/KWinMirror",
                                                 "org.companion.KWinMirror", "Report"), 0);
        sd_bus_message_append(call, "s", fake.c_str());
        int rc = sd_bus_call(session->bus(), call, 2'000'000, &e, &reply);
        EXPECT_LT(rc, 0) << name;
        if (sd_bus_error_has_name(&e, SD_BUS_ERROR_ACCESS_DENIED)) ++refused;
        sd_bus_error_free(&e);
        sd_bus_message_unref(reply);
        sd_bus_message_unref(call);
    }
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(titleIn(c->ask({{"cmd", "front"}, {"id", "after"}})), "Real");
}

// When the companion ends, however it ends, its script leaves KWin.
TEST_F(Kde, ScriptLeavesWithTheCompanion) {
    auto c = startCompanion();
    std::string plugin = "companion-" + std::to_string(c->pid);
    c->ask({{"cmd", "front"}, {"id", 1}});  // started
    EXPECT_TRUE(scriptLoaded(plugin));
    kill(c->pid, SIGKILL);
    c->wait();
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
        gone = !scriptLoaded(plugin);
        if (!gone) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(gone);
}

// KWin going away mid-capture costs those captures an error each, nothing
// more; the KWin that comes next gets the script again.
TEST_F(Kde, KWinRestartedGetsTheScriptAgain) {
    auto c = startCompanion();
    authorise(*c);
    auto x = xClient();
    x->open("big", "title=Big w=1200 h=900 color=00ffff");
    activate("Big");
    json::object r = frontUntil(*c, [](const json::object& r) { return titleIn(r) == "Big"; });
    int64_t number = r.at("window").at("id").as_int64();
    for (int i = 0; i < 6; ++i)
        c->send({{"cmd", "capture"}, {"id", i}, {"window", number}, {"edge", 1200}});
    session->stopKWin();
    x.reset();
    for (int i = 0; i < 6; ++i) {
        auto reply = c->next(30s);
        ASSERT_TRUE(reply) << "capture " << i << " got no reply";
        EXPECT_TRUE(reply->contains("ok"));
    }
    r = c->ask({{"cmd", "front"}, {"id", "nokwin"}});
    EXPECT_EQ(r.at("granted"), json::value(false));

    session->startKWin();
    pid_t gtk = session->startApp({"/usr/bin/gtk3-demo"});
    r = frontUntil(*c, [&](const json::object& r) {
        if (pidIn(r) != gtk) activatePid(gtk);
        return pidIn(r) == gtk;
    });
    EXPECT_EQ(r.at("granted"), json::value(true)) << json::serialize(r);
    EXPECT_EQ(c->stderrText(), "");
}

}  // namespace
