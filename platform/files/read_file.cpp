// Bounded reads of regular files.
#include "platform/files/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace platform::files {
namespace {

constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

bool isRegular(int fd, struct stat& st) { return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode); }

}  // namespace

Fd openRegular(const std::string& path) {
    struct stat st;
    Fd handle(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (!handle || !isRegular(handle.fd, st)) return Fd();
    Fd fd(::open(("/proc/self/fd/" + std::to_string(handle.fd)).c_str(), kReadFlags));
    if (!fd && errno == ENOENT)  // no /proc: open by name, and look again
        fd = Fd(::open(path.c_str(), kReadFlags));
    if (fd && !isRegular(fd.fd, st)) return Fd();
    return fd;
}

std::optional<std::string> readRegularPrefix(const std::string& path, size_t limit, bool& whole) {
    Fd fd = openRegular(path);
    struct stat st;
    if (!fd || !isRegular(fd.fd, st)) return std::nullopt;
    // One byte past `limit` tells a longer file apart. The buffer starts at
    // the file's size and grows only if the file does.
    size_t cap = limit == SIZE_MAX ? limit : limit + 1;
    std::string data(std::min(size_t(st.st_size) + 1, cap), '\0');
    size_t got = 0;
    for (;;) {
        if (got == data.size()) {
            if (data.size() >= cap) break;
            data.resize(std::min(cap, std::max<size_t>(data.size() * 2, 4096)));
        }
        ssize_t n = ::read(fd.fd, data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += size_t(n);
    }
    whole = got <= limit;
    data.resize(std::min(got, limit));
    return data;
}

std::optional<std::string> readRegular(const std::string& path, size_t limit) {
    bool whole = false;
    auto data = readRegularPrefix(path, limit, whole);
    if (!data || !whole) return std::nullopt;
    return data;
}

}  // namespace platform::files
