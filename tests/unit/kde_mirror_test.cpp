// The KDE backend's pure parts: the script's reports read as untrusted
// input, the mirror's window numbers, the bounded pipe reader, the
// authorising desktop entry and where a loaded script's object lies.
#include "platform/kde/backend.hpp"
#include "platform/kde/mirror.hpp"
#include "platform/kde/pipe_read.hpp"
#include "platform/kde/report.hpp"
#include "platform/kde/script_object.hpp"
#include "tests/unit/scratch.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using namespace platform::kde;
using namespace std::chrono_literals;

// JSON for one window. stack sets its place in the stacking order, and the other fields are fixed:
// pid 42, geometry 1,2 30×40, normal, layer 2. extra goes before the closing brace, so it must
// start with a comma.
std::string window(const std::string& id, int stack, const std::string& extra = "") {
    return R"({"id":")" + id + R"(","stack":)" + std::to_string(stack) +
           R"(,"pid":42,"caption":"T","x":1,"y":2,"width":30,"height":40,"normal":true,"layer":2)" +
           extra + "}";
}

// Joins the window objects into the report's array and names the active id, empty by default.
std::string report(const std::vector<std::string>& windows, const std::string& active = "") {
    std::string list;
    for (const auto& w : windows) list += (list.empty() ? "" : ",") + w;
    return R"({"active":")" + active + R"(","windows":[)" + list + "]}";
}

TEST(KdeReport, ReadsWindowsInStackingOrder) {
    // The windows are listed out of order. They are read back sorted by stack, lowest first, so
    // {a} (stack 1) comes before {b} (stack 3). Its normal kind in KWin layer 2 maps to layer 0.
    auto r = parseReport(report({window("{b}", 3), window("{a}", 1)}, "{b}"));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->windows.size(), 2u);
    EXPECT_EQ(r->windows[0].id, "{a}");
    EXPECT_EQ(r->windows[1].id, "{b}");
    EXPECT_EQ(r->active, "{b}");
    EXPECT_EQ(r->windows[0].pid, 42);
    EXPECT_EQ(*r->windows[0].width, 30);
    EXPECT_EQ(layerOf(r->windows[0]), 0);
}

TEST(KdeReport, RefusesWhatIsNotAReport) {
    // Refused: empty or unclosed text, a top-level array, windows not an array, a non-object item,
    // a non-string, empty or 65-character id, a report cut at 40 bytes, and deep nesting.
    for (std::string bad : {
             std::string(""), std::string("{"), std::string("[]"), std::string("{\"windows\":{}}"),
             std::string("{\"windows\":[1]}"), std::string("{\"windows\":[{\"id\":7}]}"),
             std::string("{\"windows\":[{\"id\":\"\"}]}"),
             std::string("{\"windows\":[{\"id\":\"") + std::string(65, 'x') + "\"}]}",
             report({window("{a}", 1)}).substr(0, 40),  // truncated
             std::string("{\"windows\":[[[[[[[[[[[[[[]]]]]]]]]]]]]]}"),
         })
        EXPECT_FALSE(parseReport(bad)) << bad;
    // A padding field makes the text longer than kMaxReportBytes, so the whole report is refused.
    std::string huge = report({window("{a}", 1, ",\"pad\":\"" + std::string(kMaxReportBytes, 'p') + "\"")});
    EXPECT_FALSE(parseReport(huge));
    std::vector<std::string> many;
    // Builds kMaxReportWindows + 1 windows, one past the limit, which refuses the report.
    for (size_t i = 0; i <= kMaxReportWindows; ++i) many.push_back(R"({"id":"w)" + std::to_string(i) + "\"}");
    EXPECT_FALSE(parseReport(report(many)));
}

TEST(KdeReport, FieldsOfTheWrongKindAreAbsent) {
    // Fields of the wrong kind fall back one by one instead of refusing the report. The third
    // object repeats {a}, and the first {a} is kept because pid stays 0 rather than 9.
    auto r = parseReport(report({R"({"id":"{a}","pid":-5,"caption":7,"x":"1","y":2,"width":3,)"
                                 R"("height":4,"opacity":9,"minimized":"yes","layer":1e300})",
                                 R"({"id":"{b}","pid":1.5,"width":-1,"x":0,"y":0,"height":1})",
                                 R"({"id":"{a}","pid":9})"}));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->windows.size(), 2u);  // the duplicate id is dropped
    const ReportedWindow& a = r->windows[0];
    // Fallbacks seen here: −5 gives pid 0, a numeric caption gives "", opacity 9 gives 1.0, "yes"
    // is not a boolean, and 1e300 gives layer −1. In {b}, pid 1.5 gives 0 and width −1 is absent.
    EXPECT_EQ(a.pid, 0);
    EXPECT_EQ(a.caption, "");
    EXPECT_FALSE(a.x);  // one coordinate of the wrong kind: no geometry
    EXPECT_EQ(a.opacity, 1.0);
    EXPECT_FALSE(a.minimized);
    EXPECT_EQ(a.kwinLayer, -1);
    EXPECT_EQ(r->windows[1].pid, 0);
    EXPECT_FALSE(r->windows[1].width);
}

TEST(KdeReport, CaptureFieldsAreReadAndAbsentMeansNone) {
    // excludeFromCapture counts only as boolean true. x11Window must be a whole number within 32
    // bits, so −1, 1.5, 4294967296 and a missing field all give 0.
    auto r = parseReport(report({window("{a}", 0, R"(,"excludeFromCapture":true,"x11Window":4194311)"),
                                 window("{b}", 1, R"(,"excludeFromCapture":"yes","x11Window":-1)"),
                                 window("{c}", 2, R"(,"x11Window":1.5)"),
                                 window("{d}", 3, R"(,"x11Window":4294967296)"), window("{e}", 4)}));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->windows[0].excludedFromCapture);
    EXPECT_EQ(r->windows[0].x11Window, 4194311u);
    for (size_t i = 1; i < 5; ++i) {
        EXPECT_FALSE(r->windows[i].excludedFromCapture) << i;
        EXPECT_EQ(r->windows[i].x11Window, 0u) << i;
    }
}

TEST(KdeReport, LongTextIsCutAtACharacterBoundary) {
    std::string caption;
    while (caption.size() < kMaxTextBytes + 10) caption += "\xC3\xA9";  // é
    // Each é is two bytes. An even length at or under the cap shows no character was split in
    // half.
    auto r = parseReport(report({R"({"id":"{a}","caption":")" + caption + "\"}"}));
    ASSERT_TRUE(r);
    const std::string& got = r->windows[0].caption;
    EXPECT_LE(got.size(), kMaxTextBytes);
    EXPECT_EQ(got.size() % 2, 0u);
}

TEST(KdeReport, LayersOfKWinsKinds) {
    // A normal window maps to layer 0 in KWin layer 2 and in 6. Layer 3 (dock) does not. With the
    // layer unknown (−1), keepAbove decides, and a splash is above 0 even in layer 2.
    ReportedWindow w;
    w.normal = true;
    w.kwinLayer = 2;
    EXPECT_EQ(layerOf(w), 0);
    w.kwinLayer = 6;  // full screen, active
    EXPECT_EQ(layerOf(w), 0);
    w.kwinLayer = 3;  // dock
    EXPECT_NE(layerOf(w), 0);
    w.kwinLayer = -1;  // unknown: from the kind
    w.keepAbove = true;
    EXPECT_NE(layerOf(w), 0);
    ReportedWindow splash;
    splash.splash = true;
    splash.kwinLayer = 2;
    EXPECT_NE(layerOf(splash), 0);
}

TEST(KdeMirror, NumbersLastForTheWindowsLifeAndAreNeverReused) {
    // With no earlier mirror, each id gets a fresh number. The stack order is reversed so the
    // frontmost window comes first, and the active id is resolved to its entry.
    MirrorRef first = applyReport(nullptr, *parseReport(report({window("{a}", 0), window("{b}", 1)}, "{a}")));
    ASSERT_EQ(first->windows.size(), 2u);
    EXPECT_EQ(first->windows[0].w.id, "{b}");  // frontmost first
    ASSERT_TRUE(first->active);
    EXPECT_EQ(first->active->w.id, "{a}");
    uint32_t a = first->numbers.at("{a}"), b = first->numbers.at("{b}");
    EXPECT_NE(a, b);

    // {b} keeps its number and {c} gets a new one that is not {a}'s. Nothing looks up the vanished
    // number, and an empty active id leaves none active.
    MirrorRef second = applyReport(first.get(), *parseReport(report({window("{b}", 0), window("{c}", 1)})));
    EXPECT_EQ(second->numbers.at("{b}"), b);
    uint32_t c = second->numbers.at("{c}");
    EXPECT_NE(c, a);
    EXPECT_FALSE(second->active);
    EXPECT_FALSE(second->find(a));

    // "{a}" again (an id KWin reused, or a restart): a new number.
    MirrorRef third = applyReport(second.get(), *parseReport(report({window("{a}", 0)})));
    // A returning id gets a number unlike both its old one and any number still in use.
    EXPECT_NE(third->numbers.at("{a}"), a);
    EXPECT_NE(third->numbers.at("{a}"), c);
}

TEST(KdeMirror, OnScreenNeedsASizeTheCurrentDesktopAndNoMinimising) {
    // The baseline window from a report is on screen. Each change below breaks one condition, and
    // the line after it undoes that change.
    ReportedWindow w = parseReport(report({window("{a}", 0)}))->windows[0];
    EXPECT_TRUE(onScreen(w));
    w.minimized = true;
    EXPECT_FALSE(onScreen(w));
    w.minimized = false;
    w.onCurrentDesktop = false;
    EXPECT_FALSE(onScreen(w));
    w.onCurrentDesktop = true;
    w.width.reset();
    EXPECT_FALSE(onScreen(w));
}

// Introspection as KWin's Qt answers it: Plasma 6 lists scripts under
// /Scripting, 5.27 at the root beside KWin's other objects.
TEST(KdeScriptObject, IsFoundWhereKWinListsIt) {
    // Plasma 6's /Scripting listing: script nodes sit beside an interface element that is not a
    // node.
    const std::string plasma6 = R"(<!DOCTYPE node PUBLIC "-//freedesktop//DTD D-BUS Object Introspection 1.0//EN")"
                                "\n<node>\n  <interface name=\"org.kde.kwin.Scripting\"/>\n"
                                "  <node name=\"Script3\"/>\n  <node name=\"Script12\"/>\n</node>\n";
    const std::string plasma5Root = "<node>\n  <node name=\"12\"/>\n  <node name=\"KWin\"/>\n"
                                    "  <node name=\"Scripting\"/>\n</node>\n";
    EXPECT_EQ(childNodes(plasma6), (std::vector<std::string>{"Script3", "Script12"}));
    // /Scripting/Script<N> is preferred when listed, then /<N> at the root; otherwise there is no
    // object. A negative number is refused even when both listings show it.
    EXPECT_EQ(scriptObject(12, childNodes(plasma6), childNodes(plasma5Root)), "/Scripting/Script12");
    EXPECT_EQ(scriptObject(12, {}, childNodes(plasma5Root)), "/12");
    EXPECT_EQ(scriptObject(3, {}, childNodes(plasma5Root)), std::nullopt);
    EXPECT_EQ(scriptObject(1, childNodes(plasma6), childNodes(plasma5Root)), std::nullopt);
    EXPECT_EQ(scriptObject(-1, {"Script-1"}, {"-1"}), std::nullopt);
    // A node that names itself by its absolute path is not a child; text cut
    // short mid-name yields no name.
    EXPECT_EQ(childNodes("<node name=\"/Scripting\"><node name=\"Script1\"/><node name=\"Scr"),
              (std::vector<std::string>{"Script1"}));
    // Empty text has no child nodes.
    EXPECT_TRUE(childNodes("").empty());
}

// Owns both ends of a pipe and closes whichever is still open. closeWriter sets the end to −1 so
// the destructor does not close it twice.
struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe(fds), 0); }
    ~Pipe() {
        for (int fd : fds)
            if (fd >= 0) close(fd);
    }
    void closeWriter() {
        close(fds[1]);
        fds[1] = -1;
    }
};

TEST(KdePipeRead, ReadsExactlyTheAnnouncedSize) {
    Pipe p;
    std::string sent(1000, 'x');
    sent += "MORE";
    // All 1004 bytes are written before the read starts, so the pipe already holds more than is
    // asked for.
    ASSERT_EQ(write(p.fds[1], sent.data(), sent.size()), ssize_t(sent.size()));
    std::vector<uint8_t> into(1000);
    // An empty string means success; otherwise readExactly returns the error text.
    EXPECT_EQ(readExactly(p.fds[0], into.data(), into.size(), 1000ms), "");
    char rest[8] = {};
    // Exactly four bytes, "MORE", are still in the pipe.
    EXPECT_EQ(read(p.fds[0], rest, sizeof rest), 4);  // what lies past is left alone
}

TEST(KdePipeRead, FewerBytesThanAnnouncedIsAnError) {
    Pipe p;
    // Sends 300 bytes, pauses, sends 300 more and closes. The first part alone must not end the
    // read, and the close after 600 of 1000 bytes is an early end.
    std::thread writer([&] {
        std::string part(300, 'y');
        (void)!write(p.fds[1], part.data(), part.size());
        std::this_thread::sleep_for(20ms);
        (void)!write(p.fds[1], part.data(), part.size());
        p.closeWriter();
    });
    std::vector<uint8_t> into(1000);
    // A five-second limit is far beyond the writer's run, so the close, not the timeout, ends the
    // read.
    std::string error = readExactly(p.fds[0], into.data(), into.size(), 5000ms);
    writer.join();
    EXPECT_EQ(error, "KWin sent fewer bytes than it announced");
}

TEST(KdePipeRead, AWriterThatStallsIsGivenUpOn) {
    Pipe p;
    // Only 3 of 10 bytes arrive and the writer stays open, so after 50 ms the timeout message is
    // returned.
    ASSERT_EQ(write(p.fds[1], "abc", 3), 3);
    std::vector<uint8_t> into(10);
    EXPECT_EQ(readExactly(p.fds[0], into.data(), into.size(), 50ms),
              "KWin did not send the picture in time");
}

TEST(KdeEntry, AuthorisesThePathItIsGiven) {
    // An absolute path yields entry text with the Exec line, NoDisplay and the restricted
    // screenshot interface, each on its own line.
    auto plain = authorisingEntry("/usr/libexec/companion/companion");
    ASSERT_TRUE(plain);
    EXPECT_NE(plain->find("\nExec=/usr/libexec/companion/companion\n"), std::string::npos);
    EXPECT_NE(plain->find("\nNoDisplay=true\n"), std::string::npos);
    EXPECT_NE(plain->find("\nX-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2\n"),
              std::string::npos);
    auto spaced = authorisingEntry("/opt/my app/$x\"/companion");
    ASSERT_TRUE(spaced);
    // In the file the Exec value is quoted, and $ and " carry a backslash that is itself doubled:
    // \\$ and \\" read back as $ and " after both unescaping levels.
    EXPECT_NE(spaced->find("\nExec=\"/opt/my app/\\\\$x\\\\\"/companion\"\n"), std::string::npos)
        << *spaced;
    // A relative path or one containing a newline yields no entry.
    EXPECT_FALSE(authorisingEntry("relative/companion"));
    EXPECT_FALSE(authorisingEntry("/bad\npath"));
}

TEST(KdeEntry, IsWrittenOnceAndRewrittenForAnotherExecutable) {
    unit::ScratchDir dir("kde-entry");
    ASSERT_FALSE(dir.path.empty());
    std::string apps = dir.path.string() + "/share/applications";
    // Writes companion.desktop under the given directory, creating it; the file text equals
    // authorisingEntry's for that executable.
    ASSERT_TRUE(writeAuthorisingEntry(apps, "/a/companion"));
    auto read = [&] {
        std::ifstream in(apps + "/companion.desktop");
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(read(), *authorisingEntry("/a/companion"));
    // A different executable replaces the file's contents.
    ASSERT_TRUE(writeAuthorisingEntry(apps, "/b/companion"));
    EXPECT_EQ(read(), *authorisingEntry("/b/companion"));
}

}  // namespace
