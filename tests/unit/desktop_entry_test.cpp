// Desktop entry reading: the group, localized Name, escapes, hostile files;
// and the entries of a written tree as the identity rules choose among them.
#include "platform/apps/desktop_entry.hpp"
#include "platform/apps/identity.hpp"
#include "platform/apps/registry.hpp"

#include "base/utf8.hpp"
#include "tests/unit/scratch.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

namespace {

namespace fs = std::filesystem;

// A scratch directory and a clean message locale for each test.
class DesktopEntryTest : public ::testing::Test {
protected:
    // dir is initialized from scratch.path, which works only because scratch is declared before
    // dir; SetUp stops each test when that path is empty, before anything is written under it.
    void SetUp() override { ASSERT_FALSE(dir.empty()); }
    unit::ScratchDir scratch{"desktop-entry-test"};
    // Clearing the locale variables, the XDG variables and HOME keeps the outer environment from
    // choosing the localized Name or the application directories.
    unit::ClearedEnv env{"LC_ALL", "LC_MESSAGES", "LANG", "XDG_DATA_HOME", "XDG_DATA_DIRS", "HOME"};
    // Parent directories are created so names such as "data/applications/x.desktop" work, and
    // binary mode keeps \r\n and raw bytes exactly as given.
    std::string write(const std::string& name, const std::string& text) {
        std::string path = dir + "/" + name;
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string dir = scratch.path;
};

// One Name key for each locale form (language, with country, with modifier, with both), one for a
// different language, and a Name[C] that must never be picked.
const char* kLocalized =
    "[Desktop Entry]\n"
    "Name=Plain\n"
    "Name[de]=Deutsch\n"
    "Name[de_AT]=Austria\n"
    "Name[de@euro]=Euro\n"
    "Name[de_AT@euro]=AustriaEuro\n"
    "Name[fr_FR]=France\n"
    "Name[C]=NotALanguage\n";

TEST_F(DesktopEntryTest, ReadsTheFieldsOfTheDesktopEntryGroupOnly) {
    // A comment and a blank line come before the group, lines end in \r\n, '=' has spaces around
    // it, Name appears twice, and an action group follows with its own Name and Icon.
    auto path = write("org.example.Tool.desktop",
                      "# comment\n\n[Desktop Entry]\r\n"
                      "Type=Application\r\n"
                      "Name = Tool\r\n"
                      "Icon=tool-icon\n"
                      "Exec=tool %U\n"
                      "StartupWMClass=ToolWin\n"
                      "Name=Second\n"
                      "[Desktop Action New]\n"
                      "Name=Action\nIcon=other\n");
    auto e = platform::readDesktopEntry(path);
    ASSERT_TRUE(e);
    // The id is the file name without its ".desktop" suffix.
    EXPECT_EQ(e->id, "org.example.Tool");
    EXPECT_EQ(e->path, path);
    // The first Name in the group wins over the later "Second", with the spaces and the \r
    // trimmed; the action group's Name is not read.
    EXPECT_EQ(e->name, "Tool");
    EXPECT_EQ(e->icon, "tool-icon");
    EXPECT_EQ(e->exec, "tool %U");
    EXPECT_EQ(e->startupWmClass, "ToolWin");

    EXPECT_FALSE(e->noDisplay);

    // Keys in a group before [Desktop Entry] are ignored, NoDisplay among them.
    auto other = platform::readDesktopEntry(
        write("o.desktop", "[Other]\nName=No\nNoDisplay=true\n[Desktop Entry]\nIcon=i\n"));
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->name);
    EXPECT_EQ(other->icon, "i");
    EXPECT_FALSE(other->noDisplay);
    auto helper = platform::readDesktopEntry(
        write("h.desktop", "[Desktop Entry]\nNoDisplay=true\nExec=h %u\n"));
    ASSERT_TRUE(helper);
    EXPECT_TRUE(helper->noDisplay);
}

TEST_F(DesktopEntryTest, LocalizesNameByTheMessageLocaleMostSpecificFirst) {
    auto path = write("l.desktop", kLocalized);
    // A failed read yields nullopt, so it shows up as a mismatch rather than a crash; each
    // variable is unset again so the next call starts clean.
    auto nameWith = [&](const char* var, const char* value) {
        setenv(var, value, 1);
        auto e = platform::readDesktopEntry(path);
        unsetenv(var);
        return e ? e->name : std::nullopt;
    };
    // The ".UTF-8" encoding is dropped and the "@euro" modifier kept, so the exact key de_AT@euro
    // matches.
    EXPECT_EQ(nameWith("LANG", "de_AT.UTF-8@euro"), "AustriaEuro");
    EXPECT_EQ(nameWith("LANG", "de_AT.UTF-8"), "Austria");
    // There is no de_CH@euro and no de_CH, so the lookup falls back to de@euro.
    EXPECT_EQ(nameWith("LANG", "de_CH@euro"), "Euro");
    EXPECT_EQ(nameWith("LANG", "de_CH.UTF-8"), "Deutsch");
    EXPECT_EQ(nameWith("LANG", "fr_FR"), "France");
    // Only fr_FR exists and there is no plain fr, so fr_CA falls back to the unlocalized Name.
    EXPECT_EQ(nameWith("LANG", "fr_CA"), "Plain");
    // C, C.UTF-8 and an empty value never select Name[C].
    EXPECT_EQ(nameWith("LANG", "C"), "Plain");
    EXPECT_EQ(nameWith("LANG", "C.UTF-8"), "Plain");
    EXPECT_EQ(nameWith("LANG", ""), "Plain");

    // LC_ALL wins over LC_MESSAGES, which wins over LANG.
    setenv("LANG", "fr_FR.UTF-8", 1);
    // LANG still says fr_FR, yet LC_MESSAGES=de gives the German name.
    EXPECT_EQ(nameWith("LC_MESSAGES", "de"), "Deutsch");
    setenv("LC_MESSAGES", "de", 1);
    // With LC_MESSAGES=de still set, LC_ALL=de_AT wins.
    EXPECT_EQ(nameWith("LC_ALL", "de_AT"), "Austria");
}

TEST_F(DesktopEntryTest, UnescapesValuesAndRepairsUtf8) {
    auto e = platform::readDesktopEntry(write(
        "e.desktop", "[Desktop Entry]\nName=a\\sb\\tc\\nd\\re\\\\f\\xg\\\nIcon=bad\xff\xfe\n"));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->name, "a b\tc\nd\re\\f\\xg\\");
    // Each invalid byte, 0xff and 0xfe, becomes its own U+FFFD (EF BF BD).
    EXPECT_EQ(e->icon, "bad\xEF\xBF\xBD\xEF\xBF\xBD");

    // Even a file name with an invalid byte yields an id and a path that are valid UTF-8.
    auto bad = platform::readDesktopEntry(write("bad\xff.desktop", "[Desktop Entry]\nName=x\n"));
    ASSERT_TRUE(bad);
    EXPECT_TRUE(base::validUtf8(bad->id));
    EXPECT_TRUE(base::validUtf8(bad->path));
}

TEST_F(DesktopEntryTest, RefusesWhatIsNotADesktopEntryFile) {
    EXPECT_FALSE(platform::readDesktopEntry(dir + "/missing.desktop"));
    EXPECT_FALSE(platform::readDesktopEntry(write("none.desktop", "Name=No group\n")));
    EXPECT_FALSE(platform::readDesktopEntry(write("empty.desktop", "")));
    fs::create_directory(dir + "/d.desktop");
    EXPECT_FALSE(platform::readDesktopEntry(dir + "/d.desktop"));
    // A FIFO without a writer would block an ordinary open.
    std::string fifo = dir + "/f.desktop";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(platform::readDesktopEntry(fifo));
    // A character device of endless zeros is refused rather than read.
    EXPECT_FALSE(platform::readDesktopEntry("/dev/zero"));
}

TEST_F(DesktopEntryTest, ReadsOnlyABoundedPrefixOfAHugeFile) {
    std::string text = "[Desktop Entry]\nName=Big\n";
    text += "Icon=" + std::string(300 * 1024, 'x') + "\n";  // cut by the bound
    text += "Exec=never-read\n";
    auto e = platform::readDesktopEntry(write("big.desktop", text));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->name, "Big");
    // The line cut by the bound is dropped whole rather than kept truncated, and nothing past it
    // is read.
    EXPECT_FALSE(e->icon);
    EXPECT_FALSE(e->exec);
}

TEST_F(DesktopEntryTest, ApplicationDirsFollowTheBaseDirectoryRules) {
    setenv("HOME", "/home/u", 1);
    EXPECT_EQ(platform::applicationDirs(),
              (std::vector<std::string>{"/home/u/.local/share/applications",
                                        "/usr/local/share/applications",
                                        "/usr/share/applications"}));
    // The trailing slash of XDG_DATA_HOME is trimmed; in XDG_DATA_DIRS the empty entry, the
    // relative entry and the second /a are dropped, and "applications" is appended to each
    // directory that remains.
    setenv("XDG_DATA_HOME", "/data/", 1);
    setenv("XDG_DATA_DIRS", "/a::relative:/b:/a", 1);
    EXPECT_EQ(platform::applicationDirs(),
              (std::vector<std::string>{"/data/applications", "/a/applications",
                                        "/b/applications"}));
}

TEST_F(DesktopEntryTest, OfSeveralEntriesRunningTheProgramTheLaunchedNamedOneOrNone) {
    const std::string apps = "data/applications/";
    write(apps + "org.xfce.mousepad.desktop",
          "[Desktop Entry]\nName=Mousepad\nExec=mousepad %U\nIcon=org.xfce.mousepad\n");
    write(apps + "org.xfce.mousepad-settings.desktop",
          "[Desktop Entry]\nName=Mousepad Settings\nExec=mousepad --preferences\n");
    // Alike but for NoDisplay: the helper is nobody's launcher.
    write(apps + "viewer.desktop", "[Desktop Entry]\nNoDisplay=true\nExec=viewer %u\n");
    write(apps + "org.example.viewer.desktop", "[Desktop Entry]\nExec=viewer %F\n");
    // Equally good: no guess.
    write(apps + "org.one.twin.desktop", "[Desktop Entry]\nExec=twin %U\n");
    write(apps + "org.two.twin.desktop", "[Desktop Entry]\nExec=/usr/bin/twin\n");
    // Named by the window's class only.
    write(apps + "org.example.Editor.desktop", "[Desktop Entry]\nExec=ed-bin %U\n");
    write(apps + "org.example.Other.desktop", "[Desktop Entry]\nExec=ed-bin %f\n");
    // Alone, an entry is the one as before, launched by a user or not.
    write(apps + "solo.desktop", "[Desktop Entry]\nNoDisplay=true\nExec=/opt/solo/run --x\n");
    // Searching only the scratch tree, where XDG_DATA_DIRS names a directory that was never made,
    // keeps system entries out, which the count of 9 below confirms.
    setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    setenv("XDG_DATA_DIRS", (dir + "/none").c_str(), 1);

    using platform::apps::entryByExec;
    using platform::apps::WmClass;
    auto idOf = [](const std::vector<platform::DesktopEntry>& all, const char* exe,
                   const WmClass* wc) -> std::string {
        const platform::DesktopEntry* e = entryByExec(all, exe, wc);
        return e ? e->id : "(none)";
    };
    size_t count = 0;
    platform::apps::withDesktopEntries([&](const std::vector<platform::DesktopEntry>& all) {
        count = all.size();
        WmClass mousepad{"mousepad", "Mousepad"};
        // Both mousepad entries run the same program; the lookup must land on org.xfce.mousepad
        // with the window class and without it.
        EXPECT_EQ(idOf(all, "/usr/bin/mousepad", &mousepad), "org.xfce.mousepad");
        EXPECT_EQ(idOf(all, "/usr/bin/mousepad", nullptr), "org.xfce.mousepad");
        // Between two viewer entries, the one with NoDisplay=true loses.
        EXPECT_EQ(idOf(all, "/usr/bin/viewer", nullptr), "org.example.viewer");
        // Two displayed entries match equally well, so neither is chosen.
        EXPECT_EQ(idOf(all, "/usr/bin/twin", nullptr), "(none)");
        WmClass editor{"ed-bin", "Editor"};
        EXPECT_EQ(idOf(all, "/usr/bin/ed-bin", &editor), "org.example.Editor");
        // Without the class naming Editor, the two ed-bin entries tie again.
        EXPECT_EQ(idOf(all, "/usr/bin/ed-bin", nullptr), "(none)");
        EXPECT_EQ(idOf(all, "/opt/solo/run", nullptr), "solo");
        // Matching goes by the program in Exec, so /usr/bin/solo does not match the entry whose id
        // is solo.
        EXPECT_EQ(idOf(all, "/usr/bin/solo", nullptr), "(none)");
    });
    EXPECT_EQ(count, 9u);
}

}  // namespace
