// GNOME benchmark: "front" round trip (request written to reply read) with
// 20 windows of one X client mirrored from the companion's Shell extension,
// back to back and `gap` ms apart as a host polls (bench/front_series.hpp, as
// the KDE bench), and capture of a screen-sized window to 768, on a headless
// GNOME Shell started here.
//   bench_gnome [roundtrips=500] [captures=50] [gap=50]
// Run it through bench/gnome.sh (as root: the Shell runs as the test user).
#include "bench/front_series.hpp"
#include "tests/harness/companion.hpp"
#include "tests/harness/gnome_session.hpp"
#include "tests/harness/testwin.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    int roundtrips = argc > 1 ? std::atoi(argv[1]) : 500;
    int captures = argc > 2 ? std::atoi(argv[2]) : 50;
    int gap = argc > 3 ? std::atoi(argv[3]) : 50;
    std::unique_ptr<harness::GnomeSession> session;
    try {
        session = std::make_unique<harness::GnomeSession>(true);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "no GNOME session: %s\n", e.what());
        return 1;
    }
    setenv("XAUTHORITY", session->xAuthority.c_str(), 1);
    harness::TestWin x(session->xDisplay);
    for (int i = 0; i < 19; ++i)
        x.open("w" + std::to_string(i), "title=W" + std::to_string(i) + " w=400 h=300");
    x.open("big", "title=Big w=1920 h=1080 pattern=lines");

    harness::Launch how;
    how.prefix = harness::asUser(session->user, {});
    how.cleanEnv = true;
    harness::Companion c(session->envMap(), how);
    c.ask({{"cmd", "allow"}, {"id", "allow"}});
    int64_t big = bench::bigInFront(c, [&] { x.command("activate big"); });
    if (!big) return 1;

    bench::measured(c, roundtrips, 0, session->shell, "back to back");
    bench::idle(session->shell, roundtrips * gap / 1000.0);
    bench::measured(c, roundtrips, gap, session->shell, std::to_string(gap) + " ms apart");

    return bench::captures(c, captures, big, "the Shell, the memfd and the scaler") ? 0 : 1;
}
