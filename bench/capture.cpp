// Capture benchmark: the companion's "capture" against the floor (one SHM
// GetImage, a nearest-sample downscale and TurboJPEG's own colour conversion
// and encode a frame), against the same read with the companion's own
// downscale and encode, and against the peers a user would script instead.
// Run by bench/capture.sh on a private X server: opens its own two windows
// there and prints one table. The one-at-a-time figures take their turns
// frame by frame, so load from elsewhere falls on all of them alike.
//
//   bench_capture [frames]      (DISPLAY must name the server)
// COMPANION=path measures another build of the companion; BEFORE=path
// measures a second one in the same turns (an older build, say).
#include "bench/peer.hpp"
#include "platform/platform.hpp"
#include "platform/codec/scale.hpp"

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <xcb/composite.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <vector>


namespace {

namespace json = boost::json;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// ---- Test windows ---------------------------------------------------------

xcb_connection_t* x;
xcb_screen_t* screen;

// A window with a busy picture: coloured tiles and thin lines, so the JPEG
// encoder works as it would on real content.
xcb_window_t openWindow(int w, int h) {
    xcb_window_t id = xcb_generate_id(x);
    uint32_t values[] = {screen->black_pixel, XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(x, XCB_COPY_FROM_PARENT, id, screen->root, 0, 0, uint16_t(w), uint16_t(h), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    xcb_map_window(x, id);
    xcb_flush(x);
    return id;
}

void paint(xcb_window_t id, int w, int h) {
    xcb_gcontext_t gc = xcb_generate_id(x);
    xcb_create_gc(x, gc, id, 0, nullptr);
    for (int ty = 0; ty < h; ty += 24)
        for (int tx = 0; tx < w; tx += 32) {
            uint32_t rgb = uint32_t((tx * 7 + ty * 3) & 0xff) << 16 |
                           uint32_t((tx * 5 ^ ty * 11) & 0xff) << 8 | uint32_t((tx + ty) & 0xff);
            xcb_change_gc(x, gc, XCB_GC_FOREGROUND, &rgb);
            xcb_rectangle_t r{int16_t(tx), int16_t(ty), 32, 24};
            xcb_poly_fill_rectangle(x, id, gc, 1, &r);
        }
    uint32_t white = 0xffffff;
    xcb_change_gc(x, gc, XCB_GC_FOREGROUND, &white);
    for (int lx = 0; lx < w; lx += 9) {
        xcb_segment_t s{int16_t(lx), 0, int16_t(lx), int16_t(h)};
        xcb_poly_segment(x, id, gc, 1, &s);
    }
    xcb_free_gc(x, gc);
    free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));
}

// ---- The companion over its pipes ----------------------------------------

struct Companion {
    bench::Peer peer;
    bool stopped = false;
    explicit Companion(const std::string& path) : peer(bench::start({path})) {}
    ~Companion() {
        if (!stopped) bench::stop(peer);
    }
    // Stops it; its processor time over its life, in seconds.
    double stop() {
        stopped = true;
        return bench::stop(peer);
    }
    void send(const std::string& line) { bench::writeAll(peer.in, line + "\n"); }
    std::string line() { return bench::readLine(peer); }
};

std::string request(uint32_t window, int id) {
    return json::serialize(json::object{
        {"cmd", "capture"}, {"id", id}, {"window", window}, {"edge", 768}, {"quality", 0.7}});
}

void expectOk(const std::string& line) {
    auto v = json::parse(line);
    if (!v.as_object().at("ok").as_bool()) {
        std::fprintf(stderr, "capture failed: %s\n", line.c_str());
        std::exit(1);
    }
}

// One companion's samples for one window.
struct Figures {
    std::vector<double> trips, content, shot, encode;
    double seconds[2] = {0, 0};  // 2 and 4 in flight
    int captures[2] = {0, 0};
};

void roundTrip(Companion& c, uint32_t window, int id, Figures& f) {
    auto t = Clock::now();
    c.send(request(window, id));
    std::string l = c.line();
    f.trips.push_back(msSince(t));
    expectOk(l);
    auto reply = json::parse(l).as_object();
    f.content.push_back(reply.at("contentMs").to_number<double>());
    f.shot.push_back(reply.at("shotMs").to_number<double>());
    f.encode.push_back(reply.at("encodeMs").to_number<double>());
}

// `frames` captures with `inFlight` requests outstanding.
void stream(Companion& c, uint32_t window, int frames, int inFlight, double& seconds,
            int& captures) {
    auto t = Clock::now();
    int sent = 0, got = 0;
    for (; sent < std::min(inFlight, frames); ++sent) c.send(request(window, sent));
    while (got < frames) {
        expectOk(c.line());
        ++got;
        if (sent < frames) c.send(request(window, sent++));
    }
    seconds += msSince(t) / 1000.0;
    captures += frames;
}

// ---- The floor -------------------------------------------------------------

// What a frame of the floor needs, set up once: the window's pixmap, an
// attached segment, the output buffers.
struct Floor {
    xcb_pixmap_t pixmap = 0;
    xcb_shm_seg_t seg = 0;
    uint8_t* addr = nullptr;
    int w = 0, h = 0;
    int64_t outW = 0, outH = 0;
    std::vector<uint8_t> small;
    tjhandle tj = nullptr;
    unsigned char* jpeg = nullptr;
    unsigned long room = 0;
};

Floor openFloor(xcb_window_t window, int w, int h) {
    Floor f;
    f.w = w;
    f.h = h;
    xcb_composite_redirect_window(x, window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    f.pixmap = xcb_generate_id(x);
    xcb_composite_name_window_pixmap(x, window, f.pixmap);
    size_t bytes = size_t(w) * size_t(h) * 4;
    int shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    f.addr = static_cast<uint8_t*>(shmat(shmid, nullptr, 0));
    f.seg = xcb_generate_id(x);
    free(xcb_request_check(x, xcb_shm_attach_checked(x, f.seg, uint32_t(shmid), 0)));
    shmctl(shmid, IPC_RMID, nullptr);
    double scale = std::min(768.0 / std::max(w, h), 1.0);
    f.outW = std::llround(w * scale);
    f.outH = std::llround(h * scale);
    f.small.resize(size_t(f.outW) * size_t(f.outH) * 4);
    f.tj = tjInitCompress();
    f.room = tjBufSize(int(f.outW), int(f.outH), TJSAMP_420);
    f.jpeg = tjAlloc(int(f.room));
    return f;
}

void closeFloor(Floor& f) {
    tjFree(f.jpeg);
    tjDestroy(f.tj);
    xcb_shm_detach(x, f.seg);
    shmdt(f.addr);
    xcb_free_pixmap(x, f.pixmap);
    xcb_flush(x);
}

// One frame: one MIT-SHM GetImage of the window's pixmap, then either a
// nearest-sample downscale and TurboJPEG from BGRX (`nearest`: the floor),
// or the companion's own downscale and encode. Its wall time in ms.
double floorFrame(Floor& f, bool nearest) {
    auto t = Clock::now();
    free(xcb_shm_get_image_reply(
        x,
        xcb_shm_get_image(x, f.pixmap, 0, 0, uint16_t(f.w), uint16_t(f.h), ~0u,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, f.seg, 0),
        nullptr));
    if (nearest) {
        for (int64_t y = 0; y < f.outH; ++y) {
            auto* row = reinterpret_cast<const uint32_t*>(f.addr + size_t(y * f.h / f.outH) * size_t(f.w) * 4);
            auto* to = reinterpret_cast<uint32_t*>(f.small.data()) + size_t(y * f.outW);
            for (int64_t i = 0; i < f.outW; ++i) to[i] = row[i * f.w / f.outW];
        }
        unsigned long size = f.room;
        if (tjCompress2(f.tj, f.small.data(), int(f.outW), 0, int(f.outH), TJPF_BGRX, &f.jpeg,
                        &size, TJSAMP_420, 70, TJFLAG_NOREALLOC) != 0)
            std::exit(1);
    } else {
        platform::Pixels32 src{f.addr, f.w, f.h, size_t(f.w) * 4, false};
        if (!platform::encodeJpeg(platform::scaledPicture(src, int(f.outW), int(f.outH)), 0.7))
            std::exit(1);
    }
    return msSince(t);
}

// ---- Peers -----------------------------------------------------------------

// Wall time of a shell command, in ms; exits when it fails.
double run(const std::string& command) {
    auto t = Clock::now();
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        return -1;
    }
    return msSince(t);
}

double bestOf(int n, const std::string& command) {
    double best = 1e18;
    for (int i = 0; i < n; ++i) best = std::min(best, run(command));
    return best;
}

std::string hex(uint32_t id) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%x", id);
    return b;
}

}  // namespace

int main(int argc, char** argv) {
    int frames = argc > 1 ? std::max(4, std::atoi(argv[1])) : 200;
    const char* display = std::getenv("DISPLAY");
    x = xcb_connect(nullptr, nullptr);
    if (!display || xcb_connection_has_error(x)) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
    struct Target {
        int w, h;
        xcb_window_t id;
    } targets[] = {{1920, 1080, 0}, {1280, 800, 0}};
    for (Target& t : targets) t.id = openWindow(t.w, t.h);
    usleep(500000);  // the window manager maps and places them

    struct Side {
        const char* name;
        std::unique_ptr<Companion> c;
    };
    std::vector<Side> sides;
    sides.push_back({"companion", std::make_unique<Companion>(
                                      std::getenv("COMPANION") ? std::getenv("COMPANION") : COMPANION_BIN)});
    if (const char* before = std::getenv("BEFORE"))
        sides.push_back({"before", std::make_unique<Companion>(before)});
    for (Target& t : targets) {
        for (Side& s : sides) {
            s.c->send(request(t.id, -1));  // redirects the window
            expectOk(s.c->line());
        }
        paint(t.id, t.w, t.h);
    }
    char dir[] = "/tmp/capture-bench-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    std::string tmp = dir;

    std::printf("%d frames a figure; times in ms, wall clock, on a CPU shared with other work\n\n",
                frames);
    for (Target& t : targets) {
        Floor floor = openFloor(t.id, t.w, t.h);
        std::vector<Figures> figures(sides.size());
        std::vector<double> floorTimes, ownTimes;
        // Each frame's turns start one further on, so none always goes first.
        const size_t turns = sides.size() + 2;
        for (int i = 0; i < frames; ++i)
            for (size_t j = 0; j < turns; ++j) {
                size_t k = (j + size_t(i)) % turns;
                if (k < sides.size()) roundTrip(*sides[k].c, t.id, i, figures[k]);
                else if (k == sides.size()) floorTimes.push_back(floorFrame(floor, true));
                else ownTimes.push_back(floorFrame(floor, false));
            }
        closeFloor(floor);
        // Throughput in four turns each, so both sides see the same load.
        for (int turn = 0; turn < 4; ++turn)
            for (int which = 0; which < 2; ++which)
                for (size_t k = 0; k < sides.size(); ++k)
                    stream(*sides[k].c, t.id, frames / 4, which ? 4 : 2, figures[k].seconds[which],
                           figures[k].captures[which]);
        const double floorP50 = percentile(floorTimes, 0.5);

        std::string grab = "ffmpeg -nostdin -loglevel error -f x11grab -window_id " + hex(t.id) +
                           " -framerate 1000 -i " + display + " -vf scale=768:-2 -q:v 5 ";
        double run20 = bestOf(2, grab + "-frames:v 20 -f image2 -y " + tmp + "/s%03d.jpg");
        double run220 = bestOf(2, grab + "-frames:v 220 -f image2 -y " + tmp + "/s%03d.jpg");
        double streamFrame = (run220 - run20) / 200.0;
        double importShot = bestOf(3, "import -window " + hex(t.id) +
                                          " -resize 768x768 -quality 70 " + tmp + "/i.jpg");
        double ffmpegShot = bestOf(3, grab + "-frames:v 1 -y " + tmp + "/f.jpg");

        std::printf("window %d x %d -> %lld x %lld\n", t.w, t.h, (long long)floor.outW,
                    (long long)floor.outH);
        std::printf("  floor (shm+nearest+tjCompress2) p50 %7.2f  p99 %7.2f\n", floorP50,
                    percentile(floorTimes, 0.99));
        std::printf("  shm+this build's scale+encode   p50 %7.2f  p99 %7.2f\n",
                    percentile(ownTimes, 0.5), percentile(ownTimes, 0.99));
        std::printf("  ffmpeg stream frame   %7.2f  (%.0f/s; 20 frames %.0f, 220 frames %.0f)\n",
                    streamFrame, 1000.0 / streamFrame, run20, run220);
        std::printf("  import one shot       %7.1f\n", importShot);
        std::printf("  ffmpeg one shot       %7.1f\n", ffmpegShot);
        for (size_t k = 0; k < sides.size(); ++k) {
            const Figures& f = figures[k];
            double p50 = percentile(f.trips, 0.5);
            double rate2 = f.captures[0] / f.seconds[0], rate4 = f.captures[1] / f.seconds[1];
            std::printf("  %-9s round trip p50 %7.2f  p99 %7.2f; own timings p50: content %.2f, "
                        "shot %.2f, encode %.2f\n",
                        sides[k].name, p50, percentile(f.trips, 0.99), percentile(f.content, 0.5),
                        percentile(f.shot, 0.5), percentile(f.encode, 0.5));
            std::printf("  %-9s in flight 2: %6.0f/s  4: %6.0f/s\n", sides[k].name, rate2, rate4);
            std::printf("  %-9s ratios: round trip / floor %.2f (aim <= 1.3); 4 in flight / stream "
                        "%.2f (aim >= 1); import / round trip %.0fx, ffmpeg / round trip %.0fx\n",
                        sides[k].name, p50 / floorP50, rate4 / (1000.0 / streamFrame),
                        importShot / p50, ffmpegShot / p50);
        }
        std::printf("\n");
    }
    // Per window: the round trips, both throughput figures and the first.
    double captures = double(std::size(targets)) * (frames + 2.0 * (frames / 4 * 4) + 1.0);
    for (Side& s : sides)
        std::printf("%s processor time a capture, all threads: %.2f ms\n", s.name,
                    s.c->stop() * 1000.0 / captures);
    std::system(("rm -rf " + tmp).c_str());
    xcb_disconnect(x);
    return 0;
}
