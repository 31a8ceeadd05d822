// The GNOME backend end to end: a real headless GNOME Shell (43 to 51) with
// the companion's extension in the form that Shell takes, Wayland-native and
// Xwayland programs, the companion run as the session's user. One Shell
// serves the suite; the last test restarts it without the extension to try
// "allow", and again after it.
#include "tests/harness/companion.hpp"
#include "tests/harness/files.hpp"
#include "tests/harness/front.hpp"
#include "tests/harness/gnome_session.hpp"
#include "tests/harness/picture.hpp"
#include "tests/harness/testwin.hpp"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <sys/wait.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

namespace json = boost::json;
namespace fs = std::filesystem;
using harness::Companion;
using harness::readAll;
using harness::frontOf;
using harness::frontUntil;
using harness::pidIn;
using harness::titleIn;
using harness::GnomeSession;
using harness::TestWin;
using namespace std::chrono_literals;

GnomeSession* session = nullptr;
std::string setupError;

class Gnome : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        try {
            session = new GnomeSession(true);
        } catch (const std::exception& e) {
            setupError = e.what();
        }
    }
    static void TearDownTestSuite() {
        delete session;
        session = nullptr;
    }
    void SetUp() override {
        if (!session) GTEST_SKIP() << "no GNOME session: " << setupError;
        ASSERT_TRUE(session->shellRunning()) << "the Shell ended:\n" << session->shellLog();
        setenv("XAUTHORITY", session->xAuthority.c_str(), 1);
    }

    static std::unique_ptr<Companion> companion() {
        harness::Launch how;
        how.prefix = harness::asUser(session->user, {});
        how.cleanEnv = true;
        return std::make_unique<Companion>(session->envMap(), how);
    }
};

int64_t nextId = 1;

// A program of the session, stopped with its process group when it goes.
struct Program {
    Program(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {})
        : pid(session->spawn(argv, env)) {}
    ~Program() { harness::stopGroup(pid); }
    pid_t pid;
};

json::object ask(Companion& c, json::object req) {
    req["id"] = nextId++;
    return c.ask(req, 20s);
}

bool granted(const json::object& r) { return r.at("granted") == json::value(true); }

// The mean colour of the middle half of a capture reply's picture.
uint32_t middleColor(const json::object& r) { return harness::middleColour(harness::decodeCapture(r)); }

TEST_F(Gnome, FrontOfWaylandAndXwaylandPrograms) {
    auto c = companion();
    // The Shell has no window focused at first; the report falls back to the
    // topmost usable window.
    auto demoProgram = std::make_unique<Program>(
        std::vector<std::string>{"/usr/bin/gtk3-demo"},
        std::map<std::string, std::string>{{"GDK_BACKEND", "wayland"}});
    pid_t demo = demoProgram->pid;
    // Its first report may come before the window names its application.
    json::object r = frontUntil(*c, [&](const json::object& r) {
        return pidIn(r) == demo && r.contains("window") &&
               !r.at("app").at("bundle").as_string().empty();
    });
    ASSERT_EQ(pidIn(r), demo) << json::serialize(r);
    EXPECT_TRUE(granted(r));
    const json::object& app = r.at("app").as_object();
    EXPECT_EQ(app.at("bundle"), json::value("gtk3-demo")) << json::serialize(r);
    EXPECT_EQ(app.at("name"), json::value("GTK+ Demo"));
    EXPECT_EQ(app.at("path"), json::value("/usr/share/applications/gtk3-demo.desktop"));
    EXPECT_FALSE(app.at("icon").as_string().empty());
    const json::object& win = r.at("window").as_object();
    EXPECT_GT(win.at("id").as_int64(), 0);
    EXPECT_FALSE(win.at("title").as_string().empty());
    EXPECT_GE(win.at("w").to_number<double>(), 200);
    EXPECT_GE(win.at("h").to_number<double>(), 120);
    // Its picture: the frame without the shadow around it, at its aspect.
    json::object shot;
    for (int i = 0; i < 100; ++i) {
        shot = ask(*c, {{"cmd", "capture"}, {"window", win.at("id")}, {"edge", 320}});
        if (shot.at("ok") == json::value(true) && harness::near(middleColor(shot), 0xffffff, 40)) break;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(shot.at("ok"), json::value(true)) << shot.at("error");
    double fw = win.at("w").to_number<double>(), fh = win.at("h").to_number<double>();
    EXPECT_EQ(std::max(shot.at("w").as_int64(), shot.at("h").as_int64()), 320);
    EXPECT_NEAR(double(shot.at("w").as_int64()) / double(shot.at("h").as_int64()), fw / fh, 0.02);
    // The demo's light pages fill its middle, never the black of nothing drawn.
    EXPECT_TRUE(harness::near(middleColor(shot), 0xffffff, 40)) << std::hex << middleColor(shot);

    // Alone, so that it is in front whether or not the Shell focused the demo.
    demoProgram.reset();
    Program xtermProgram({"/usr/bin/xterm", "-title", "xterm on Xwayland", "-geometry", "90x30",
                          "-e", "sleep", "600"});
    pid_t xterm = xtermProgram.pid;
    r = frontUntil(*c, [&](const json::object& r) { return titleIn(r) == "xterm on Xwayland"; });
    ASSERT_EQ(pidIn(r), xterm) << json::serialize(r);
    EXPECT_EQ(r.at("app").at("bundle"), json::value("debian-xterm")) << json::serialize(r);
    EXPECT_EQ(r.at("app").at("name"), json::value("XTerm"));
    EXPECT_EQ(r.at("app").at("path"), json::value("/usr/share/applications/debian-xterm.desktop"));
    // Its entry's icon, mini.xterm, has no file of that name: no icon.
    EXPECT_EQ(titleIn(r), "xterm on Xwayland");
    EXPECT_GE(r.at("window").at("w").to_number<double>(), 200);
}

TEST_F(Gnome, ActivationsAndTheHostFallback) {
    auto c = companion();
    TestWin a(session->xDisplay), b(session->xDisplay), host(session->xDisplay);
    ASSERT_NE(a.open("a1", "title=Other w=500 h=400 color=00ff00"), 0u);
    ASSERT_NE(b.open("b", "title=Middle w=500 h=400 color=ff00ff"), 0u);
    ASSERT_NE(a.open("a2", "title=Small w=150 h=100"), 0u);
    ASSERT_NE(host.open("h", "title=Host w=500 h=400 color=0000ff"), 0u);
    a.command("activate a2");
    // Its small window is in front and unusable: its other one is reported
    // (once the Shell lists them; the application may come first).
    json::object r = frontUntil(*c, [&](const json::object& r) {
        return pidIn(r) == a.pid && r.contains("window");
    });
    ASSERT_EQ(titleIn(r), "Other") << json::serialize(r);
    host.command("activate h");
    // The host in front: the report names the application that was active
    // before it (not the topmost other window, b's).
    r = frontUntil(*c, [&](const json::object& r) { return pidIn(r) != host.pid && pidIn(r) != 0; },
                   host.pid);
    EXPECT_EQ(pidIn(r), a.pid) << json::serialize(r);
    EXPECT_EQ(titleIn(r), "Other");
}

TEST_F(Gnome, CaptureOfACoveredWindowShowsItsOwnPixels) {
    auto c = companion();
    TestWin t(session->xDisplay);
    // The red window's number, from a report that names it.
    ASSERT_NE(t.open("red", "title=Red w=640 h=480 color=ff0000"), 0u);
    t.command("activate red");
    json::object r = frontUntil(*c, [&](const json::object& r) { return titleIn(r) == "Red"; });
    ASSERT_EQ(titleIn(r), "Red") << json::serialize(r);
    int64_t redId = r.at("window").at("id").as_int64();
    // Painted before it is covered: a window the Shell has not drawn yet has
    // no pixels of its own to show.
    for (int i = 0; i < 100; ++i) {
        json::object first = ask(*c, {{"cmd", "capture"}, {"window", redId}, {"edge", 320}});
        if (first.at("ok") == json::value(true) && harness::near(middleColor(first), 0xff0000, 24)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A window of the same program over the whole work area, in front.
    t.open("cover", "title=Cover w=1800 h=1000 color=0000ff");  // may map after testwin gives up
    t.command("activate cover");
    r = frontUntil(*c, [&](const json::object& r) { return titleIn(r) == "Cover"; });
    ASSERT_EQ(titleIn(r), "Cover") << json::serialize(r);

    json::object shot = ask(*c, {{"cmd", "capture"}, {"window", redId}, {"edge", 320}});
    ASSERT_EQ(shot.at("ok"), json::value(true)) << shot.at("error");
    EXPECT_EQ(shot.at("w"), json::value(320));
    // The frame: the window and the title bar the Shell draws for it.
    EXPECT_GE(shot.at("h").as_int64(), 240);
    EXPECT_LE(shot.at("h").as_int64(), 280);
    EXPECT_TRUE(harness::near(middleColor(shot), 0xff0000, 24)) << std::hex << middleColor(shot);

    // Closed after it was listed: "gone", never another window's pixels.
    t.command("close red");
    t.command("sync");
    json::object gone;
    for (int i = 0; i < 100; ++i) {
        gone = ask(*c, {{"cmd", "capture"}, {"window", redId}, {"edge", 320}});
        if (gone.at("ok") == json::value(false)) break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(gone.at("ok"), json::value(false));
    EXPECT_EQ(gone.at("error"), json::value("gone"));
}

TEST_F(Gnome, HostileTitlesStayBoundedAndValid) {
    auto c = companion();
    TestWin t(session->xDisplay);
    ASSERT_NE(t.open("big", "w=600 h=400"), 0u);
    t.command("title big " + std::string(1 << 20, 'x'));
    t.command("activate big");
    json::object r = frontUntil(*c, [&](const json::object& r) {
        return pidIn(r) == t.pid && titleIn(r).rfind("xxx", 0) == 0;
    });
    EXPECT_EQ(pidIn(r), t.pid) << json::serialize(r).substr(0, 300);
    EXPECT_LE(titleIn(r).size(), 16u * 1024);
    EXPECT_GE(titleIn(r).size(), 100u);  // the Shell keeps the first 512 characters

    t.command("title big bad\xff\xfe\xc3(title");
    r = frontUntil(*c, [&](const json::object& r) { return titleIn(r).rfind("bad", 0) == 0; });
    EXPECT_EQ(pidIn(r), t.pid);  // the reply parsed: its text is valid UTF-8
    EXPECT_EQ(titleIn(r).rfind("bad", 0), 0u) << titleIn(r);
}

TEST_F(Gnome, OnlyTheCompanionIsAnswered) {
    std::string log = session->home->path + "/busctl.log";
    pid_t p = session->spawn({"/usr/bin/busctl", "--user", "call", "org.companion.Windows",
                              "/org/companion/Windows", "org.companion.Windows", "List"},
                             {}, log);
    int status = 0;
    waitpid(p, &status, 0);
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_NE(readAll(log).find("denied"), std::string::npos) << readAll(log);
    // The companion itself is answered.
    auto c = companion();
    EXPECT_TRUE(granted(frontUntil(*c, granted)));
}

TEST_F(Gnome, AnExtensionThatDoesNotAnswerCostsABoundedWait) {
    auto c = companion();
    ASSERT_TRUE(granted(frontUntil(*c, granted)));
    ::kill(session->shell, SIGSTOP);
    std::this_thread::sleep_for(1200ms);  // past the remembered answer
    json::object r = frontOf(*c);
    json::object shot = ask(*c, {{"cmd", "capture"}, {"window", 1}, {"edge", 100}});
    ::kill(session->shell, SIGCONT);
    EXPECT_FALSE(granted(r)) << json::serialize(r);
    EXPECT_EQ(shot.at("ok"), json::value(false));
    EXPECT_TRUE(granted(frontUntil(*c, granted)));
}

// Windows asked for the moment they appear, while others close: a window the
// Shell has not drawn yet, or one going away, has no picture to give, and
// asking for it must not bring the Shell down.
TEST_F(Gnome, CapturesOfWindowsComingAndGoingLeaveTheShellRunning) {
    auto c = companion();
    TestWin t(session->xDisplay);
    ASSERT_NE(t.open("first", "title=First w=300 h=300"), 0u);
    t.command("activate first");
    json::object r = frontUntil(*c, [&](const json::object& r) { return titleIn(r) == "First"; });
    ASSERT_EQ(titleIn(r), "First") << json::serialize(r);
    // Numbers count up: the next windows take the ones after the newest.
    int64_t newest = r.at("window").at("id").as_int64();
    for (int round = 0; round < 6; ++round) {
        std::string name = "n" + std::to_string(round);
        t.open(name, "w=" + std::to_string(300 + 20 * round) + " h=300 color=00ff00");
        for (int i = 0; i < 30; ++i)
            for (int64_t id = newest + 1; id <= newest + 3; ++id)
                ask(*c, {{"cmd", "capture"}, {"window", id}, {"edge", 100}});
        if (round % 2) t.command("close n" + std::to_string(round - 1));
        r = frontOf(*c);
        if (r.contains("window")) newest = std::max(newest, r.at("window").at("id").as_int64());
    }
    ASSERT_TRUE(session->shellRunning()) << session->shellLog();
    EXPECT_TRUE(granted(frontUntil(*c, granted)));
    std::string log = session->shellLog(std::string::npos);
    EXPECT_EQ(log.find("uncatchable"), std::string::npos) << log;
}

// "front" reads the mirror the extension pushes: while the Shell is stopped
// (and within the time a push counts as a sign of life) it still answers at
// once, with the window last pushed.
TEST_F(Gnome, FrontIsServedFromTheMirrorWithoutAskingTheShell) {
    auto c = companion();
    TestWin t(session->xDisplay);
    ASSERT_NE(t.open("m", "title=Mirrored w=500 h=400"), 0u);
    t.command("activate m");
    json::object r = frontUntil(*c, [&](const json::object& r) {
        return titleIn(r) == "Mirrored" && granted(r);
    });
    ASSERT_EQ(titleIn(r), "Mirrored") << json::serialize(r);
    // A change pushed just now: the retitle.
    t.command("title m Mirrored again");
    r = frontUntil(*c, [&](const json::object& r) { return titleIn(r) == "Mirrored again"; }, {},
                   10s);
    ASSERT_EQ(titleIn(r), "Mirrored again");
    ::kill(session->shell, SIGSTOP);
    auto start = std::chrono::steady_clock::now();
    r = frontOf(*c);
    auto took = std::chrono::steady_clock::now() - start;
    ::kill(session->shell, SIGCONT);
    EXPECT_EQ(titleIn(r), "Mirrored again") << json::serialize(r);
    EXPECT_LT(took, 200ms);
    EXPECT_TRUE(granted(frontUntil(*c, granted)));
}

// A host that keeps asking keeps the Shell pinged between its reports: a
// report after a pause of the host's, long after the last push, finds a
// recent answer and does not wait on a Shell that stopped just then.
TEST_F(Gnome, APollingHostKeepsTheReportFromWaitingOnTheShell) {
    auto c = companion();
    TestWin t(session->xDisplay);
    ASSERT_NE(t.open("p", "title=Polled w=500 h=400"), 0u);
    t.command("activate p");
    json::object r = frontUntil(*c, [&](const json::object& r) {
        return titleIn(r) == "Polled" && granted(r);
    });
    ASSERT_EQ(titleIn(r), "Polled") << json::serialize(r);
    for (int i = 0; i < 30; ++i) {
        frontOf(*c);
        std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(1200ms);  // past the time one answer counts
    ::kill(session->shell, SIGSTOP);
    auto start = std::chrono::steady_clock::now();
    r = frontOf(*c);
    auto took = std::chrono::steady_clock::now() - start;
    ::kill(session->shell, SIGCONT);
    EXPECT_TRUE(granted(r)) << json::serialize(r);
    EXPECT_EQ(titleIn(r), "Polled") << json::serialize(r);
    EXPECT_LT(took, 200ms);
    EXPECT_TRUE(granted(frontUntil(*c, granted)));
}

// A closed window leaves the mirror and never comes back into it, however
// many changes come at once; the last of a flood of changes arrives.
TEST_F(Gnome, AClosedWindowIsNeverReportedAgainAndFloodsSettle) {
    auto c = companion();
    TestWin t(session->xDisplay);
    ASSERT_NE(t.open("stays", "title=Stays w=500 h=400"), 0u);
    ASSERT_NE(t.open("closing", "title=Closing w=500 h=400"), 0u);
    t.command("activate closing");
    json::object r = frontUntil(*c, [&](const json::object& r) { return titleIn(r) == "Closing"; });
    ASSERT_EQ(titleIn(r), "Closing") << json::serialize(r);
    int64_t closing = r.at("window").at("id").as_int64();
    t.command("close closing");
    t.command("activate stays");
    // A flood of retitles of the other window meanwhile.
    for (int i = 0; i < 300; ++i) t.command("title stays flood " + std::to_string(i));  // titled "flood N"
    bool left = false;
    for (int i = 0; i < 100; ++i) {
        r = frontOf(*c);
        bool named = r.contains("window") && r.at("window").at("id").as_int64() == closing;
        if (left) {
            ASSERT_FALSE(named) << "named again after it left: " << json::serialize(r);
        }
        left = left || !named;
        if (left && titleIn(r) == "flood 299") break;
        std::this_thread::sleep_for(30ms);
    }
    EXPECT_TRUE(left);
    EXPECT_EQ(titleIn(r), "flood 299") << json::serialize(r);
    json::object shot = ask(*c, {{"cmd", "capture"}, {"window", closing}, {"edge", 100}});
    EXPECT_EQ(shot.at("error"), json::value("gone")) << json::serialize(shot);
}

// Disabling the extension drops what was mirrored: no window is reported
// from it. Enabled again, it is subscribed to again by itself.
TEST_F(Gnome, DisablingTheExtensionClearsTheMirror) {
    auto c = companion();
    TestWin t(session->xDisplay);
    ASSERT_NE(t.open("d", "title=Before w=500 h=400"), 0u);
    t.command("activate d");
    json::object r = frontUntil(*c, [&](const json::object& r) { return titleIn(r) == "Before"; });
    ASSERT_EQ(titleIn(r), "Before") << json::serialize(r);
    auto extensions = [&](const char* method) {
        pid_t p = session->spawn({"/usr/bin/gdbus", "call", "--session", "-d", "org.gnome.Shell",
                                  "-o", "/org/gnome/Shell", "-m",
                                  std::string("org.gnome.Shell.Extensions.") + method,
                                  "windows@companion"});
        int status = 0;
        waitpid(p, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    ASSERT_TRUE(extensions("DisableExtension"));
    // On its way out the extension may push an empty list before its name
    // goes: the end state is no window and nothing granted.
    r = frontUntil(*c, [](const json::object& r) { return !r.contains("window") && !granted(r); }, {}, 3s);
    EXPECT_FALSE(r.contains("window")) << json::serialize(r);
    EXPECT_FALSE(granted(r));
    // Retitled while nothing pushes: never reported under the old title.
    t.command("title d After");
    t.command("sync");
    r = frontOf(*c);
    EXPECT_FALSE(r.contains("window")) << json::serialize(r);

    ASSERT_TRUE(extensions("EnableExtension"));
    r = frontUntil(*c, [](const json::object& r) { return titleIn(r) == "After" && granted(r); });
    EXPECT_EQ(titleIn(r), "After") << json::serialize(r);
    EXPECT_EQ(c->stderrText(), "");
}

// Last: it restarts the Shell twice.
TEST_F(Gnome, ZAllowInstallsAndEnablesAndANewShellServes) {
    auto c = companion();
    ASSERT_TRUE(granted(frontUntil(*c, granted)));
    TestWin old(session->xDisplay);
    ASSERT_NE(old.open("old", "title=OldShell w=500 h=400"), 0u);
    old.command("activate old");
    ASSERT_EQ(titleIn(frontUntil(*c, [](const json::object& r) { return titleIn(r) == "OldShell"; })),
              "OldShell");
    session->stopShell();
    // The Shell's windows went with it: none is reported from the mirror.
    json::object gone = frontUntil(*c, [](const json::object& r) { return !r.contains("window"); },
                                   {}, 2s);
    EXPECT_FALSE(gone.contains("window")) << json::serialize(gone);
    session->removeExtension();
    session->startShell();
    setenv("XAUTHORITY", session->xAuthority.c_str(), 1);
    // The same companion, a new Shell without the extension.
    json::object r = frontUntil(*c, [](const json::object& r) { return !granted(r); });
    EXPECT_FALSE(granted(r));
    json::object allowed = ask(*c, {{"cmd", "allow"}});
    EXPECT_EQ(allowed.at("granted"), json::value(false)) << json::serialize(allowed);
    EXPECT_TRUE(fs::exists(session->extensionDir() + "/extension.js"));
    EXPECT_EQ(readAll(session->extensionDir() + "/trusted"), std::string(COMPANION_BIN) + "\n");
    EXPECT_NE(session->settingsText().find("windows@companion"), std::string::npos)
        << session->settingsText();

    // The next login loads it: the Shell restarted under the running companion.
    session->stopShell();
    session->startShell();
    setenv("XAUTHORITY", session->xAuthority.c_str(), 1);
    r = frontUntil(*c, granted);
    if (!granted(r)) {
        std::string log = session->home->path + "/info.log";
        pid_t p = session->spawn({"/usr/bin/gdbus", "call", "--session", "-d", "org.gnome.Shell",
                                  "-o", "/org/gnome/Shell", "-m",
                                  "org.gnome.Shell.Extensions.GetExtensionInfo",
                                  "windows@companion"}, {}, log);
        int status = 0;
        waitpid(p, &status, 0);
        FAIL() << readAll(log) << "\n" << session->settingsText() << "\n" << session->shellLog();
    }
    TestWin t(session->xDisplay);
    ASSERT_NE(t.open("late", "title=Late w=500 h=400"), 0u);
    t.command("activate late");
    r = frontUntil(*c, [&](const json::object& r) { return titleIn(r) == "Late"; });
    EXPECT_EQ(pidIn(r), t.pid) << json::serialize(r);
    EXPECT_EQ(titleIn(r), "Late");
    EXPECT_EQ(c->stderrText(), "");
}

}  // namespace
