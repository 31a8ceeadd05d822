// KDE benchmark: "front" round trip (request written to reply read) with 20
// windows of one X client mirrored from KWin, back to back and `gap` ms
// apart as a host polls (bench/front_series.hpp, as the GNOME bench), and capture of a screen-sized window to 768 through KWin's
// screenshot service, on a headless KWin (5.27 or 6) started here.
//   bench_kde [roundtrips=500] [captures=50] [gap=50]
// Run it through bench/kde.sh (as root: KWin runs as the test user).
#include "bench/front_series.hpp"
#include "tests/harness/companion.hpp"
#include "tests/harness/kwin_session.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    int roundtrips = argc > 1 ? std::atoi(argv[1]) : 500;
    int captures = argc > 2 ? std::atoi(argv[2]) : 50;
    int gap = argc > 3 ? std::atoi(argv[3]) : 50;
    harness::KWinSession session;
    auto x = session.xClient();
    for (int i = 0; i < 19; ++i)
        x->open("w" + std::to_string(i), "title=W" + std::to_string(i) + " w=400 h=300");
    x->open("big", "title=Big w=1920 h=1080 pattern=lines");

    harness::Launch how;
    how.prefix = harness::asUser(session.user, {});
    how.cleanEnv = true;
    harness::Companion c(session.companionEnv(), how);
    c.ask({{"cmd", "allow"}, {"id", "allow"}});
    session.runScript("var l = workspace.windowList ? workspace.windowList() : workspace.clientList();"
                      " for (var i = 0; i < l.length; i++) if (l[i].caption == 'Big') {"
                      " if (workspace.windowList) workspace.activeWindow = l[i];"
                      " else workspace.activeClient = l[i]; }");
    int64_t big = bench::bigInFront(c, [] {});
    if (!big) return 1;

    pid_t kwin = bench::sessionProcess("kwin_wayland", session.runtime.path);
    bench::measured(c, roundtrips, 0, kwin, "back to back");
    bench::idle(kwin, roundtrips * gap / 1000.0);
    bench::measured(c, roundtrips, gap, kwin, std::to_string(gap) + " ms apart");

    return bench::captures(c, captures, big, "KWin, the pipe and the scaler") ? 0 : 1;
}
