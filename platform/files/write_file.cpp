// Whole-or-nothing file writes.
#include "platform/files/write_file.hpp"

#include "platform/fd.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform::files {

// Every write goes to the temporary file first, so a failure at any step leaves the file at `path`
// as it was.
bool writeWhole(const std::string& path, std::string_view data, mode_t mode) {
    std::string temp = path + ".new";
    Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!fd) return false;
    bool ok = true;
    for (size_t done = 0; ok && done < data.size();) {
        ssize_t n = ::write(fd.fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A short write resumes at `done`; a write of 0 bytes ends the loop as a failure.
        ok = n > 0;
        if (ok) done += size_t(n);
    }
    // close() runs even after a failed write, and its error fails the whole write too.
    ok = fd.close() && ok;
    // Any failure, rename included, removes the temporary file.
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace platform::files
