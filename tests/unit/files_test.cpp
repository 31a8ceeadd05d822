// The shared file helpers: the XDG base-directory rules, bounded reads of
// regular files only, whole-or-nothing writes, and the owned fd's close.
#include "platform/fd.hpp"
#include "platform/files/read_file.hpp"
#include "platform/files/write_file.hpp"
#include "platform/files/xdg_dirs.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>

namespace {

namespace fs = std::filesystem;
using platform::files::EnvLookup;
using Strings = std::vector<std::string>;

// The lambda holds its own copy of the map, so the returned c_str pointers stay valid while the
// lookup lives; an absent name returns nullptr (unset), which differs from "" (set but empty).
EnvLookup envOf(const std::map<std::string, std::string>& vars) {
    return [vars](const char* name) -> const char* {
        auto found = vars.find(name);
        return found == vars.end() ? nullptr : found->second.c_str();
    };
}

TEST(XdgDirsTest, UnsetOrEmptyVariablesTakeTheDefaults) {
    for (const auto& vars : {std::map<std::string, std::string>{},
                             {{"XDG_DATA_HOME", ""}, {"XDG_CONFIG_HOME", ""},
                              {"XDG_DATA_DIRS", ""}, {"XDG_CONFIG_DIRS", ""},
                              {"XDG_RUNTIME_DIR", ""}}}) {
        auto d = platform::files::xdgDirs(envOf(vars), "/home/u");
        EXPECT_EQ(d.home, "/home/u");
        EXPECT_EQ(d.dataHome, "/home/u/.local/share");
        EXPECT_EQ(d.configHome, "/home/u/.config");
        // The runtime directory has no default and stays empty.
        EXPECT_EQ(d.runtimeDir, "");
        EXPECT_EQ(d.dataDirs, (Strings{"/usr/local/share", "/usr/share"}));
        EXPECT_EQ(d.configDirs, (Strings{"/etc/xdg"}));
    }
}

TEST(XdgDirsTest, RelativePathsAreIgnored) {
    // Relative values are ignored; in XDG_DATA_DIRS the empty and relative entries are dropped,
    // "/b/" and "/a//" lose their trailing slashes, and the repeated /a is removed once trimmed.
    auto d = platform::files::xdgDirs(envOf({{"XDG_DATA_HOME", "data"},
                                             {"XDG_CONFIG_HOME", "./config"},
                                             {"XDG_RUNTIME_DIR", "run"},
                                             {"XDG_DATA_DIRS", "/a::relative:/b/:/a//"},
                                             {"XDG_CONFIG_DIRS", "etc:xdg"}}),
                                      "/home/u");
    EXPECT_EQ(d.dataHome, "/home/u/.local/share");
    EXPECT_EQ(d.configHome, "/home/u/.config");
    EXPECT_EQ(d.runtimeDir, "");
    EXPECT_EQ(d.dataDirs, (Strings{"/a", "/b"}));
    // No valid entry left: as if it were empty.
    EXPECT_EQ(d.configDirs, (Strings{"/etc/xdg"}));
}

TEST(XdgDirsTest, AbsolutePathsWinWithoutTrailingSlashes) {
    auto d = platform::files::xdgDirs(envOf({{"XDG_DATA_HOME", "/data/"},
                                             {"XDG_CONFIG_HOME", "/config"},
                                             {"XDG_RUNTIME_DIR", "/run/user/7/"},
                                             {"XDG_CONFIG_DIRS", "/"}}),
                                      "");
    EXPECT_EQ(d.dataHome, "/data");
    EXPECT_EQ(d.configHome, "/config");
    EXPECT_EQ(d.runtimeDir, "/run/user/7");
    // Trimming stops at the root, so "/" stays "/".
    EXPECT_EQ(d.configDirs, (Strings{"/"}));
}

TEST(XdgDirsTest, WithoutAHomeTheUserDirectoriesAreUnknown) {
    // An empty home leaves the user directories empty, and dataSearchDirs skips the empty data
    // home.
    auto d = platform::files::xdgDirs(envOf({}), "");
    EXPECT_EQ(d.dataHome, "");
    EXPECT_EQ(d.configHome, "");
    EXPECT_EQ(platform::files::dataSearchDirs(d), (Strings{"/usr/local/share", "/usr/share"}));
    EXPECT_EQ(platform::files::xdgDirs(envOf({}), "relative").dataHome, "");
    // A relative home counts as none; a root home yields "/.local/share" with no doubled slash.
    EXPECT_EQ(platform::files::xdgDirs(envOf({}), "/").dataHome, "/.local/share");
}

TEST(XdgDirsTest, DataSearchDirsPutTheUsersFirstOnce) {
    auto d = platform::files::xdgDirs(
        envOf({{"XDG_DATA_HOME", "/usr/share"}, {"XDG_DATA_DIRS", "/opt/share:/usr/share"}}), "/h");
    // The user's data home equals a system directory, so it appears once, at the front.
    EXPECT_EQ(platform::files::dataSearchDirs(d), (Strings{"/usr/share", "/opt/share"}));
}

TEST(XdgDirsTest, HomeIsTheEnvironmentsElseThePasswordDatabases) {
    EXPECT_EQ(platform::files::homeDir(envOf({{"HOME", "/home/x/"}})), "/home/x");
    const passwd* pw = getpwuid(getuid());
    // The expected value is derived the same way: only an absolute pw_dir counts, with trailing
    // slashes trimmed down to one character.
    std::string fromDatabase = pw && pw->pw_dir && pw->pw_dir[0] == '/' ? pw->pw_dir : "";
    while (fromDatabase.size() > 1 && fromDatabase.back() == '/') fromDatabase.pop_back();
    EXPECT_EQ(platform::files::homeDir(envOf({})), fromDatabase);
    EXPECT_EQ(platform::files::homeDir(envOf({{"HOME", ""}})), fromDatabase);
    // An unset, empty or relative HOME all fall back to the password database.
    EXPECT_EQ(platform::files::homeDir(envOf({{"HOME", "home/x"}})), fromDatabase);
}

// A scratch directory for each test.
class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in XXXXXX in place, so tmpl holds the unique path; TearDown removes the
        // whole tree.
        char tmpl[] = "/tmp/files-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string write(const std::string& name, const std::string& text) {
        std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string dir;
};

TEST_F(FilesTest, ReadsARegularFileUpToItsBound) {
    using platform::files::readRegular;
    std::string path = write("ten", "0123456789");
    // The bound is inclusive: ten bytes fit a bound of 10, while a bound of 9 gives nullopt rather
    // than a truncated read.
    EXPECT_EQ(readRegular(path, 10), "0123456789");
    EXPECT_EQ(readRegular(path, 1 << 20), "0123456789");
    EXPECT_EQ(readRegular(path, 9), std::nullopt);
    EXPECT_EQ(readRegular(write("empty", ""), 0), "");
    EXPECT_EQ(readRegular(dir + "/missing", 10), std::nullopt);
    fs::create_symlink(path, dir + "/link");
    EXPECT_EQ(readRegular(dir + "/link", 10), "0123456789");
}

TEST_F(FilesTest, APrefixSaysWhetherItIsTheWholeFile) {
    std::string path = write("ten", "0123456789");
    // whole starts true, so the first check shows that the call itself sets it to false.
    bool whole = true;
    EXPECT_EQ(platform::files::readRegularPrefix(path, 4, whole), "0123");
    EXPECT_FALSE(whole);
    EXPECT_EQ(platform::files::readRegularPrefix(path, 10, whole), "0123456789");
    EXPECT_TRUE(whole);
}

TEST_F(FilesTest, NeverOpensWhatIsNotARegularFile) {
    std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A FIFO with no writer would block an open, so the two-second limit catches any blocking
    // open; a directory, /dev/null and /dev/zero are refused too.
    auto start = std::chrono::steady_clock::now();
    for (const std::string& path : {fifo, dir, std::string("/dev/null"), std::string("/dev/zero")}) {
        EXPECT_EQ(platform::files::readRegular(path, 1 << 20), std::nullopt) << path;
        EXPECT_FALSE(platform::files::openRegular(path)) << path;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST_F(FilesTest, WritesWholeOrLeavesNothing) {
    using platform::files::writeWhole;
    std::string path = dir + "/out";
    ASSERT_TRUE(writeWhole(path, "first", 0600));
    ASSERT_TRUE(writeWhole(path, "second", 0600));
    EXPECT_EQ(platform::files::readRegular(path, 100), "second");
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A successful write leaves no temporary under path + ".new".
    EXPECT_FALSE(fs::exists(path + ".new"));

    EXPECT_FALSE(writeWhole(dir + "/missing/out", "x", 0600));
    // A directory in the way of the rename: the old stays, no temporary.
    fs::create_directory(dir + "/taken");
    write("taken/inside", "kept");
    EXPECT_FALSE(writeWhole(dir + "/taken", "x", 0600));
    EXPECT_FALSE(fs::exists(dir + "/taken.new"));
    EXPECT_EQ(platform::files::readRegular(dir + "/taken/inside", 100), "kept");
}

TEST(FdTest, ClosesOnceAndHandsOwnershipOver) {
    int fds[2];
    // O_CLOEXEC makes F_GETFD report FD_CLOEXEC later, which proves the descriptor handed out by
    // release is still open; release leaves the Fd empty without closing, so the test closes the
    // raw number itself.
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    platform::Fd readEnd(fds[0]), writeEnd(fds[1]);
    EXPECT_TRUE(readEnd.close());
    EXPECT_FALSE(readEnd);
    EXPECT_FALSE(readEnd.close());  // nothing left to close
    int raw = writeEnd.release();
    EXPECT_EQ(raw, fds[1]);
    EXPECT_FALSE(writeEnd);
    EXPECT_EQ(fcntl(raw, F_GETFD), FD_CLOEXEC);  // still open
    EXPECT_EQ(::close(raw), 0);
}

}  // namespace
