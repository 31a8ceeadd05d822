// An owned file descriptor, closed when it goes. Internal to platform/.
#pragma once

#include <unistd.h>

#include <utility>

namespace platform {

struct Fd {
    int fd = -1;  // -1: none

    Fd() = default;
    explicit Fd(int owned) : fd(owned) {}
    Fd(Fd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd = std::exchange(other.fd, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    explicit operator bool() const { return fd >= 0; }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    // Closes it now; false when there was none or close() reports an error
    // (for a file just written: the data may not have reached it).
    bool close() { return fd >= 0 && ::close(std::exchange(fd, -1)) == 0; }
    // The descriptor, no longer owned here; -1 when there was none.
    int release() { return std::exchange(fd, -1); }
};

}  // namespace platform
