// The "capture" command end to end: the real companion against a private
// Xvfb with openbox, capturing windows that the test client paints.
#include "tests/harness/companion.hpp"
#include "tests/harness/display.hpp"
#include "tests/harness/picture.hpp"
#include "tests/harness/testwin.hpp"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

namespace json = boost::json;
using harness::Companion;
using harness::TestWin;
using namespace std::chrono_literals;

using harness::Decoded;

// Checks a success reply's shape and decodes its JPEG.
Decoded decode(const json::object& r) {
    // A success reply must have exactly nine keys. Without "jpeg", the remaining checks are
    // skipped and a default Decoded comes back, which is why callers guard their pixel checks on
    // d.w.
    EXPECT_EQ(r.size(), 9u) << json::serialize(r);
    EXPECT_EQ(r.at("ok"), json::value(true)) << json::serialize(r);
    if (!r.contains("jpeg")) return {};
    for (const char* k : {"contentMs", "shotMs", "encodeMs"}) EXPECT_GE(r.at(k).to_number<double>(), 0.0);
    // A string that fails to decode becomes empty, so the next expectation reports it as not
    // Base64.
    std::string jpeg = harness::unbase64(r.at("jpeg").as_string()).value_or("");
    EXPECT_FALSE(jpeg.empty()) << "not Base64";
    // The reported "bytes" must equal the decoded JPEG's length, not the Base64 text's length.
    EXPECT_EQ(int64_t(jpeg.size()), r.at("bytes").as_int64());
    Decoded d = harness::decodeJpeg(jpeg);
    if (d.rgb.empty()) ADD_FAILURE() << "not a JPEG";
    EXPECT_EQ(d.w, r.at("w").as_int64());
    EXPECT_EQ(d.h, r.at("h").as_int64());
    return d;
}

// A reply for a failure message: all but the picture.
std::string shown(json::object reply) {
    // The reply is taken by value, so dropping the picture shortens the message without touching
    // the caller's object.
    reply.erase("jpeg");
    return json::serialize(reply);
}

// Every pixel of the rectangle within `tolerance` of `rgb`.
void expectArea(const Decoded& d, int x0, int y0, int x1, int y1, uint32_t rgb, int tolerance = 8) {
    int bad = 0;
    // bad++ runs only for mismatching pixels, so the first three are reported one by one while bad
    // still counts every mismatch for the final check.
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (!harness::near(d.at(x, y), rgb, tolerance) && bad++ < 3)
                ADD_FAILURE() << std::hex << "at " << std::dec << x << "," << y << ": " << std::hex
                              << d.at(x, y) << " not " << rgb;
    EXPECT_EQ(bad, 0);
}

json::object capture(Companion& c, uint32_t window, double edge = 768, double quality = 0.7) {
    // The counter is static, so it is shared by every test in the process and each request gets a
    // fresh id.
    static int64_t next = 1;
    return c.ask({{"cmd", "capture"}, {"id", next++}, {"window", window}, {"edge", edge},
                  {"quality", quality}},
                 20s);
}

void expectFailure(const json::object& r, const std::string& error) {
    // A failure reply has exactly three keys, two of them "ok" and "error", and the error text
    // must match verbatim.
    EXPECT_EQ(r.size(), 3u) << json::serialize(r);
    EXPECT_EQ(r.at("ok"), json::value(false)) << json::serialize(r);
    EXPECT_EQ(r.at("error"), json::value(error)) << json::serialize(r);
}

struct Capture : ::testing::Test {
    harness::Display display;
    // Members initialise in declaration order, so display exists before win and companion are
    // given its name.
    TestWin win{display.name};
    Companion companion{{{"DISPLAY", display.name}}};

    // Every fixture test also checks a clean shutdown: closing the companion's input must end it
    // with status 0 and nothing on stderr.
    void TearDown() override {
        companion.closeInput();
        EXPECT_EQ(companion.wait(), 0);
        EXPECT_EQ(companion.stderrText(), "");
    }
};

TEST_F(Capture, JpegHasTheReportedSizeAndThePaintedColours) {
    uint32_t halves = win.open("halves", "w=640 h=400 color=2060a0 pattern=halves");
    ASSERT_TRUE(halves);
    // 640x400 at edge 320 halves both sides to 320x200, which puts the seam between the halves at
    // column 160.
    json::object reply = capture(companion, halves, 320);
    Decoded d = decode(reply);
    ASSERT_EQ(d.w, 320) << shown(reply);
    ASSERT_EQ(d.h, 200) << shown(reply);
    // The areas stop 4 pixels short of the borders and of the seam at 160, so JPEG blending across
    // the seam is not counted. The right half's expected colour is the bitwise complement of
    // 2060a0.
    expectArea(d, 4, 4, 156, 196, 0x2060a0);
    expectArea(d, 164, 4, 316, 196, 0xdf9f5f);

    uint32_t big = win.open("big", "w=1600 h=900 color=c03010");
    ASSERT_TRUE(big);
    // With the default edge of 768, the longer side 1600 becomes 768 and 900 * 768 / 1600 = 432.
    d = decode(capture(companion, big));
    EXPECT_EQ(d.w, 768);
    EXPECT_EQ(d.h, 432);
    if (d.w == 768) expectArea(d, 0, 0, 768, 432, 0xc03010);

    // Never more than the window's own pixels.
    uint32_t small = win.open("small", "w=300 h=200 color=10c040");
    ASSERT_TRUE(small);
    // An edge of 2000 exceeds both sides, yet the size stays 300x200.
    d = decode(capture(companion, small, 2000));
    EXPECT_EQ(d.w, 300);
    EXPECT_EQ(d.h, 200);
    if (d.w == 300) expectArea(d, 0, 0, 300, 200, 0x10c040);
}

TEST_F(Capture, CoveredWindowCapturesItsOwnContent) {
    uint32_t under = win.open("under", "w=600 h=400 color=ff0000");
    decode(capture(companion, under));  // redirected from now on
    uint32_t cover = win.open("cover", "w=1900 h=1100 color=00ff00");
    ASSERT_TRUE(under && cover);
    // cover is 1900x1100, so once raised it lies over the whole of under.
    win.command("raise cover");
    Decoded d = decode(capture(companion, under, 600));
    if (d.w == 600) expectArea(d, 0, 0, 600, 400, 0xff0000);
    d = decode(capture(companion, cover, 1900));
    if (d.w == 1900) expectArea(d, 0, 0, 1900, 1100, 0x00ff00);

    // Covered before its first capture, by an application that no longer
    // repaints: the server kept its pixels.
    uint32_t late = win.open("late", "w=500 h=300 color=0000ff");
    win.command("activate cover");
    win.command("sync");
    // sync comes before freeze, so the activation is done before the client stops painting; any
    // blue captured afterwards must come from pixels the server kept.
    win.command("freeze");
    d = decode(capture(companion, late, 500));
    if (d.w == 500) expectArea(d, 0, 0, 500, 300, 0x0000ff);
    win.command("thaw");
}

TEST_F(Capture, NumbersNotOnScreenAreGone) {
    uint32_t shown = win.open("shown", "w=200 h=100");
    uint32_t hidden = win.open("hidden", "w=200 h=100");
    uint32_t closed = win.open("closed", "w=200 h=100");
    ASSERT_TRUE(shown && hidden && closed);
    win.command("unmap hidden");
    win.command("close closed");
    // Each of these numbers must answer "gone": the unmapped and the closed windows, 0, 1, 2^32-1,
    // 2^32, -1, shown plus 2^32 (which would name shown if cut to 32 bits), and the string "1".
    for (json::value number : {json::value(hidden), json::value(closed), json::value(0),
                               json::value(1), json::value(4294967295u),
                               json::value(4294967296ll), json::value(-1),
                               json::value(shown + 4294967296ll), json::value("1")}) {
        auto r = companion.ask({{"cmd", "capture"}, {"id", "g"}, {"window", number}}, 20s);
        expectFailure(r, "gone");
    }
    decode(capture(companion, shown));
}

TEST_F(Capture, WindowDestroyedWhileTwentyCapturesAreInFlight) {
    uint32_t doomed = win.open("doomed", "w=1600 h=1000 color=336699");
    uint32_t other = win.open("other", "w=300 h=200 color=996633");
    ASSERT_TRUE(doomed && other);
    // All twenty requests are sent before the close, so their replies can land on either side of
    // it.
    for (int i = 0; i < 20; ++i)
        companion.send({{"cmd", "capture"}, {"id", i}, {"window", doomed}});
    win.command("close doomed");
    std::set<int64_t> ids;
    for (int i = 0; i < 20; ++i) {
        auto r = companion.next(20s);
        ASSERT_TRUE(r) << i;
        ids.insert(r->at("id").as_int64());
        if (r->at("ok") == json::value(true)) {
            decode(*r);
        } else {
            EXPECT_EQ(r->size(), 3u);
            EXPECT_TRUE(r->at("error").is_string());
        }
    }
    // Twenty distinct ids, followed by 300 ms without output, show there is exactly one reply per
    // request.
    EXPECT_EQ(ids.size(), 20u);
    EXPECT_TRUE(companion.silentFor(300ms));
    // The number stays gone afterwards, and capturing another window still works.
    expectFailure(capture(companion, doomed), "gone");
    decode(capture(companion, other));
}

TEST_F(Capture, EveryQualityGivesAJpeg) {
    uint32_t w = win.open("q", "w=400 h=300 color=808080 pattern=halves");
    ASSERT_TRUE(w);
    // 0, 1 and out-of-range values such as 7 and -2 must all produce a picture; 400 is under the
    // default edge 768, so the width stays 400.
    for (double q : {0.0, 1.0, 7.0, -2.0}) {
        Decoded d = decode(capture(companion, w, 768, q));
        EXPECT_EQ(d.w, 400) << q;
    }
}

TEST_F(Capture, ConcurrentCapturesOfDifferentWindowsEachGetTheirOwnReply) {
    std::map<std::string, uint32_t> colour;
    std::map<std::string, uint32_t> windows;
    for (int i = 0; i < 20; ++i) {
        std::string name = "w" + std::to_string(i);
        // i % 8 steps each channel by 0x10 and i / 8 adds 0x40 to red, so the colours differ: for
        // example, i = 9 gives 0x501010 and i = 19 gives 0xb03030.
        uint32_t rgb = uint32_t(0x101010 * (i % 8) + 0x400000 * (i / 8)) & 0xffffff;
        char hex[8];
        snprintf(hex, sizeof hex, "%06x", rgb);
        windows[name] = win.open(name, "w=240 h=160 color=" + std::string(hex));
        ASSERT_TRUE(windows[name]);
        colour[name] = rgb;
    }
    for (auto& [name, id] : windows)
        companion.send({{"cmd", "capture"}, {"id", name}, {"window", id}, {"edge", 120}});
    // The front request is queued behind the twenty captures. The replies may come in any order,
    // so the loop reads 21 and matches them by id.
    companion.send({{"cmd", "front"}, {"id", "front"}});
    std::set<std::string> seen;
    for (int i = 0; i < 21; ++i) {
        auto r = companion.next(20s);
        ASSERT_TRUE(r) << i;
        std::string id(r->at("id").as_string());
        EXPECT_TRUE(seen.insert(id).second) << id;
        if (id == "front") continue;
        Decoded d = decode(*r);
        EXPECT_EQ(d.w, 120);
        if (d.w == 120) expectArea(d, 0, 0, 120, 80, colour[id]);
    }
    EXPECT_EQ(seen.size(), 21u);
}

TEST_F(Capture, ThinLinesDownscaledComeOutGrey) {
    uint32_t w = win.open("lines", "w=1000 h=400 pattern=lines");
    ASSERT_TRUE(w);
    // 1000x400 at edge 400 gives 400x160.
    Decoded d = decode(capture(companion, w, 400));  // 2.5x
    ASSERT_EQ(d.w, 400);
    ASSERT_EQ(d.h, 160);
    int outside = 0;
    for (int y = 0; y < d.h; ++y)
        for (int x = 0; x < d.w; ++x) {
            // Only the green channel is tested, and every pixel must fall in the band from 90 to
            // 165.
            int v = int(d.at(x, y) >> 8 & 0xff);
            if (v < 90 || v > 165) ++outside;
        }
    EXPECT_EQ(outside, 0);
}

// Strong downscales: nothing may shift by a pixel, and odd sizes may not
// darken the last row or column.
TEST_F(Capture, StrongDownscalesKeepEdgesInPlace) {
    uint32_t halves = win.open("halves", "w=1280 h=800 color=2060a0 pattern=halves");
    ASSERT_TRUE(halves);
    // 1280x800 at edge 320 gives 320x200. Quality 1.0 keeps JPEG loss from blurring the edge.
    Decoded d = decode(capture(companion, halves, 320, 1.0));  // 4:1, the edge at 160
    ASSERT_EQ(d.w, 320);
    ASSERT_EQ(d.h, 200);
    // Luma, which the decoder's chroma upsampling leaves alone, on both sides
    // of the edge: a shift of one source pixel moves it by a quarter.
    auto luma = [](uint32_t rgb) {
        // These are the Rec. 601 luma weights.
        return 0.299 * (rgb >> 16 & 0xff) + 0.587 * (rgb >> 8 & 0xff) + 0.114 * (rgb & 0xff);
    };
    // Columns 159 and 160 sit just either side of the edge, checked every seventh row.
    for (int y = 0; y < 200; y += 7) {
        EXPECT_NEAR(luma(d.at(159, y)), luma(0x2060a0), 4) << y;
        EXPECT_NEAR(luma(d.at(160, y)), luma(0xdf9f5f), 4) << y;
    }
    // Wider margins here than at the seam allow for the chroma blur near the edge.
    expectArea(d, 0, 0, 150, 200, 0x2060a0);
    expectArea(d, 170, 0, 320, 200, 0xdf9f5f);

    uint32_t odd = win.open("odd", "w=1001 h=601 color=c0a040");
    ASSERT_TRUE(odd);
    // 1001x601 at edge 250: 601 * 250 / 1001 is about 150.1, giving 150 rows. The tighter
    // tolerance of 6 would catch a darkened last row or column.
    d = decode(capture(companion, odd, 250, 1.0));
    ASSERT_EQ(d.w, 250);
    ASSERT_EQ(d.h, 150);
    expectArea(d, 0, 0, 250, 150, 0xc0a040, 6);
}

// Without a window manager every window is a top-level one, redirected with
// all the others when the companion connected and once more by its first
// capture: covered parts are its own on the first capture and on later ones.
TEST(CaptureWithoutWindowManager, TopLevelWindowsAreCapturedCovered) {
    harness::Display display(false);
    Companion companion({{"DISPLAY", display.name}});
    // This reply shows the companion has connected before any test window exists.
    companion.ask({{"cmd", "front"}, {"id", 0}});  // connected
    TestWin win(display.name);
    uint32_t under = win.open("under", "w=400 h=300 x=0 y=0 color=3050d0");
    uint32_t over = win.open("over", "w=300 h=200 x=100 y=100 color=d05030");
    ASSERT_TRUE(under && over);
    // With the client frozen, only the server's kept pixels can supply the covered part of under.
    win.command("freeze");
    for (int round = 0; round < 2; ++round) {  // the second finds it listed
        Decoded d = decode(capture(companion, under, 400, 1.0));
        if (d.w == 400) expectArea(d, 0, 0, 400, 300, 0x3050d0);
    }
    // over was mapped last, at 100,100, on top of under; it must still come back as its own
    // colour.
    Decoded d = decode(capture(companion, over, 300, 1.0));
    if (d.w == 300) expectArea(d, 0, 0, 300, 200, 0xd05030);
    companion.closeInput();
    EXPECT_EQ(companion.wait(), 0);
    EXPECT_EQ(companion.stderrText(), "");
}

TEST(CaptureWithoutDisplay, AnswersWithTheConnectionError) {
    // One case has DISPLAY empty and one names a display, each with the exact error text expected.
    for (auto [display, error] :
         {std::pair<std::string, std::string>{"", "cannot open display: DISPLAY is not set"},
          {":917", "cannot open display \":917\": connection failed"}}) {
        Companion c({{"DISPLAY", display}});
        expectFailure(capture(c, 1), error);
        // Still before the window test: a number no window can carry.
        expectFailure(c.ask({{"cmd", "capture"}, {"id", 2}, {"window", -5}}), error);
        // Even after failing to connect, the companion must exit with status 0 and an empty
        // stderr.
        c.closeInput();
        EXPECT_EQ(c.wait(), 0);
        EXPECT_EQ(c.stderrText(), "");
    }
}

}  // namespace
