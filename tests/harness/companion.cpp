/*
 * Runs the companion as a child over three pipes: requests go to its stdin, newline-ended JSON
 * replies are read from its stdout into a buffer, and its stderr is drained without blocking for a
 * later check. line polls and splits the buffered output, next parses one line into a compact JSON
 * object, and ask pairs a send with next and checks that the id matches. closeInput ends the
 * companion's input, wait reaps it with a deadline and kills it once that passes, and the
 * destructor kills and reaps whatever is still running.
 */
#include "tests/harness/companion.hpp"

#include "tests/harness/environment.hpp"
#include "tests/harness/spawn.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace harness {

namespace json = boost::json;

Companion::Companion(std::map<std::string, std::string> env)
    : Companion(std::move(env), Launch{}) {}

Companion::Companion(std::map<std::string, std::string> env, Launch how) {
    // With SIGPIPE ignored, writing to a companion that has already exited makes write fail
    // instead of killing the test process.
    std::signal(SIGPIPE, SIG_IGN);
    int inPipe[2], outPipe[2], errPipe[2];
    // O_CLOEXEC keeps all six ends from being inherited across exec by any process started later.
    if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC))
        throw std::runtime_error("pipe");

    std::vector<std::string> strings = environmentWith(
        how.cleanEnv ? std::map<std::string, std::string>{} : inheritedEnvironment(), env);

    // Both flags go on the companion's own pipe ends, so the companion itself sees the
    // non-blocking pipes.
    if (how.nonblockingStdin) fcntl(inPipe[0], F_SETFL, O_NONBLOCK);
    if (how.nonblockingStdout) fcntl(outPipe[1], F_SETFL, O_NONBLOCK);

    std::vector<std::string> args = how.prefix;
    args.push_back(how.binary.empty() ? std::string(COMPANION_BIN) : how.binary);
    std::string failed;
    // A spawn failure is held until the pipe ends are closed and stored, and is rethrown after
    // that.
    try {
        pid = spawn({.argv = args, .env = strings, .in = inPipe[0], .out = outPipe[1], .err = errPipe[1],
                     .ownGroup = false});
    } catch (const std::exception& e) {
        failed = e.what();
    }
    // The parent closes the companion's ends, so a read on out reaches end of file once the
    // companion exits.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    in = inPipe[1];
    out = outPipe[0];
    err = errPipe[0];
    if (!failed.empty()) throw std::runtime_error(failed);
    // Set from outside before the test sends anything; the companion's start
    // needs far less than any limit a test sets.
    if (how.addressSpace) {
        rlimit lim{how.addressSpace, how.addressSpace};
        if (prlimit(pid, RLIMIT_AS, &lim, nullptr) != 0) throw std::runtime_error("prlimit");
    }
    // A non-blocking stderr lets stderrText return what is there instead of waiting for more.
    fcntl(err, F_SETFL, O_NONBLOCK);
}

Companion::~Companion() {
    // Stdin is closed first; a process that wait has not already reaped is then killed and reaped,
    // so no zombie is left.
    closeInput();
    if (!exited_ && pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    if (out >= 0) close(out);
    if (err >= 0) close(err);
}

// Loops over partial writes and retries after EINTR; any other failure, such as a closed pipe,
// ends the write silently.
void Companion::write(const std::string& bytes) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(in, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= size_t(n);
    }
}

void Companion::send(const json::object& request) { send(json::serialize(request)); }

void Companion::closeInput() {
    if (in >= 0) close(in);
    in = -1;
}

// One read can bring several lines, so buffered_ keeps the rest, and each call returns only the
// first complete line. A trailing partial line stays buffered. Because the deadline is recomputed
// before each poll, the whole call, not each read, is bounded by timeout. A timeout, end of file
// or read error gives nullopt.
std::optional<std::string> Companion::line(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto lf = buffered_.find('\n');
        if (lf != std::string::npos) {
            std::string l = buffered_.substr(0, lf);
            buffered_.erase(0, lf + 1);
            return l;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{out, POLLIN, 0};
        int r = poll(&p, 1, int(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return std::nullopt;
        char chunk[65536];
        ssize_t n = read(out, chunk, sizeof chunk);
        if (n <= 0) return std::nullopt;
        buffered_.append(chunk, size_t(n));
    }
}

std::optional<json::object> Companion::next(std::chrono::milliseconds timeout) {
    auto l = line(timeout);
    if (!l) return std::nullopt;
    boost::system::error_code ec;
    json::value v = json::parse(*l, ec);
    EXPECT_FALSE(ec) << "reply is not JSON: " << l->substr(0, 200);
    EXPECT_TRUE(v.is_object()) << "reply is not an object: " << l->substr(0, 200);
    if (ec || !v.is_object()) return std::nullopt;
    // Serialising the parsed value again must give a line of the same length, so a reply with
    // extra whitespace fails the test.
    EXPECT_EQ(json::serialize(v).size(), l->size()) << "reply is not compact";
    return v.get_object();
}

// Takes the very next reply, so a reply to an earlier request that arrives first shows up as an id
// mismatch.
json::object Companion::ask(json::object request, std::chrono::milliseconds timeout) {
    send(request);
    auto r = next(timeout);
    EXPECT_TRUE(r.has_value()) << "no reply to " << json::serialize(request);
    if (!r) return {};
    if (auto id = request.find("id"); id != request.end()) {
        EXPECT_EQ(r->at("id"), id->value());
    }
    return *r;
}

// A line that does arrive within quiet is consumed and lost.
bool Companion::silentFor(std::chrono::milliseconds quiet) { return !line(quiet).has_value(); }

// Polls every 2 ms with WNOHANG. With the default of 5 s, a companion still running after that is
// killed, and -1 is returned.
int Companion::wait(std::chrono::milliseconds timeout) {
    if (exited_) return status_;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int st = 0;
        pid_t r = waitpid(pid, &st, WNOHANG);
        if (r == pid) {
            exited_ = true;
            // A death by signal is recorded as -1, the same value as a timeout.
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            return status_;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            exited_ = true;
            status_ = -1;
            return -1;
        }
        usleep(2000);
    }
}

// Reads until the non-blocking pipe is empty or closed, then returns everything gathered, so
// repeated calls give the whole stderr so far.
std::string Companion::stderrText() {
    char chunk[4096];
    ssize_t n;
    while ((n = read(err, chunk, sizeof chunk)) > 0) errText_.append(chunk, size_t(n));
    return errText_;
}

}  // namespace harness
