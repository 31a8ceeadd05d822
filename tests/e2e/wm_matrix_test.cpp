// The X11 backend under several real window managers: the same scenarios
// (front and capture of one window, a covered window, the host fallback)
// under openbox, xfwm4 with its compositor, i3 and openbox beside picom;
// a client-side-decorated GTK window on xfwm4; icons from SVG and XPM
// entries and from WM_HINTS pixmaps.
#include "tests/harness/companion.hpp"
#include "tests/harness/display.hpp"
#include "tests/harness/front.hpp"
#include "tests/harness/picture.hpp"
#include "tests/harness/testwin.hpp"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace json = boost::json;
namespace fs = std::filesystem;
using harness::Companion;
using harness::pidIn;
using harness::iconIn;
using harness::TestWin;
using harness::Wm;
using namespace std::chrono_literals;

// One X connection of the test's own, for what the window manager did.
struct X {
    // Only the root of the first screen is kept, and every root property read below uses it.
    explicit X(const std::string& display) : c(xcb_connect(display.c_str(), nullptr)) {
        root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    }
    ~X() { xcb_disconnect(c); }
    xcb_atom_t atom(const char* name) {
        // With only_if_exists set to 0, a missing atom is created; a failed reply gives 0.
        auto* a = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
        xcb_atom_t v = a ? a->atom : 0;
        free(a);
        return v;
    }
    // Asks for up to 64 32-bit units of any type. A property that is missing or not of format 32
    // gives an empty vector, and the byte length is divided by 4 to count words.
    std::vector<uint32_t> words(xcb_window_t w, const char* name) {
        std::vector<uint32_t> out;
        auto* p = xcb_get_property_reply(c, xcb_get_property(c, 0, w, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 64), nullptr);
        if (p && p->format == 32) {
            auto* v = static_cast<uint32_t*>(xcb_get_property_value(p));
            out.assign(v, v + xcb_get_property_value_length(p) / 4);
        }
        free(p);
        return out;
    }
    // The first word of the root's _NET_ACTIVE_WINDOW; 0 when it is not set.
    uint32_t active() {
        auto w = words(root, "_NET_ACTIVE_WINDOW");
        return w.empty() ? 0 : w[0];
    }
    // 250 polls 20 ms apart, so it waits about 5 s for the window manager to activate the window.
    bool waitActive(uint32_t window) {
        for (int i = 0; i < 250; ++i) {
            if (active() == window) return true;
            usleep(20000);
        }
        return false;
    }
    // The geometry of the window itself, not of any frame around it; a failed reply gives 0 x 0.
    std::pair<int, int> size(xcb_window_t w) {
        auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
        std::pair<int, int> s = g ? std::pair<int, int>{g->width, g->height} : std::pair<int, int>{0, 0};
        free(g);
        return s;
    }
    xcb_connection_t* c;
    xcb_window_t root;
};

// Asks until `pid` is reported with a window.
json::object frontWithWindow(Companion& c, int64_t pid) {
    // Both checks are needed: a report can name the pid without carrying a window.
    return harness::frontUntil(c, [&](const json::object& r) { return pidIn(r) == pid && r.contains("window"); });
}

// The static counter gives each capture in the process its own id, starting at 1, so ask can match
// the reply. The default edge of 4096 is above the 1920 x 1200 screen. A reply without jpeg fails
// the test but is still handed to decodeCapture.
harness::Decoded capture(Companion& c, uint32_t window, double edge = 4096) {
    static int64_t next = 1;
    auto r = c.ask({{"cmd", "capture"}, {"id", next++}, {"window", window}, {"edge", edge}}, 20s);
    if (!r.contains("jpeg")) ADD_FAILURE() << json::serialize(r);
    return harness::decodeCapture(r);
}

// Opaque somewhere and not one flat colour.
bool drawn(const platform::RgbaImage& img) {
    // A pixel counts as opaque when its alpha is above 128. The image counts as varied when any
    // byte differs from the same byte of the first pixel, so an image of one flat colour or one
    // with no opaque pixel gives false.
    bool opaque = false, varied = false;
    // The bound i + 4 <= size leaves out a trailing partial pixel.
    for (size_t i = 0; i + 4 <= img.rgba.size(); i += 4) {
        opaque = opaque || img.rgba[i + 3] > 128;
        for (int k = 0; k < 4; ++k) varied = varied || img.rgba[i + size_t(k)] != img.rgba[size_t(k)];
    }
    return opaque && varied;
}

// A 400 x 300 window of a child process, given its properties by `dress`
// before it is mapped (and focused, for a display without a window manager).
struct Child {
    template <class F>
    Child(const std::string& display, F dress) {
        // The child writes one byte once its window is mapped and focused, and the parent blocks
        // in read until then, so the test asks about the window only after it exists.
        int ready[2];
        if (pipe(ready) != 0) return;
        pid = fork();
        if (pid == 0) {
            // Only its own pipe: the companion's stdin must see its end.
            for (int fd = 3; fd < 1024; ++fd)
                if (fd != ready[1]) close(fd);
            // After fork the child opens its own X connection and shares nothing with the
            // parent's.
            X x(display);
            xcb_window_t w = xcb_generate_id(x.c);
            xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(x.c)).data;
            xcb_create_window(x.c, XCB_COPY_FROM_PARENT, w, x.root, 0, 0, 400, 300, 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual, 0, nullptr);
            dress(x, w);
            xcb_map_window(x.c, w);
            xcb_set_input_focus(x.c, XCB_INPUT_FOCUS_POINTER_ROOT, w, XCB_CURRENT_TIME);
            // The get_input_focus round trip flushes the connection and waits for the server, so
            // the window, properties, map and focus are all processed before the ready byte goes
            // out.
            free(xcb_get_input_focus_reply(x.c, xcb_get_input_focus(x.c), nullptr));
            if (write(ready[1], "r", 1) != 1) _exit(1);
            // Pausing keeps the process and its connection alive, so the window stays mapped until
            // the destructor's SIGKILL.
            pause();
            _exit(0);
        }
        char byte = 0;
        // When fork fails, the read is skipped and the test fails without blocking.
        if (pid < 0 || read(ready[0], &byte, 1) != 1) ADD_FAILURE() << "no child window";
        close(ready[0]);
        close(ready[1]);
    }
    // pid stays -1 when pipe or fork failed, so nothing is killed then.
    ~Child() {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    pid_t pid = -1;
};

class UnderEachWm : public ::testing::TestWithParam<Wm> {};

TEST_P(UnderEachWm, OneWindowCoveredWindowAndHostFallback) {
    // Each parameter gets its own Xvfb, session bus and window manager for this one test.
    harness::Display display(GetParam());
    X x(display.name);
    Companion c({{"DISPLAY", display.name}});
    // host is the client whose pid the last scope passes as the companion's host.
    TestWin a(display.name), b(display.name), host(display.name);

    {
        SCOPED_TRACE("front and capture of the only window");
        uint32_t wa = a.open("a", "title=Alone w=640 h=480 x=40 y=40 color=3366cc");
        ASSERT_TRUE(x.waitActive(wa));
        auto r = frontWithWindow(c, a.pid);
        ASSERT_TRUE(r.contains("window")) << json::serialize(r);
        EXPECT_EQ(r.at("window").at("id"), json::value(int64_t(wa)));
        auto [w, h] = x.size(wa);  // a tiling manager chooses the size
        EXPECT_EQ(r.at("window").at("w"), json::value(w));
        EXPECT_EQ(r.at("window").at("h"), json::value(h));
        harness::Decoded p = capture(c, wa);
        EXPECT_EQ(p.w, w);
        EXPECT_EQ(p.h, h);
        // A failed capture decodes with a width of 0, and the pixel check is skipped then.
        if (p.w) {
            // Inside the 640 x 480 the client paints, whatever size it was given.
            uint32_t seen = p.at(std::min(p.w / 2, 300), std::min(p.h / 2, 200));
            EXPECT_TRUE(harness::near(seen, 0x3366cc, 10)) << std::hex << seen;
        }
    }
    // a's id is scoped to the block above; a's window is still the active one here.
    uint32_t wa = x.active();
    {
        SCOPED_TRACE("a covered window keeps its own pixels");
        uint32_t wb = b.open("b", "title=Cover w=640 h=480 x=40 y=40 color=cc3333");
        ASSERT_TRUE(x.waitActive(wb));
        auto r = frontWithWindow(c, b.pid);
        EXPECT_EQ(r.at("window").at("id"), json::value(int64_t(wb))) << json::serialize(r);
        // b opens at the same place and size as a, so a is the window being captured while
        // covered.
        harness::Decoded p = capture(c, wa);
        if (p.w) {
            // Inside the 640 x 480 the client paints, whatever size it was given.
            uint32_t seen = p.at(std::min(p.w / 2, 300), std::min(p.h / 2, 200));
            EXPECT_TRUE(harness::near(seen, 0x3366cc, 10)) << std::hex << seen;
        }
    }
    {
        SCOPED_TRACE("the host in front: the last other application is reported");
        harness::frontOf(c, host.pid);
        uint32_t wh = host.open("h", "title=Host w=700 h=500 color=33cc33");
        ASSERT_TRUE(x.waitActive(wh));
        json::object r;
        // Up to 50 asks, 40 ms apart (about 2 s), until b's pid is reported while the host's
        // window is active.
        for (int i = 0; i < 50 && pidIn(r) != b.pid; ++i) {
            r = harness::frontOf(c, host.pid);
            std::this_thread::sleep_for(40ms);
        }
        EXPECT_EQ(pidIn(r), b.pid) << json::serialize(r);
    }
    c.closeInput();
    EXPECT_EQ(c.wait(), 0);
    EXPECT_EQ(c.stderrText(), "");
}

// Each instance is named by wmName, for example openbox_picom, because gtest parameter names allow
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Wms, UnderEachWm,
                         ::testing::Values(Wm::openbox, Wm::xfwm4, Wm::i3, Wm::openboxPicom),
                         [](const auto& info) { return std::string(harness::wmName(info.param)); });

TEST(ClientSideDecorations, GtkWindowOnXfwm4IsReportedAndCapturedWithoutItsShadow) {
    harness::Display display(Wm::xfwm4);
    X x(display.name);
    Companion c({{"DISPLAY", display.name}});
    // GTK_CSD=1 makes zenity draw its own frame and shadow, and GDK_BACKEND=x11 keeps it on this X
    // display.
    const char* argv[] = {"env", "GTK_CSD=1", "NO_AT_BRIDGE=1", "GDK_BACKEND=x11", "zenity", "--info",
                          "--text=shadow", "--width=420", "--height=260", nullptr};
    pid_t zenity = harness::spawnClient(display, argv);
    uint32_t w = 0;
    std::vector<uint32_t> extents;
    // Up to 300 polls 30 ms apart (about 9 s) for the active window to carry all four frame
    // extents; w is left at that window.
    for (int i = 0; i < 300 && extents.size() != 4; ++i) {
        std::this_thread::sleep_for(30ms);
        w = x.active();
        if (w) extents = x.words(w, "_GTK_FRAME_EXTENTS");
    }
    ASSERT_EQ(extents.size(), 4u) << "zenity drew no client-side shadow";
    auto r = frontWithWindow(c, zenity);
    ASSERT_TRUE(r.contains("window")) << json::serialize(r);
    auto [fw, fh] = x.size(w);
    // The extents are left, right, top and bottom. For example, a 500 x 340 window with extents
    // 40, 40, 30 and 50 is visibly 420 x 260, which is the size the report and the capture must
    // give.
    int vw = fw - int(extents[0] + extents[1]), vh = fh - int(extents[2] + extents[3]);
    EXPECT_EQ(r.at("window").at("w"), json::value(vw));
    EXPECT_EQ(r.at("window").at("h"), json::value(vh));
    harness::Decoded p = capture(c, w);
    ASSERT_EQ(p.w, vw);
    ASSERT_EQ(p.h, vh);
    // No dark band of shadow along the edges: the middle of each edge is the
    // window's own light surface, and the corners show the neutral grey.
    for (auto [px, py] : {std::pair{p.w / 2, 1}, {p.w / 2, p.h - 2}, {1, p.h / 2}, {p.w - 2, p.h / 2},
                          {0, 0}, {p.w - 1, 0}})
        EXPECT_GT(p.at(px, py) & 0xff, 0xa0u) << px << "," << py << ": " << std::hex << p.at(px, py);
    // zenity is stopped before the companion's input is closed and its exit and stderr are
    // checked.
    harness::stopClient(zenity);
    c.closeInput();
    EXPECT_EQ(c.wait(), 0);
    EXPECT_EQ(c.stderrText(), "");
}

// Every test gets its own temporary XDG data tree with desktop entries and icons, and TearDown
// removes it.
struct Icons : ::testing::Test {
    void SetUp() override {
        char tmpl[] = "/tmp/wm-icons-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        fs::create_directories(dir / "share/applications");
        fs::create_directories(dir / "share/icons/hicolor/scalable/apps");
        // The themed icon exists only as an SVG under scalable, so a 64 x 64 picture has to come
        // from rendering it.
        std::ofstream(dir / "share/icons/hicolor/scalable/apps/vector-only.svg")
            << "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 16 16'><circle cx='8' cy='8' "
               "r='7' fill='#c03'/><rect x='5' y='5' width='6' height='6' fill='#fff'/></svg>";
        // A 4 x 4 two-colour XPM that the entry names by absolute path instead of by theme name.
        std::ofstream(dir / "pixmap-only.xpm")
            << "/* XPM */\nstatic char *p[] = {\n\"4 4 2 1\",\n\". c #0000FF\",\n\"  c None\",\n"
               "\"....\",\n\".  .\",\n\".  .\",\n\"....\"};\n";
        std::ofstream(dir / "share/applications/vectoronly.desktop")
            << "[Desktop Entry]\nType=Application\nName=Vector\nExec=vectoronly\nIcon=vector-only\n";
        std::ofstream(dir / "share/applications/pixmaponly.desktop")
            << "[Desktop Entry]\nType=Application\nName=Pixmap\nExec=pixmaponly\nIcon="
            << (dir / "pixmap-only.xpm").string() << "\n";
        // This entry has no Icon key; only the GTK application id set by the child below names it.
        std::ofstream(dir / "share/applications/org.example.Named.desktop")
            << "[Desktop Entry]\nType=Application\nName=Named App\nExec=named\n";
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(Icons, SvgEntryXpmEntryAndWmHintsPixmapEachGiveA64x64PictureAndGtkIdNamesTheEntry) {
    harness::Display display(Wm::openbox);
    X x(display.name);
    // Both XDG data locations and HOME point at the temporary tree the fixture built.
    Companion c({{"DISPLAY", display.name},
                 {"XDG_DATA_HOME", (dir / "share").string()},
                 {"XDG_DATA_DIRS", (dir / "share").string()},
                 {"HOME", dir.string()}});
    TestWin svg(display.name), xpm(display.name);
    for (auto [win, cls] : {std::pair{&svg, "vectoronly.VectorOnly"}, {&xpm, "pixmaponly.PixmapOnly"}}) {
        SCOPED_TRACE(cls);
        uint32_t id = win->open("w", std::string("w=400 h=300 class=") + cls);
        ASSERT_TRUE(x.waitActive(id));
        auto r = frontWithWindow(c, win->pid);
        auto icon = iconIn(r);
        ASSERT_TRUE(icon) << json::serialize(r);
        EXPECT_EQ(icon->width, 64);
        EXPECT_EQ(icon->height, 64);
        EXPECT_TRUE(drawn(*icon));
    }
    {
        SCOPED_TRACE("the entry the window names by its GTK application id");
        // The window names the entry by _GTK_APPLICATION_ID, while its WM_CLASS names no entry, so
        // the report must follow the application id.
        Child named(display.name, [](X& cx, xcb_window_t w) {
            const char id[] = "org.example.Named";
            xcb_change_property(cx.c, XCB_PROP_MODE_REPLACE, w, cx.atom("_GTK_APPLICATION_ID"),
                                cx.atom("UTF8_STRING"), 8, sizeof id - 1, id);
            // WM_CLASS holds two NUL-terminated strings, and sizeof cls (9 + 1 + 9 + 1 = 20)
            // includes the final NUL.
            const char cls[] = "unrelated\0Unrelated";
            xcb_change_property(cx.c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                                sizeof cls, cls);
        });
        auto r = frontWithWindow(c, named.pid);
        EXPECT_EQ(r["app"].at("bundle"), json::value("org.example.Named")) << json::serialize(r);
        EXPECT_EQ(r["app"].at("name"), json::value("Named App"));
    }
    // The third icon source, a client the test expects to be drawn from its WM_HINTS pixmap at a
    // width of 64.
    const char* argv[] = {"xlogo", "-geometry", "300x300+10+10", nullptr};
    pid_t xlogo = harness::spawnClient(display, argv);
    auto r = frontWithWindow(c, xlogo);
    auto icon = iconIn(r);
    ASSERT_TRUE(icon) << json::serialize(r);
    EXPECT_EQ(icon->width, 64);
    EXPECT_TRUE(drawn(*icon));
    harness::stopClient(xlogo);
    c.closeInput();
    EXPECT_EQ(c.wait(), 0);
    EXPECT_EQ(c.stderrText(), "");
}

// Without a window manager, which would read the pixmap itself. The window
// belongs to a child process: the test process is the companion's host.
TEST(HostileIcons, WmHintsPixmapOf30000x30000IsNotRead) {
    harness::Display display(Wm::none);
    Companion c({{"DISPLAY", display.name}});
    // The huge pixmap has depth 1, which every X server supports for pixmaps.
    Child child(display.name, [](X& cx, xcb_window_t w) {
        xcb_pixmap_t huge = xcb_generate_id(cx.c);
        xcb_create_pixmap(cx.c, 1, huge, cx.root, 30000, 30000);
        // Under ICCCM, flag bits 2 and 5 mark the icon pixmap (word 3) and the icon mask (word 7)
        // as set, and both name the 30000 x 30000 pixmap.
        uint32_t hints[9] = {(1u << 2) | (1u << 5), 0, 0, huge, 0, 0, 0, huge, 0};
        xcb_change_property(cx.c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32,
                            9, hints);
    });
    auto r = frontWithWindow(c, child.pid);
    EXPECT_EQ(pidIn(r), child.pid) << json::serialize(r);
    // The report still names the window's pid, but carries no icon from the oversized pixmap.
    EXPECT_FALSE(iconIn(r));
    c.closeInput();
    EXPECT_EQ(c.wait(), 0);
    EXPECT_EQ(c.stderrText(), "");
}

}  // namespace
