#include "core/reader.hpp"

#include "core/dispatch.hpp"
#include "core/loop.hpp"
#include "core/protocol.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/json/monotonic_resource.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace core {

char* LineSplitter::reserve(size_t n) {
    if (start == used_) {
        clear();
        // After a giant line: back to the usual size.
        if (buffer.size() > 16 * n) std::string().swap(buffer);
    } else if (start > 0 && start >= buffer.size() / 2) {
        std::memmove(buffer.data(), buffer.data() + start, used_ - start);
        used_ -= start;
        start = 0;
    }
    if (room() >= n) return buffer.data() + used_;
    try {
        buffer.resize(std::max(buffer.size() * 2, used_ + n));
    } catch (const std::exception&) {  // bad_alloc, or past max_size
        skipping = true;
        clear();
        if (room() >= n) return buffer.data();
        try {
            buffer.resize(n);
        } catch (const std::exception&) {
            return nullptr;
        }
    }
    return buffer.data() + used_;
}

void LineSplitter::commit(size_t n) { used_ += n; }

bool LineSplitter::next(std::string_view& line) {
    for (;;) {
        const char* base = buffer.data();
        size_t from = start + scanned;
        auto lf = static_cast<const char*>(std::memchr(base + from, '\n', used_ - from));
        if (!lf) {
            if (skipping) clear();  // nothing of a dropped line is kept
            else scanned = used_ - start;
            return false;
        }
        size_t end = size_t(lf - base);
        line = std::string_view(base + start, end - start);
        start = end + 1;
        scanned = 0;
        if (!skipping) return true;
        skipping = false;  // that was the end of the dropped line
    }
}

bool LineSplitter::rest(std::string_view& line) {
    if (start == used_ || skipping) {
        skipping = false;
        start = used_;
        return false;
    }
    line = std::string_view(buffer.data() + start, used_ - start);
    start = used_;
    return true;
}

namespace {

constexpr size_t kReadSize = 64 * 1024;

// The whole lines of one read, copied out of the splitter's buffer, handed
// to the main loop in one job.
struct Batch {
    std::string bytes;
    std::vector<size_t> ends;  // where each line ends in `bytes`

    // Out of memory drops this line alone, like any line that does not decode.
    void add(std::string_view line) {
        try {
            bytes.append(line);
            ends.push_back(bytes.size());
        } catch (const std::exception&) {
            bytes.resize(ends.empty() ? 0 : ends.back());
        }
    }
};

// Serves one line on the main thread. Its decoded tree lives in this thread's
// scratch memory, given back whole after the request; a request that throws
// or runs out of memory costs only itself.
void serveLine(std::string_view line) {
    // A fresh resource each time: one reused through release() keeps the
    // growing size of its next block, until a block is more than memory holds.
    thread_local unsigned char first[4096];
    try {
        boost::json::monotonic_resource scratch(first, sizeof first);
        if (std::optional<Request> request = decodeRequest(line, &scratch))
            handle(request->id, request->cmd, request->args);
    } catch (...) {
    }
}

// Who reads fd. readRequests reads it, blocking, while `mainReads` is false;
// while it is true the main loop reads it without waiting, on its awake turns,
// and readRequests waits on `handBack`. Whoever reads owns `lines`.
struct Intake {
    std::mutex lock;
    std::condition_variable handBack;
    bool mainReads = false;  // under `lock`
    std::atomic<bool> mainMayRead{false};  // `mainReads`, read without the lock
    std::atomic<bool> noWaitWorks{true};   // fd takes reads that do not wait
    std::atomic<uint64_t> posted{0}, served{0};  // batches readRequests posted
    std::atomic<uint64_t> turns{0};  // the main loop's awake turns
    int fd = -1;
    LineSplitter lines;
};

Intake& intake() {
    static auto* in = new Intake();
    return *in;
}

void serveBatch(const Batch& batch) {
    size_t from = 0;
    for (size_t end : batch.ends) {
        serveLine(std::string_view(batch.bytes).substr(from, end - from));
        from = end;
    }
}

void post(std::unique_ptr<Batch> batch) {
    Intake& in = intake();
    in.posted.fetch_add(1);
    try {
        boost::asio::post(mainLoop(), [batch = std::move(batch)] {
            serveBatch(*batch);
            intake().served.fetch_add(1);
        });
    } catch (...) {
        in.posted.fetch_sub(1);
        throw;
    }
}

// Called with `lock` held.
void giveBack(Intake& in) {
    in.mainReads = false;
    in.mainMayRead.store(false);
    in.handBack.notify_one();
}

// Waits while the main loop reads. A main loop whose awake turns stop for
// a millisecond is held up in a job (a reply waiting for the host to read,
// say): the reading is taken back so input is not left unread meanwhile.
void waitForTheReading(Intake& in) {
    std::unique_lock hold(in.lock);
    while (in.mainReads) {
        uint64_t seen = in.turns.load();
        if (in.handBack.wait_for(hold, std::chrono::milliseconds(1), [&] { return !in.mainReads; }))
            break;
        if (in.turns.load() == seen) giveBack(in);
    }
}

}  // namespace

size_t readWhileAwake() {
    Intake& in = intake();
    in.turns.fetch_add(1, std::memory_order_relaxed);
    // Lines readRequests already posted are served first, by the loop.
    if (!in.mainMayRead.load() || in.served.load() != in.posted.load()) return 0;
    Batch batch;
    {
        std::lock_guard hold(in.lock);
        if (!in.mainReads) return 0;
        char* room = in.lines.reserve(kReadSize);
        if (!room) return 0;
        iovec into{room, in.lines.room()};
        ssize_t n = ::preadv2(in.fd, &into, 1, -1, RWF_NOWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
        if (n <= 0) {
            // The end of input, or an error readRequests is to see for itself;
            // or fd does not take such reads, and is left to readRequests.
            if (n < 0 && (errno == EOPNOTSUPP || errno == EINVAL || errno == ESPIPE))
                in.noWaitWorks.store(false);
            giveBack(in);
            return 0;
        }
        in.lines.commit(size_t(n));
        try {
            std::string_view line;
            while (in.lines.next(line)) batch.add(line);
        } catch (const std::exception&) {
            // No memory for the batch: this read's lines are dropped.
        }
    }
    serveBatch(batch);
    return batch.ends.size();
}

void stopReadingWhileAwake() {
    Intake& in = intake();
    if (!in.mainMayRead.load()) return;
    std::lock_guard hold(in.lock);
    if (in.mainReads) giveBack(in);
}

void readRequests(int fd) {
    Intake& in = intake();
    in.fd = fd;
    LineSplitter& lines = in.lines;
    for (;;) {
        waitForTheReading(in);
        char* room = lines.reserve(kReadSize);
        if (!room) {
            // Not even one read's worth of memory: wait for some to come back.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        ssize_t n = ::read(fd, room, lines.room());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The host made our stdin non-blocking: wait for input as read would.
            pollfd input{fd, POLLIN, 0};
            if (::poll(&input, 1, -1) >= 0 || errno == EINTR) continue;
        }
        if (n <= 0) break;
        bool emptied = size_t(n) < lines.room();
        lines.commit(size_t(n));
        bool posted = false;
        try {
            auto batch = std::make_unique<Batch>();
            std::string_view line;
            while (lines.next(line)) batch->add(line);
            if (!batch->ends.empty()) {
                post(std::move(batch));
                posted = true;
            }
        } catch (const std::exception&) {
            // No memory for the batch: this read's lines are dropped.
        }
        // The batch wakes the main loop; what comes next it reads itself.
        if (emptied && posted && in.noWaitWorks.load()) {
            std::lock_guard hold(in.lock);
            in.mainReads = true;
            in.mainMayRead.store(true);
        }
    }
    try {
        auto batch = std::make_unique<Batch>();
        std::string_view last;
        if (lines.rest(last)) batch->add(last);
        if (!batch->ends.empty()) post(std::move(batch));
    } catch (const std::exception&) {
    }
    // Requests already handed to the main loop are served if it gets to them
    // within about a second; background work still running is abandoned.
    try {
        onMain([] { exitNow(std::chrono::seconds(1)); });
    } catch (const std::exception&) {
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    exitNow(std::chrono::milliseconds(200));
}

}  // namespace core
