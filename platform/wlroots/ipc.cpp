// sway's IPC framing and the shared request connection.
#include "platform/wlroots/ipc.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform::wlroots {
namespace {

// The six magic bytes every frame begins with. They are compared and written without a terminator,
// so sizeof gives 6.
constexpr char kMagic[] = {'i', '3', '-', 'i', 'p', 'c'};
// 14 bytes: the magic, then a 4-byte payload length and a 4-byte type, both in the machine's byte
// order.
constexpr size_t kHeader = sizeof(kMagic) + 8;

using Clock = std::chrono::steady_clock;

// Waits until `fd` is ready for `events` or `deadline` passes.
bool waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        // The remaining time is taken afresh on each pass, so a poll cut short by EINTR does not
        // extend the wait. duration_cast truncates, so with 0.6 ms left the count is 0 and the
        // wait ends as timed out.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, events, 0};
        int n = ::poll(&p, 1, int(left.count()));
        // A hang-up or error counts as ready, so the caller's next read or send returns 0 or the
        // error and gives up rather than waiting out the deadline.
        if (n > 0) return (p.revents & (events | POLLHUP | POLLERR)) != 0;
        if (n < 0 && errno != EINTR) return false;
    }
}

// Fills all `size` bytes or fails, and a size of 0 succeeds at once. A read that would block waits
// for input until `deadline` and EINTR retries. End of file or any other error fails, leaving the
// stream's position within the frame unknown.
bool readExactly(int fd, char* out, size_t size, Clock::time_point deadline) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::read(fd, out + done, size - done);
        if (n > 0) {
            done += size_t(n);
        } else if (n == 0) {
            return false;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!waitFor(fd, POLLIN, deadline)) return false;
        } else if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

bool parseHeader(const char* h, uint32_t& length, uint32_t& type) {
    // Only the magic and the length are checked. The type is passed on as sent, event bit
    // included.
    if (std::memcmp(h, kMagic, sizeof(kMagic)) != 0) return false;
    std::memcpy(&length, h + sizeof(kMagic), 4);
    std::memcpy(&type, h + sizeof(kMagic) + 4, 4);
    // A length above kIpcMaxPayload is refused before any buffer of that size is made.
    return length <= kIpcMaxPayload;
}

// Holds the request connection and the mutex that serializes its use. The object is allocated once
// and never deleted.
struct Shared {
    std::mutex lock;
    Fd fd;
};
Shared& shared() {
    static auto* s = new Shared;
    return *s;
}

}  // namespace

Fd ipcConnect() {
    const char* path = std::getenv("SWAYSOCK");
    sockaddr_un addr{};
    // Unset, empty or too-long paths give no connection. The path must leave room for the
    // terminating null in sun_path, so it can be at most sizeof(sun_path) - 1 characters.
    if (!path || !*path || std::strlen(path) >= sizeof(addr.sun_path)) return Fd();
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path);
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    // Any failure to connect drops the socket, so the caller sees an empty Fd.
    if (fd && ::connect(fd.fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) fd.reset();
    return fd;
}

bool ipcSend(int fd, uint32_t type, const std::string& payload, Clock::time_point deadline) {
    if (payload.size() > kIpcMaxPayload) return false;
    // The whole frame is built first, so a partial send resumes at `done`. MSG_NOSIGNAL turns a
    // write to a closed peer into an error instead of SIGPIPE.
    std::string frame(kMagic, sizeof(kMagic));
    uint32_t length = uint32_t(payload.size());
    frame.append(reinterpret_cast<const char*>(&length), 4);
    frame.append(reinterpret_cast<const char*>(&type), 4);
    frame += payload;
    size_t done = 0;
    while (done < frame.size()) {
        ssize_t n = ::send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += size_t(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(fd, POLLOUT, deadline)) return false;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return false;
        }
    }
    return true;
}

std::optional<IpcMessage> ipcRead(int fd, Clock::time_point deadline) {
    char header[kHeader];
    if (!readExactly(fd, header, kHeader, deadline)) return std::nullopt;
    uint32_t length = 0;
    IpcMessage m;
    if (!parseHeader(header, length, m.type)) return std::nullopt;
    // A length within kIpcMaxPayload can still fail to allocate. That failure becomes an absent
    // message, not an exception.
    try {
        m.payload.resize(length);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!readExactly(fd, m.payload.data(), length, deadline)) return std::nullopt;
    return m;
}

std::optional<std::string> ipcRequest(uint32_t type, const std::string& payload) {
    Shared& s = shared();
    // The lock is held for both the send and the reply, so another thread's request cannot consume
    // this reply on the shared connection.
    std::lock_guard guard(s.lock);
    // One deadline covers both attempts, so a retry never stretches the total wait past
    // kIpcDeadline.
    auto deadline = Clock::now() + kIpcDeadline;
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool fresh = !s.fd;
        if (fresh) s.fd = ipcConnect();
        if (!s.fd) return std::nullopt;
        bool sent = ipcSend(s.fd.fd, type, payload, deadline);
        while (sent) {
            auto m = ipcRead(s.fd.fd, deadline);
            if (!m) break;
            // Events that arrive ahead of the reply are dropped. A reply of another type means the
            // stream is out of step, and the connection is closed.
            if (m->type & kIpcEventBit) continue;
            if (m->type != type) break;
            return std::move(m->payload);
        }
        s.fd.reset();
        // A connection kept from before may have died with an earlier
        // compositor: one more try on a new one, within the same deadline.
        if (fresh || Clock::now() >= deadline) break;
    }
    return std::nullopt;
}

bool ipcFrameAt(std::string_view buffer, size_t& pos, std::optional<IpcMessage>& frame) {
    frame.reset();
    // A pos past the end is clamped, giving an empty rest.
    std::string_view rest = buffer.substr(std::min(pos, buffer.size()));
    // Fewer than 14 bytes is not yet a header: this returns true with no frame and pos unchanged,
    // so the caller reads more.
    if (rest.size() < kHeader) return true;
    uint32_t length = 0, type = 0;
    if (!parseHeader(rest.data(), length, type)) return false;
    // Example: a rest of 20 bytes whose header gives length 10 needs 24 bytes, so nothing is taken
    // until 4 more arrive.
    if (rest.size() < kHeader + size_t(length)) return true;
    frame = IpcMessage{type, std::string(rest.substr(kHeader, length))};
    pos += kHeader + size_t(length);
    return true;
}

bool ipcTakeFrame(std::string& buffer, std::optional<IpcMessage>& frame) {
    size_t pos = 0;
    if (!ipcFrameAt(buffer, pos, frame)) return false;
    // The erase happens only on success, so a malformed frame leaves the buffer as it was.
    buffer.erase(0, pos);
    return true;
}

}  // namespace platform::wlroots
