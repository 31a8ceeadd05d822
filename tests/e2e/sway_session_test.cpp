// The sway and generic wlroots backends end to end: a real headless sway
// (pixman renderer, Xwayland on) run as the test user, Wayland-native foot
// and an Xwayland test window, and the companion run as that user inside
// the session. Also sway's IPC played by the test itself, misbehaving.
#include "tests/harness/companion.hpp"
#include "tests/harness/front.hpp"
#include "tests/harness/picture.hpp"
#include "tests/harness/session_user.hpp"
#include "tests/harness/sway_session.hpp"
#include "tests/harness/wait.hpp"
#include "tests/harness/wlroots.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

namespace json = boost::json;
namespace fs = std::filesystem;
using harness::Companion;
using harness::frontOf;
using harness::frontUntil;
using harness::pidIn;
using harness::Decoded;
using harness::shareOf;
using harness::waitFor;
using namespace std::chrono_literals;

using Con = harness::SwayCon;
using harness::footBackground;

Decoded decode(const json::object& r) { return harness::decodeCapture(r); }

// testwin paints the size it was opened at (640 x 480); sway tiles it
// larger. The painted part, less a margin.
double redShare(const Decoded& d, const Con& c) {
    return shareOf(d, 0xff0000, std::min(1.0, 600.0 / double(c.w)), std::min(1.0, 440.0 / double(c.h)));
}

class Sway : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s = new harness::SwaySession;
        // A Wayland-native terminal in a known colour, and an Xwayland window.
        s->msg("exec \"foot -o " + footBackground("20c040") + " -T native sleep 600\"");
        // Xwayland admits only its own user: the X client runs in the
        // session too, following its command file until sway ends. sway
        // starts Xwayland on the first X client's connection; the client
        // waits for sway's window manager before it opens its window.
        s->xsend("wm");
        s->xsend("open x title=xwin w=640 h=480 color=ff0000 class=xdemo.XDemo icon=48x48");
        s->msg("exec \"sh -c 'tail -n +1 -f --pid=" + std::to_string(s->sway) + " " + s->run.path +
               "/x.cmds | " + TOOLS_DIR + "/testwin'\"");
    }
    static void TearDownTestSuite() { delete s; }
    Companion start(bool withSwaySocket = true) {
        return Companion(s->env(withSwaySocket),
                         harness::Launch{.prefix = harness::asUser(s->user, {}), .cleanEnv = true});
    }
    json::object capture(Companion& c, int64_t window, int edge = 400) {
        return c.ask({{"cmd", "capture"}, {"id", "c"}, {"window", window}, {"edge", edge}}, 20s);
    }
    static harness::SwaySession* s;
};
harness::SwaySession* Sway::s = nullptr;

TEST_F(Sway, FrontNativeAndXwaylandWindowsThenActivationsAndTheHostFallback) {
    auto xw = s->waitXwin();
    auto native = s->waitCon("native");
    ASSERT_TRUE(native && xw);
    // Both are mapped now: read their tiles again, the first one's shrank
    // when the second came.
    xw = s->waitXwin();
    native = s->waitCon("native");
    ASSERT_TRUE(native && xw);
    s->msg("'[title=\"^native$\"] focus'");
    Companion c = start();
    auto r = frontUntil(c, native->pid);
    ASSERT_EQ(pidIn(r), native->pid) << json::serialize(r);
    EXPECT_EQ(r.at("granted"), json::value(true));
    const json::object& app = r.at("app").as_object();
    EXPECT_EQ(app.at("name"), json::value("Foot"));
    EXPECT_EQ(app.at("bundle"), json::value("foot"));
    EXPECT_EQ(app.at("path"), json::value("/usr/share/applications/foot.desktop"));
    EXPECT_FALSE(app.at("icon").as_string().empty());
    ASSERT_TRUE(r.contains("window")) << json::serialize(r);
    EXPECT_EQ(r.at("window").at("id"), json::value(native->id));
    EXPECT_EQ(r.at("window").at("title"), json::value("native"));
    EXPECT_EQ(r.at("window").at("w"), json::value(native->w));
    EXPECT_EQ(r.at("window").at("h"), json::value(native->h));

    // The Xwayland window: sway's container id, the X client's pid, its
    // class as the name (no desktop entry).
    s->msg("'[title=\"^xwin$\"] focus'");
    r = frontUntil(c, xw->pid);
    ASSERT_EQ(pidIn(r), xw->pid) << json::serialize(r);
    EXPECT_EQ(r.at("app").at("name"), json::value("XDemo"));
    EXPECT_FALSE(r.at("app").at("icon").as_string().empty());  // its _NET_WM_ICON
    EXPECT_EQ(r.at("window").at("id"), json::value(xw->id));
    EXPECT_EQ(r.at("window").at("title"), json::value("xwin"));
    EXPECT_EQ(r.at("window").at("w"), json::value(xw->w));
    EXPECT_EQ(r.at("window").at("h"), json::value(xw->h));

    // The X window's process is the host: its activation is not an
    // application of its own, the report falls back to the last other one
    // (foot, seen through the focus events).
    s->msg("'[title=\"^native$\"] focus'");
    frontUntil(c, native->pid);
    frontOf(c, xw->pid);
    s->msg("'[title=\"^xwin$\"] focus'");
    r = frontUntil(c, native->pid, xw->pid);
    EXPECT_EQ(pidIn(r), native->pid) << json::serialize(r);
    EXPECT_EQ(r.at("window").at("id"), json::value(native->id));
    c.closeInput();
    EXPECT_EQ(c.wait(), 0);
    EXPECT_EQ(c.stderrText(), "");
}

TEST_F(Sway, CaptureShowsTheWindowsOwnPixelsAndOtherWorkspacesAreGone) {
    auto native = s->waitCon("native");
    auto xw = s->waitXwin();
    ASSERT_TRUE(native && xw);
    Companion c = start();
    auto r = capture(c, native->id);
    ASSERT_EQ(r.at("ok"), json::value(true)) << json::serialize(r);
    Decoded d = decode(r);
    EXPECT_EQ(d.w, r.at("w").as_int64());
    EXPECT_GT(std::max(d.w, d.h), 390);
    // foot's background, a little text
    EXPECT_GT(shareOf(d, 0x20c040), 0.8) << "middle colour " << std::hex << harness::middleColour(d);
    EXPECT_LT(shareOf(d, 0xff0000), 0.01);

    r = capture(c, xw->id);
    ASSERT_EQ(r.at("ok"), json::value(true)) << json::serialize(r);
    d = decode(r);
    EXPECT_GT(redShare(d, *xw), 0.95);

    // Four at once, each its own window; then four at once of one window,
    // three times (wlroots 0.20 leaves concurrent frames unanswered).
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < 4; ++i) {
            bool x = round == 0 && i % 2;
            c.send({{"cmd", "capture"}, {"id", x ? 1 : 0}, {"window", x ? xw->id : native->id}, {"edge", 200}});
        }
        for (int i = 0; i < 4; ++i) {
            auto one = c.next(20s);
            ASSERT_TRUE(one);
            ASSERT_EQ(one->at("ok"), json::value(true)) << "round " << round << ": " << json::serialize(*one);
            d = decode(*one);
            if (one->at("id").as_int64() == 1)
                EXPECT_GT(redShare(d, *xw), 0.95);
            else
                EXPECT_GT(shareOf(d, 0x20c040), 0.8) << "middle colour " << std::hex << harness::middleColour(d);
        }
    }

    // Covered by a floating Wayland window: the Xwayland window's own
    // pixels (through a toplevel capture session, else X11). The tiled
    // native window under it: its own pixels where sway renders windows
    // alone for capture (its tree names their toplevel handles), else
    // refused, never the cover's pixels.
    s->msg("exec \"foot -o " + footBackground("4060e0") + " -T cover sleep 600\"");
    ASSERT_TRUE(s->waitCon("cover"));
    s->msg("'[title=\"^cover$\"] resize set 1800 1000, move position center'");
    r = capture(c, xw->id);
    ASSERT_EQ(r.at("ok"), json::value(true)) << json::serialize(r);
    d = decode(r);
    EXPECT_GT(redShare(d, *xw), 0.95);
    r = capture(c, native->id);
    if (native->toplevelId.empty()) {
        EXPECT_EQ(r.at("ok"), json::value(false)) << json::serialize(r);
        EXPECT_EQ(r.at("error"), json::value("the window is covered by another window"));
    } else {
        ASSERT_EQ(r.at("ok"), json::value(true)) << json::serialize(r);
        d = decode(r);
        EXPECT_GT(shareOf(d, 0x20c040), 0.8);
        EXPECT_LT(shareOf(d, 0x4060e0), 0.01);
        // The window's own size: its tile, not the cover's.
        EXPECT_NEAR(double(d.w) / double(d.h), double(native->w) / double(native->h), 0.02);
    }
    s->msg("'[title=\"^cover$\"] kill'");
    ASSERT_TRUE(waitFor([&] { return !s->con("cover"); }));

    // On another workspace: not on screen, not listed, "gone".
    s->msg("'[title=\"^xwin$\"] move container to workspace 2'");
    ASSERT_TRUE(waitFor([&] { auto v = s->con("xwin"); return v && !v->visible; }));
    r = capture(c, xw->id);
    EXPECT_EQ(r.at("ok"), json::value(false));
    EXPECT_EQ(r.at("error"), json::value("gone"));
    r = frontOf(c);
    EXPECT_NE(pidIn(r), xw->pid) << json::serialize(r);
    s->msg("'[title=\"^xwin$\"] move container to workspace 1'");
    ASSERT_TRUE(waitFor([&] { auto v = s->con("xwin"); return v && v->visible; }));
    c.closeInput();
    EXPECT_EQ(c.wait(), 0);
    EXPECT_EQ(c.stderrText(), "");
}

TEST_F(Sway, WithoutSwaysSocketTheToplevelProtocolsNameTheApplicationAndWindowWhereTheyCan) {
    auto native = s->waitCon("native");
    auto xw = s->waitXwin();
    ASSERT_TRUE(native && xw);
    s->msg("'[title=\"^native$\"] focus'");
    Companion c = start(false);
    auto r = frontUntil(c, native->pid);
    ASSERT_EQ(pidIn(r), native->pid) << json::serialize(r);
    EXPECT_EQ(r.at("app").at("bundle"), json::value("foot"));
    EXPECT_EQ(r.at("granted"), json::value(true));
    if (native->toplevelId.empty()) {
        // The wlr list alone: no size, no picture.
        EXPECT_FALSE(r.contains("window")) << json::serialize(r);
        auto cap = c.ask({{"cmd", "capture"}, {"id", "c"}, {"window", 1}}, 20s);
        EXPECT_EQ(cap.at("ok"), json::value(false));
    } else {
        // Linked to its ext handle: the window with its size, and its picture.
        ASSERT_TRUE(r.contains("window")) << json::serialize(r);
        EXPECT_EQ(r.at("window").at("title"), json::value("native"));
        EXPECT_EQ(r.at("window").at("w"), json::value(native->w));
        EXPECT_EQ(r.at("window").at("h"), json::value(native->h));
        auto cap = capture(c, r.at("window").at("id").as_int64());
        ASSERT_EQ(cap.at("ok"), json::value(true)) << json::serialize(cap);
        EXPECT_GT(shareOf(decode(cap), 0x20c040), 0.8);
        cap = capture(c, 999999);
        EXPECT_EQ(cap.at("error"), json::value("gone"));
    }
    // No process runs as the Xwayland window's app_id (its class): the
    // application by that name, no pid guessed.
    s->msg("'[title=\"^xwin$\"] focus'");
    ASSERT_TRUE(waitFor([&] { return s->con("xwin") && s->con("xwin")->focused; }));
    r = json::object();
    waitFor([&] { return (r = frontOf(c)).contains("app") && pidIn(r) == 0; });
    EXPECT_EQ(pidIn(r), 0) << json::serialize(r);
    EXPECT_EQ(r.at("app").at("bundle"), json::value("")) << json::serialize(r);
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(100ms);
        EXPECT_NE(pidIn(frontOf(c)), xw->pid);
    }
    c.closeInput();
    EXPECT_EQ(c.wait(), 0);
    EXPECT_EQ(c.stderrText(), "");
}

// Last in the suite: it ends the session.
TEST_F(Sway, CompositorGoneMidSessionEveryRequestStillAnswered) {
    auto native = s->waitCon("native");
    ASSERT_TRUE(native);
    Companion c = start();
    auto r = c.ask({{"cmd", "capture"}, {"id", "c"}, {"window", native->id}, {"edge", 100}}, 20s);
    ASSERT_EQ(r.at("ok"), json::value(true)) << json::serialize(r);
    harness::stopGroup(s->sway);
    std::this_thread::sleep_for(100ms);  // past the 50 ms the tree is kept
    harness::expectEveryRequestAnsweredWithoutCompositor(
        c, {{"cmd", "capture"}, {"id", "c"}, {"window", native->id}});
}

// sway's IPC played by the test: answers get_version, then serves get_tree
// by `mode`. The socket lives in a directory of the test's own.
struct FakeSway {
    std::string dir = fs::temp_directory_path() / ("fake-sway-" + std::to_string(getpid()));
    std::string path = dir + "/ipc.sock";
    std::atomic<int> mode{0};  // 0 good, 1 truncated, 2 huge, 3 not JSON, 4 stall
    int listener = -1;
    std::thread server;
    std::atomic<bool> stopping{false};

    FakeSway() { fs::create_directories(dir); }
    ~FakeSway() {
        stop();
        fs::remove_all(dir);
    }
    void start() {
        stopping = false;
        listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strcpy(a.sun_path, path.c_str());
        ::unlink(path.c_str());
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ::listen(listener, 8);
        server = std::thread([this] { serve(); });
    }
    void stop() {
        stopping = true;
        if (listener >= 0) ::shutdown(listener, SHUT_RDWR);
        if (server.joinable()) server.join();
        if (listener >= 0) ::close(listener);
        listener = -1;
    }
    static void send(int fd, uint32_t type, const std::string& payload, uint32_t length) {
        std::string f = "i3-ipc";
        f.append(reinterpret_cast<const char*>(&length), 4);
        f.append(reinterpret_cast<const char*>(&type), 4);
        f += payload;
        (void)!::write(fd, f.data(), f.size());
    }
    void serve() {
        std::vector<std::thread> clients;
        for (;;) {
            int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0 || stopping) {
                if (fd >= 0) ::close(fd);
                break;
            }
            clients.emplace_back([this, fd] { client(fd); });
        }
        for (auto& t : clients) t.join();
    }
    void client(int fd) {
        timeval tv{0, 200000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        for (;;) {
            char h[14];
            ssize_t n = ::recv(fd, h, sizeof h, MSG_WAITALL);
            if (n < 0 && errno == EAGAIN && !stopping) continue;
            if (n != 14) break;
            uint32_t len = 0, type = 0;
            std::memcpy(&len, h + 6, 4);
            std::memcpy(&type, h + 10, 4);
            std::string body(len, '\0');
            if (len && ::recv(fd, body.data(), len, MSG_WAITALL) != ssize_t(len)) break;
            std::string tree = R"({"type":"root","id":1,"nodes":[{"type":"con","id":42,"shell":"xdg_shell",)"
                               R"("pid":)" + std::to_string(getpid()) +
                               R"(,"focused":true,"visible":true,"name":"fake",)"
                               R"("rect":{"x":0,"y":0,"width":800,"height":600},)"
                               R"("window_rect":{"x":0,"y":0,"width":800,"height":600}}]})";
            if (type == 7) send(fd, 7, R"({"major":1})", 11);
            else if (type == 2) send(fd, 2, R"({"success":true})", 16);
            else if (mode == 0) send(fd, type, tree, uint32_t(tree.size()));
            else if (mode == 1) send(fd, type, tree.substr(0, 40), uint32_t(tree.size()));
            else if (mode == 2) send(fd, type, tree, 0x7fffffff);
            else if (mode == 3) send(fd, type, "<html>", 6);
            // mode 4: no answer at all
        }
        ::close(fd);
    }
};

TEST(SwayIpc, MisbehavingOrVanishingCompositorStillGivesEachRequestOneReply) {
    FakeSway fake;
    fake.start();
    // Run as root with the test's socket; no Wayland compositor behind it.
    Companion c({{"WAYLAND_DISPLAY", "companion-test-none"}, {"SWAYSOCK", fake.path},
                 {"DISPLAY", ""}});
    auto r = c.ask({{"cmd", "front"}, {"id", 0}, {"dovk", 1}});
    EXPECT_EQ(pidIn(r), getpid()) << json::serialize(r);
    for (int mode : {1, 2, 3, 4}) {
        fake.mode = mode;
        std::this_thread::sleep_for(100ms);  // past the front report's cached tree
        r = c.ask({{"cmd", "front"}, {"id", mode}, {"dovk", 1}}, 15s);
        EXPECT_EQ(r.at("granted"), json::value(false)) << mode;
        EXPECT_FALSE(r.contains("window")) << mode << json::serialize(r);
        r = c.ask({{"cmd", "capture"}, {"id", "c"}, {"window", 42}}, 15s);
        EXPECT_EQ(r.at("ok"), json::value(false)) << mode;
    }
    // The compositor goes away, then comes back: the next request reconnects.
    fake.mode = 0;
    fake.stop();
    r = c.ask({{"cmd", "front"}, {"id", "gone"}, {"dovk", 1}}, 15s);
    EXPECT_FALSE(r.contains("app")) << json::serialize(r);
    fake.start();
    r = c.ask({{"cmd", "front"}, {"id", "back"}, {"dovk", 1}}, 15s);
    EXPECT_EQ(pidIn(r), getpid()) << json::serialize(r);
    c.closeInput();
    EXPECT_EQ(c.wait(), 0);
    EXPECT_EQ(c.stderrText(), "");
}

}  // namespace
