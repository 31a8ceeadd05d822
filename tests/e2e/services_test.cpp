// "automation", "allow", "app" and "haptic" end to end: the real companion
// against a private session bus with its own policy, and real files on disk.
#include "tests/harness/companion.hpp"
#include "tests/harness/display.hpp"
#include "tests/harness/environment.hpp"
#include "tests/harness/spawn.hpp"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

namespace {

namespace json = boost::json;
namespace fs = std::filesystem;
using harness::Companion;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The four names the suite's peers take. Only kDenied is named by the bus's mandatory deny rule;
// kSilent's peer runs with "--silent" and kAsk's with "--ask". The tests expect "allowed",
// "denied", "unknown" and "ask" for them in that order.
constexpr const char* kOwned = "org.example.Owned";
constexpr const char* kDenied = "org.example.Denied";
constexpr const char* kSilent = "org.example.Silent";
constexpr const char* kAsk = "org.example.Ask";

// A child with its stdout on a pipe; killed and reaped when it goes.
struct Child {
    // The child's stdout is the pipe's write end. Its environment is the inherited one with
    // DBUS_SESSION_BUS_ADDRESS set to busAddress; dbus-daemon itself is given "".
    Child(std::vector<std::string> argv, const std::string& busAddress) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC)) throw std::runtime_error("pipe");
        std::vector<std::string> env = harness::environmentWith(
            harness::inheritedEnvironment(), {{"DBUS_SESSION_BUS_ADDRESS", busAddress}});
        // A constructor that throws never runs the destructor, so both pipe ends are closed here
        // before rethrowing, or they would leak.
        try {
            pid = harness::spawn({.argv = argv, .env = env, .out = fds[1], .ownGroup = false});
        } catch (...) {
            close(fds[0]);
            close(fds[1]);
            throw;
        }
        // The parent drops its copy of the write end. Once the child closes its end, read returns
        // 0 and firstLine gives "" at once instead of waiting out the whole timeout.
        close(fds[1]);
        out = fds[0];
    }
    // SIGKILL and then waitpid, so no zombie outlives the object; the pid > 0 check skips the kill
    // when no child was started.
    ~Child() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (out >= 0) close(out);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The first line it writes, or "" when none comes within `timeout`.
    std::string firstLine(std::chrono::milliseconds timeout = 5s) {
        // Chunks of up to 512 bytes are appended until one holds a newline. Bytes read past that
        // first newline are dropped, so only the first line can be relied on.
        std::string text;
        auto deadline = Clock::now() + timeout;
        while (text.find('\n') == std::string::npos) {
            // The time left is recomputed on each pass, so the whole call never waits much longer
            // than timeout. For example, with 5s given and 4.2s spent, poll gets 800 ms.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd p{out, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) return "";
            char buf[512];
            ssize_t n = read(out, buf, sizeof buf);
            // 0 means every writer has closed (the child ended), and -1 is a read error; both give
            // "" rather than a partial line.
            if (n <= 0) return "";
            text.append(buf, size_t(n));
        }
        return text.substr(0, text.find('\n'));
    }

    pid_t pid = -1;
    int out = -1;
};

// A scratch directory, removed at the end.
struct Scratch {
    Scratch() {
        // mkdtemp fills in the XXXXXX in place, so the template must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/services-e2e-XXXXXX";
        if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
        dir = tmpl;
    }
    ~Scratch() { fs::remove_all(dir); }
    // Creates or truncates the file and returns its path. A failed write is not reported.
    std::string write(const std::string& name, const std::string& text) const {
        std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string dir;
};

// The configuration of a private session bus listening on `listen`, letting
// everyone own and send anything but what `mandatory` policy rules forbid.
std::string busConfig(const std::string& listen, const std::string& mandatory) {
    // The default policy lets anyone own any name, send to any destination and eavesdrop. The
    // mandatory context is applied after the others, so a deny placed there overrides those
    // allows.
    return R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>)" + listen + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
  <policy context="mandatory">)" + mandatory + R"(</policy>
</busconfig>
)";
}

// A private session bus that refuses messages to kDenied, with peers on it.
class Bus : public ::testing::Test {
protected:
    // The order is needed: the daemon prints its address on fd 1, the pipe, and firstLine reads
    // it. Each peer is then started on that address and must print "ready" before the next one
    // starts, so every name is owned before any test probes. A failed ASSERT returns early and
    // starts no further peers.
    static void SetUpTestSuite() {
        scratch = new Scratch;
        std::string config = scratch->write(
            "bus.conf", busConfig("unix:dir=" + scratch->dir,
                                  std::string("<deny send_destination=\"") + kDenied + "\"/>"));
        daemon = new Child({"dbus-daemon", "--nofork", "--config-file=" + config, "--print-address=1"},
                           "");
        address = daemon->firstLine();
        ASSERT_FALSE(address.empty()) << "dbus-daemon gave no address";
        for (auto [name, mode] : {std::pair{kOwned, ""}, {kDenied, ""}, {kSilent, "--silent"},
                                  {kAsk, "--ask"}}) {
            std::vector<std::string> argv{TOOLS_DIR "/busname"};
            if (*mode) argv.push_back(mode);
            argv.push_back(name);
            peers.push_back(new Child(argv, address));
            ASSERT_EQ(peers.back()->firstLine(), "ready") << name;
        }
    }
    // Peers are killed and reaped before the daemon they are connected to.
    static void TearDownTestSuite() {
        for (Child* p : peers) delete p;
        peers.clear();
        delete daemon;
        delete scratch;
    }
    // DISPLAY is emptied, so the companion runs with no display on the private bus.
    static std::map<std::string, std::string> env() {
        return {{"DISPLAY", ""}, {"DBUS_SESSION_BUS_ADDRESS", address}};
    }
    // A null bundle leaves the key out entirely, which is a different request from an empty
    // string. Both are expected to give "unknown".
    static json::object automation(const json::value& bundle, const json::value& id) {
        json::object r{{"cmd", "automation"}, {"id", id}};
        if (!bundle.is_null()) r["bundle"] = bundle;
        return r;
    }

    // These are shared by every test in the suite and owned through raw pointers by SetUpTestSuite
    // and TearDownTestSuite.
    static inline Scratch* scratch = nullptr;
    static inline Child* daemon = nullptr;
    static inline std::vector<Child*> peers;
    static inline std::string address;
};

// Uses find rather than at, so a reply without a string "state" gives "" and fails the comparison
// instead of throwing.
std::string state(const json::object& reply) {
    auto it = reply.find("state");
    return it != reply.end() && it->value().is_string() ? std::string(it->value().get_string()) : "";
}

TEST_F(Bus, EachStateComesFromTheBusAndItsPolicy) {
    Companion c(env());
    struct Case {
        json::value bundle;
        const char* word;
    } cases[] = {
        {kOwned, "allowed"},
        {"org.example.Nobody", "not-running"},
        {kDenied, "denied"},
        {kAsk, "ask"},
        {"not a bus name", "unknown"},
        {"single", "unknown"},
        {"", "unknown"},
        {nullptr, "unknown"},  // no "bundle" key
        {42, "unknown"},
        {json::array{kOwned}, "unknown"},
    };
    int id = 0;
    for (const Case& k : cases) {
        auto r = c.ask(automation(k.bundle, ++id));
        EXPECT_EQ(state(r), k.word) << json::serialize(k.bundle);
        // Two members means the reply carries only "state" and "id".
        EXPECT_EQ(r.size(), 2u);
    }
    // Probing never starts anything or takes the name: still not running.
    EXPECT_EQ(state(c.ask(automation("org.example.Nobody", "again"))), "not-running");
    // Closing stdin must end the companion with exit status 0 and nothing on stderr.
    c.closeInput();
    EXPECT_EQ(c.wait(), 0);
    EXPECT_EQ(c.stderrText(), "");
}

// The silent peer's probe must give up between 400 ms and 2 s. The "slow" reply arriving last
// shows that neither the "owned" probe nor the "app" reply waited behind it.
TEST_F(Bus, APeerThatNeverAnswersGivesUnknownInTimeAndHoldsUpNothing) {
    Companion c(env());
    auto start = Clock::now();
    c.send(automation(kSilent, "slow"));
    c.send(automation(kOwned, "owned"));
    c.send(R"({"cmd":"app","id":"app","path":"/nowhere/Thing.app"})");

    // The main thread answers "app" at once; the owned name's probe does not
    // wait behind the silent one.
    std::vector<std::string> order;
    std::map<std::string, json::object> replies;
    // Replies are stored by id because their arrival order is the thing under test. Each next
    // waits up to 3s.
    while (order.size() < 3) {
        auto r = c.next(3s);
        ASSERT_TRUE(r) << "replies so far: " << order.size();
        std::string id(r->at("id").as_string());
        order.push_back(id);
        replies[id] = *r;
        if (id == "slow") {
            auto took = Clock::now() - start;
            EXPECT_GE(took, 400ms);
            EXPECT_LT(took, 2s);
        }
    }
    EXPECT_EQ(order.back(), "slow");
    EXPECT_EQ(state(replies["slow"]), "unknown");
    EXPECT_EQ(state(replies["owned"]), "allowed");
    EXPECT_EQ(replies["app"]["name"], "Thing");
    EXPECT_EQ(c.stderrText(), "");
}

// Each silent probe takes at least 400 ms, so four run one after another would take 1600 ms or
// more. The 1500 ms bound therefore holds only if they overlap.
TEST_F(Bus, ProbesRunSideBySide) {
    Companion c(env());
    auto start = Clock::now();
    for (int i = 0; i < 4; ++i) c.send(automation(kSilent, i));
    std::set<int64_t> ids;
    for (int i = 0; i < 4; ++i) {
        auto r = c.next(3s);
        ASSERT_TRUE(r);
        EXPECT_EQ(state(*r), "unknown");
        ids.insert(r->at("id").as_int64());
    }
    // Four distinct ids show that each request got its own reply, none doubled.
    EXPECT_EQ(ids.size(), 4u);
    EXPECT_LT(Clock::now() - start, 1500ms) << "silent probes waited for each other";
}

// Three ways to have no bus: a socket path in an empty directory, an empty address with the
// runtime directory pointing at that empty directory, and an address that cannot be parsed. Each
// must give "unknown" within 1s and still exit cleanly.
TEST(NoBus, EveryProbeIsUnknown) {
    Scratch empty;
    for (std::map<std::string, std::string> env :
         {std::map<std::string, std::string>{{"DBUS_SESSION_BUS_ADDRESS",
                                              "unix:path=" + empty.dir + "/none"}},
          {{"DBUS_SESSION_BUS_ADDRESS", ""}, {"XDG_RUNTIME_DIR", empty.dir}},
          {{"DBUS_SESSION_BUS_ADDRESS", "garbage:"}}}) {
        env["DISPLAY"] = "";
        Companion c(env);
        auto start = Clock::now();
        EXPECT_EQ(state(c.ask({{"cmd", "automation"}, {"id", 1}, {"bundle", kOwned}})), "unknown");
        EXPECT_LT(Clock::now() - start, 1s);
        c.closeInput();
        EXPECT_EQ(c.wait(), 0);
        EXPECT_EQ(c.stderrText(), "");
    }
}

// ---- app ------------------------------------------------------------------

json::object app(const json::value& path, const json::value& id) {
    // As with automation, a null path omits the "path" key.
    json::object r{{"cmd", "app"}, {"id", id}};
    if (!path.is_null()) r["path"] = path;
    return r;
}

void expectAppFor(Companion& c, const json::value& path, const char* name, const char* bundle) {
    auto r = c.ask(app(path, "a"), 3s);
    // Three members: name, bundle and id.
    EXPECT_EQ(r.size(), 3u) << json::serialize(r);
    EXPECT_EQ(r["name"], json::value(name)) << json::serialize(path);
    EXPECT_EQ(r["bundle"], json::value(bundle)) << json::serialize(path);
}
void expectApp(Companion& c, const std::string& path, const char* name, const char* bundle) {
    expectAppFor(c, json::string(path), name, bundle);
}

std::map<std::string, std::string> noDisplay() { return {{"DISPLAY", ""}}; }

// Name has a plain value, a de variant and a de_AT variant. The expected names drop the last dot
// and what follows it, so "Editor 2.0" is shown as "Editor 2".
const char* kEntry =
    "[Desktop Entry]\nType=Application\nName=Editor 2.0\nName[de]=Bearbeiter 2.0\n"
    "Name[de_AT]=Editor Wien\nExec=editor\n";

TEST(App, DesktopEntriesAreBundlesWithLocalizedNames) {
    Scratch s;
    std::string entry = s.write("org.example.Editor.desktop", kEntry);
    {
        // LC_ALL and LC_MESSAGES are emptied so LANG alone decides the locale. de_DE falls back to
        // Name[de], de_AT matches exactly, and C takes the plain Name. The bundle is the file name
        // without ".desktop".
        Companion c({{"DISPLAY", ""}, {"LANG", "de_DE.UTF-8"}, {"LC_ALL", ""}, {"LC_MESSAGES", ""}});
        expectApp(c, entry, "Bearbeiter 2", "org.example.Editor");
    }
    {
        Companion c({{"DISPLAY", ""}, {"LANG", "de_AT.UTF-8"}, {"LC_ALL", ""}, {"LC_MESSAGES", ""}});
        expectApp(c, entry, "Editor Wien", "org.example.Editor");
    }
    Companion c({{"DISPLAY", ""}, {"LANG", "C"}, {"LC_ALL", ""}, {"LC_MESSAGES", ""}});
    expectApp(c, entry, "Editor 2", "org.example.Editor");

    // Several megabytes of entry: the bounded prefix still has the name.
    std::string big = s.write("big.desktop", "[Desktop Entry]\nName=Big\nComment=" +
                                                 std::string(8 << 20, 'x') + "\n");
    expectApp(c, big, "Big", "big");
    std::string odd = s.write("odd.desktop", "[Desktop Entry]\nName=Odd\xff\xfe Name\n");
    // Each of the two invalid bytes is expected to become one UTF-8 replacement character, with
    // the rest of the line kept.
    expectApp(c, odd, "Odd\xEF\xBF\xBD\xEF\xBF\xBD Name", "odd");
    EXPECT_EQ(c.stderrText(), "");
}

// Anything other than a readable desktop entry gives an empty bundle and a name from the last
// component with one final extension removed. For example, "v1.2.3" gives "v1.2" and "name." gives
// "name". A trailing slash is ignored, a leading-dot name is kept whole, and "/" stays "/".
TEST(App, OtherPathsAreNamedByTheirLastComponent) {
    Scratch s;
    fs::create_directory(s.dir + "/Tool.app");
    fs::create_directory(s.dir + "/v1.2.3");
    s.write("report.final.pdf", "%PDF");
    s.write(".profile", "x");
    std::string fifo = s.dir + "/pipe.desktop";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string locked = s.write("locked.desktop", kEntry);
    // Root ignores mode 0, which is why the locked case is checked only for other users.
    chmod(locked.c_str(), 0);

    Companion c(noDisplay());
    expectApp(c, s.dir + "/Tool.app", "Tool", "");
    expectApp(c, s.dir + "/Tool.app/", "Tool", "");
    expectApp(c, s.dir + "/v1.2.3", "v1.2", "");
    expectApp(c, s.dir + "/report.final.pdf", "report.final", "");
    expectApp(c, s.dir + "/.profile", ".profile", "");
    expectApp(c, "/nowhere/Missing.app", "Missing", "");
    expectApp(c, "relative/name.", "name", "");
    expectApp(c, "/dev/null", "null", "");
    expectApp(c, fifo, "pipe", "");  // must not wait for a writer
    if (geteuid() != 0) expectApp(c, locked, "locked", "");
    // A non-string path or a missing one gives an empty name and an empty bundle.
    expectAppFor(c, 42, "", "");
    expectAppFor(c, nullptr, "", "");  // no "path" key
    expectApp(c, "", "", "");
    expectApp(c, "/", "/", "");
    c.closeInput();
    EXPECT_EQ(c.wait(), 0);
    EXPECT_EQ(c.stderrText(), "");
}

// ---- allow and haptic -----------------------------------------------------

TEST(Services, HapticNeverRepliesAndRepliesAroundItKeepTheirOrder) {
    // Haptic requests never reply, whatever their pattern and even without an id. The replies
    // around them must come in request order, with these exact bytes and key order. silentFor then
    // checks that no late reply follows. Without a display, "allow" is not granted.
    Companion c(noDisplay());
    c.send(R"({"cmd":"allow","id":1})");
    c.send(R"({"cmd":"haptic","id":"h1"})");
    c.send(R"({"cmd":"haptic","id":"h2","pattern":"generic"})");
    c.send(R"({"cmd":"haptic","id":"h3","pattern":"Generic "})");
    c.send(R"({"cmd":"haptic","id":"h4","pattern":7})");
    c.send(R"({"cmd":"app","id":2,"path":"/x/y.z"})");
    c.send(R"({"cmd":"haptic"})");
    c.send(R"({"cmd":"allow","id":3})");
    EXPECT_EQ(c.line(), R"({"granted":false,"id":1})");
    EXPECT_EQ(c.line(), R"({"name":"y","bundle":"","id":2})");
    EXPECT_EQ(c.line(), R"({"granted":false,"id":3})");
    EXPECT_TRUE(c.silentFor(300ms));
    c.closeInput();
    EXPECT_EQ(c.wait(), 0);
    EXPECT_EQ(c.stderrText(), "");
}

TEST(Services, AllowIsGrantedWithAUsableDisplay) {
    harness::Display display(false);
    // With a display named in DISPLAY, "allow" is granted and the reply holds only "granted" and
    // "id".
    Companion c({{"DISPLAY", display.name}});
    auto r = c.ask({{"cmd", "allow"}, {"id", "g"}});
    EXPECT_EQ(r["granted"], json::value(true));
    EXPECT_EQ(r.size(), 2u);
}

}  // namespace

namespace {

// A session bus at a fixed socket, so that a new one can take its place.
std::unique_ptr<Child> busAt(const Scratch& scratch, const std::string& socket) {
    // The daemon listens at a fixed unix:path, so a restarted daemon answers at the very address
    // the companion was given. The file is rewritten on each call and has no mandatory rules.
    std::string config = scratch.write("fixed.conf", busConfig("unix:path=" + socket, ""));
    auto bus = std::make_unique<Child>(
        std::vector<std::string>{"dbus-daemon", "--nofork", "--config-file=" + config,
                                 "--print-address=1"},
        "");
    // EXPECT rather than ASSERT, since an ASSERT cannot return from a function that returns a
    // value; an empty address is only recorded as a failure.
    EXPECT_FALSE(bus->firstLine().empty());
    return bus;
}

TEST(BusFaults, TheBusGoingAwayBetweenProbesGivesUnknownAndItsReturnIsSeen) {
    Scratch scratch;
    std::string socket = scratch.dir + "/bus";
    std::string address = "unix:path=" + socket;
    auto bus = busAt(scratch, socket);
    auto peer = std::make_unique<Child>(std::vector<std::string>{TOOLS_DIR "/busname", kOwned}, address);
    ASSERT_EQ(peer->firstLine(), "ready");
    Companion c({{"DISPLAY", ""}, {"DBUS_SESSION_BUS_ADDRESS", address}});
    auto probe = [&](int id) {
        return state(c.ask({{"cmd", "automation"}, {"id", id}, {"bundle", kOwned}}));
    };
    EXPECT_EQ(probe(1), "allowed");

    // The peer goes first, then the daemon, and its socket file is removed as well. Probe 2 then
    // finds no bus at the address, and the next daemon starts on a free path.
    peer.reset();
    bus.reset();
    std::filesystem::remove(socket);
    auto start = Clock::now();
    EXPECT_EQ(probe(2), "unknown");
    // Losing the bus must cost one "unknown", given within 2s, not a hang.
    EXPECT_LT(Clock::now() - start, 2s);

    bus = busAt(scratch, socket);
    peer = std::make_unique<Child>(std::vector<std::string>{TOOLS_DIR "/busname", kOwned}, address);
    ASSERT_EQ(peer->firstLine(), "ready");
    // "allowed" again shows that the companion reaches the new daemon at the same address.
    EXPECT_EQ(probe(3), "allowed");
    c.closeInput();
    EXPECT_EQ(c.wait(), 0);
    EXPECT_EQ(c.stderrText(), "");
}

}  // namespace
