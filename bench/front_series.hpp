// The "front" measurement both desktop benches share: the same client (the
// tests' harness over pipes), the same clock, the same report. Each reply's
// "ms" (the companion's own time in the report) is kept beside the round
// trip, so that time spent in the companion is told from time spent waking
// up and being scheduled.
#pragma once

#include "tests/harness/companion.hpp"

#include <boost/json/serialize.hpp>

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace bench {

struct FrontSeries {
    std::vector<double> trip;  // request written to reply read, ms
    std::vector<double> own;   // the reply's "ms"
};

// `n` "front" requests, `gapMs` apart (0: back to back).
inline FrontSeries frontSeries(harness::Companion& c, int n, int gapMs) {
    using Clock = std::chrono::steady_clock;
    FrontSeries s;
    for (int i = 0; i < n; ++i) {
        if (gapMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
        auto t = Clock::now();
        boost::json::object r = c.ask({{"cmd", "front"}, {"id", i}});
        s.trip.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
        if (auto ms = r.find("ms"); ms != r.end() && ms->value().is_number())
            s.own.push_back(ms->value().to_number<double>());
    }
    return s;
}

inline double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

inline void report(const std::string& what, const std::vector<double>& v) {
    std::printf("%-46s p50 %8.3f ms   p99 %8.3f ms   max %8.3f ms   (n=%zu)\n", what.c_str(),
                quantile(v, 0.5), quantile(v, 0.99), quantile(v, 1.0), v.size());
}

// Both series of "front, 20 windows, <how>": round trip, then the
// companion's own share.
inline void report(const std::string& how, const FrontSeries& s) {
    report("front, 20 windows, " + how + " (round trip)", s.trip);
    report("  of which in the report (its \"ms\")", s.own);
}

// Processor time (user + system) process `pid` used so far, in ms.
inline double cpuMsOf(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i)
        if (i == 14 || i == 15) ticks += std::atof(field.c_str());
    return ticks * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// The process named `comm` of the session whose XDG_RUNTIME_DIR is
// `runtime` (other sessions may run the same desktop); -1 when none.
inline pid_t sessionProcess(const std::string& comm, const std::string& runtime) {
    pid_t found = -1;
    DIR* d = opendir("/proc");
    if (!d) return found;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
        std::string dir = std::string("/proc/") + e->d_name;
        std::ifstream c(dir + "/comm");
        std::string name;
        std::getline(c, name);
        if (name != comm) continue;
        std::ifstream env(dir + "/environ");
        std::string all((std::istreambuf_iterator<char>(env)), std::istreambuf_iterator<char>());
        if (all.find(std::string("XDG_RUNTIME_DIR=") + runtime + '\0') != std::string::npos) {
            found = pid_t(std::atoi(e->d_name));
            break;
        }
    }
    closedir(d);
    return found;
}

inline std::string loadAverage() {
    std::ifstream f("/proc/loadavg");
    std::string a, b, c;
    f >> a >> b >> c;
    return a + " " + b + " " + c;
}

// A series with the desktop's (process `desktop`) and the companion's
// processor time over it.
inline FrontSeries measured(harness::Companion& c, int n, int gapMs, pid_t desktop,
                            const std::string& how) {
    double before = cpuMsOf(desktop), companionBefore = cpuMsOf(c.pid);
    auto t = std::chrono::steady_clock::now();
    FrontSeries s = frontSeries(c, n, gapMs);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    report(how, s);
    std::printf("  over %.1f s the desktop used %.0f ms of processor, the companion %.0f ms; load %s\n",
                wall, cpuMsOf(desktop) - before, cpuMsOf(c.pid) - companionBefore,
                loadAverage().c_str());
    return s;
}

// The desktop's (process `desktop`) processor time over `seconds` with no
// request: what it spends anyway, beside what a series costs it.
// The number of the window titled "Big" once "front" names it, granted,
// after `poke` (which may activate it) and up to 20 s; 0 when it never does
// (said on stderr).
inline int64_t bigInFront(harness::Companion& c, const std::function<void()>& poke) {
    boost::json::object r;
    for (int i = 0; i < 200; ++i) {
        poke();
        r = c.ask({{"cmd", "front"}, {"id", "wait"}});
        if (r.contains("window") && r.at("window").at("title") == "Big" &&
            r.at("granted") == boost::json::value(true)) {
            std::printf("front window %s\n", boost::json::serialize(r.at("window")).c_str());
            return r.at("window").at("id").as_int64();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::fprintf(stderr, "no front window: %s\n", boost::json::serialize(r).c_str());
    return 0;
}

// `n` captures of `window` to 768, one at a time, reported as the round trip,
// the platform's share (`shotWhat`: what it covers on this desktop) and the
// encoder's. False when one fails (said on stderr).
inline bool captures(harness::Companion& c, int n, int64_t window, const std::string& shotWhat) {
    using Clock = std::chrono::steady_clock;
    std::vector<double> trip, shot, encode;
    for (int i = 0; i < n; ++i) {
        auto t = Clock::now();
        boost::json::object s = c.ask({{"cmd", "capture"}, {"id", i}, {"window", window}, {"edge", 768}},
                                      std::chrono::seconds(20));
        trip.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
        if (s.at("ok") != boost::json::value(true)) {
            std::fprintf(stderr, "capture failed: %s\n", boost::json::serialize(s).c_str());
            return false;
        }
        shot.push_back(s.at("shotMs").to_number<double>());
        encode.push_back(s.at("encodeMs").to_number<double>());
        if (i == 0)
            std::printf("capture reply: %lldx%lld\n", (long long)s.at("w").as_int64(),
                        (long long)s.at("h").as_int64());
    }
    report("capture of the big window to 768 (round trip)", trip);
    report("  of which " + shotWhat, shot);
    report("  of which the JPEG encoder", encode);
    return true;
}

inline void idle(pid_t desktop, double seconds) {
    double before = cpuMsOf(desktop);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    std::printf("%-46s the desktop used %.0f ms of processor over %.1f s; load %s\n",
                "no request", cpuMsOf(desktop) - before, seconds, loadAverage().c_str());
}

}  // namespace bench
