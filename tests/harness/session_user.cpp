/*
 * Looks up the test account, makes directories it owns, and starts programs as that account by
 * putting setpriv in front of their argv before handing them to spawn. PrivateDir deletes its tree
 * on destruction, so a session that holds one loses its sockets and logs along with it.
 */
#include "tests/harness/session_user.hpp"

#include "tests/harness/spawn.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace harness {

User testUser() {
    if (geteuid() != 0) throw std::runtime_error("the session tests run as root, to switch users");
    const passwd* pw = getpwnam("companion-test");
    if (!pw) throw std::runtime_error("no user companion-test: run scripts/install-deps.sh");
    return User{pw->pw_name, pw->pw_uid, pw->pw_gid};
}

PrivateDir::PrivateDir(const User& user, const std::string& tag) {
    std::string tmpl = "/tmp/companion-" + tag + "-XXXXXX";
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp: " + std::string(strerror(errno)));
    path = tmpl;
    // The directory is created by root, so it has to be handed over before the test user can
    // create sockets in it.
    if (chown(path.c_str(), user.uid, user.gid) != 0 || chmod(path.c_str(), 0700) != 0)
        throw std::runtime_error("cannot hand " + path + " to " + user.name);
}

PrivateDir::~PrivateDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing when the tree cannot be removed.
    std::filesystem::remove_all(path, ec);
}

std::vector<std::string> asUser(const User& user, std::vector<std::string> argv) {
    std::vector<std::string> out = {"/usr/bin/setpriv", "--reuid=" + std::to_string(user.uid),
                                    "--regid=" + std::to_string(user.gid), "--clear-groups", "--"};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

pid_t spawnAs(const User& user, const std::vector<std::string>& argv,
              const std::vector<std::string>& env, const std::string& log) {
    return spawn({.argv = asUser(user, argv), .env = env, .log = log});
}

}  // namespace harness
