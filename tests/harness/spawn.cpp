/*
 * Wraps posix_spawnp. It copies argv and env into mutable strings for the char* arrays that call
 * takes, maps descriptors 0 to 3 through file actions, and can make the child lead a new process
 * group, so that stopGroup can signal the child and all its descendants at once.
 */
#include "tests/harness/spawn.hpp"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace harness {

pid_t spawn(const Spawn& s) {
    // These copies provide non-const storage that lives until the spawn call returns.
    std::vector<std::string> args = s.argv, vars = s.env;
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    auto onto = [&](int fd, int target, int flags) {
        if (fd >= 0) posix_spawn_file_actions_adddup2(&fa, fd, target);
        else posix_spawn_file_actions_addopen(&fa, target, "/dev/null", flags, 0);
    };
    onto(s.in, 0, O_RDONLY);
    if (!s.log.empty()) {
        posix_spawn_file_actions_addopen(&fa, 1, s.log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        // The log is opened as descriptor 1 in the child and then copied to 2, so both streams
        // append to one file. In that case out and err are ignored.
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
    } else {
        onto(s.out, 1, O_WRONLY);
        onto(s.err, 2, O_WRONLY);
    }
    if (s.fd3 >= 0) posix_spawn_file_actions_adddup2(&fa, s.fd3, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (s.ownGroup) {
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        // Group 0 means the child's own pid, so the pid returned also identifies the group.
        posix_spawnattr_setpgroup(&attr, 0);
    }
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) throw std::runtime_error("cannot start " + s.argv.at(0) + ": " + std::strerror(rc));
    return pid;
}

void stopGroup(pid_t& pid, int graceMs) {
    if (pid <= 0) return;
    ::kill(-pid, SIGTERM);
    for (int waited = 0; waited < graceMs; waited += 5) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            ::kill(-pid, SIGKILL);  // what the leader left behind
            pid = -1;
            return;
        }
        usleep(5000);
    }
    ::kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
}

}  // namespace harness
