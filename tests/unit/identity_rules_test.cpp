// Identity rules beyond WM_CLASS: ids a window names, sandboxes, the launching
// systemd unit (its first process only), the Exec program; and the visible
// area of a window with a client-drawn margin.
#include "platform/apps/identity.hpp"
#include "platform/x11/props.hpp"

#include <gtest/gtest.h>

namespace {

using namespace platform::apps;
using platform::DesktopEntry;

// Builds an entry whose path is derived from its id under /usr/share/applications. When no Exec
// text is given, exec stays absent.
DesktopEntry entry(std::string id, std::optional<std::string> exec = std::nullopt) {
    DesktopEntry e;
    e.id = std::move(id);
    e.path = "/usr/share/applications/" + e.id + ".desktop";
    e.exec = std::move(exec);
    return e;
}

TEST(IdentityRules, WindowNamedIdsAreIdsNeverPaths) {
    std::vector<DesktopEntry> all = {entry("org.xfce.mousepad"), entry("org.kde.Dolphin")};
    // Matching ignores case, a ".desktop" suffix and leading directories, as the next two checks
    // show. A bare last part such as "mousepad" is not an id.
    EXPECT_EQ(entryById(all, "org.xfce.mousepad"), &all[0]);
    EXPECT_EQ(entryById(all, "org.kde.dolphin.desktop"), &all[1]);  // KDE names the file
    EXPECT_EQ(entryById(all, "/elsewhere/org.xfce.mousepad.desktop"), &all[0]);
    EXPECT_EQ(entryById(all, "mousepad"), nullptr);
    // Empty text and a lone slash name no entry.
    EXPECT_EQ(entryById(all, ""), nullptr);
    EXPECT_EQ(entryById(all, "/"), nullptr);
}

TEST(IdentityRules, SandboxesNameTheirApplication) {
    // Only the name in the [Application] group counts. A runtime-only file gives nothing, and a
    // name containing slashes is refused.
    EXPECT_EQ(flatpakInfoId("[Application]\nname=org.gnome.Maps\nruntime=runtime/x\n\n[Instance]\nname=no\n"),
              "org.gnome.Maps");
    EXPECT_EQ(flatpakInfoId("[Runtime]\nname=org.gnome.Platform\n"), std::nullopt);
    EXPECT_EQ(flatpakInfoId("[Application]\nname=../../etc/passwd\n"), std::nullopt);
    // The line beginning "0::" is the unified-hierarchy cgroup, so the v1 "name=systemd" line is
    // passed over.
    EXPECT_EQ(unifiedCgroup("1:name=systemd:/x\n0::/user.slice/app-flatpak-org.gnome.Maps-123.scope\n"),
              "/user.slice/app-flatpak-org.gnome.Maps-123.scope");
    // A flatpak scope yields the id between "app-flatpak-" and the trailing number. A snap unit,
    // whether scope or service, yields its snap and app names joined by an underscore.
    EXPECT_EQ(sandboxId("/user.slice/user-1000.slice/user@1000.service/app.slice/"
                        "app-flatpak-org.gnome.Maps-123.scope"),
              "org.gnome.Maps");
    EXPECT_EQ(sandboxId("/user.slice/user-1000.slice/user@1000.service/app.slice/"
                        "snap.firefox.firefox-0b5f1b14.scope"),
              "firefox_firefox");
    EXPECT_EQ(sandboxId("/system.slice/snap.lxd.daemon.service"), "lxd_daemon");
    // An app- scope without the flatpak marker is not a sandbox.
    EXPECT_EQ(sandboxId("/user.slice/app-gnome-org.gnome.Maps-123.scope"), std::nullopt);
}

TEST(IdentityRules, LaunchingUnitCountsOnlyForItsFirstProcess) {
    const std::string slice = "/user.slice/user-1000.slice/user@1000.service/app.slice/";
    const std::string terminal = slice + "app-gnome-org.gnome.Terminal-4242.scope";
    // The unit's id is given only when the second cgroup differs from the first; when both are the
    // same unit, as for a shell's child, nothing is returned.
    EXPECT_EQ(launchedUnitId(terminal, "/user.slice/user-1000.slice/session-2.scope"),
              "org.gnome.Terminal");
    // A program started from the terminal's shell shares its unit.
    EXPECT_EQ(launchedUnitId(terminal, terminal), std::nullopt);
    EXPECT_EQ(launchedUnitId(slice + "app-org.kde.konsole@0a1b.service", slice),
              "org.kde.konsole");
    // The systemd escape \x2d in the unit name is turned back into '-', and the launcher part is
    // optional: app-xterm-77 gives xterm.
    EXPECT_EQ(launchedUnitId(slice + "app-gnome-my\\x2dapp-77.scope", slice), "my-app");
    EXPECT_EQ(launchedUnitId(slice + "app-xterm-77.scope", slice), "xterm");
    EXPECT_EQ(launchedUnitId(slice + "dbus.service", slice), std::nullopt);
    // dbus.service lacks the app- prefix, and app-a-b-c-d has more dash-separated parts than the
    // forms above; neither yields an id.
    EXPECT_EQ(launchedUnitId(slice + "app-a-b-c-d.scope", slice), std::nullopt);
}

TEST(IdentityRules, EntryFoundByItsExecProgramWhenOnlyOneRunsIt) {
    // env and its NAME=value assignments are skipped, and double quotes keep a path with spaces
    // whole. An unterminated quote or a lone field code gives no program.
    EXPECT_EQ(execProgram("env GTK_THEME=x LANG=C /usr/bin/foo --x %U"), "/usr/bin/foo");
    EXPECT_EQ(execProgram("\"/opt/my app/run\" %f"), "/opt/my app/run");
    EXPECT_EQ(execProgram("\"/unterminated"), std::nullopt);
    EXPECT_EQ(execProgram("%U"), std::nullopt);
    std::vector<DesktopEntry> all = {entry("foo", "foo %U"), entry("bar", "/usr/bin/bar"),
                                     entry("py1", "python3 one.py"), entry("py2", "python3 two.py"),
                                     entry("none")};
    // A bare "foo" in Exec matches /usr/bin/foo, but an absolute Exec matches only its own path.
    // Two entries running python3 cancel each other, and a relative lookup finds nothing.
    EXPECT_EQ(entryByExec(all, "/usr/bin/foo"), &all[0]);
    EXPECT_EQ(entryByExec(all, "/usr/bin/bar"), &all[1]);
    EXPECT_EQ(entryByExec(all, "/usr/local/bin/bar"), nullptr);  // absolute: that path only
    EXPECT_EQ(entryByExec(all, "/usr/bin/python3"), nullptr);     // several: none
    EXPECT_EQ(entryByExec(all, "foo"), nullptr);
}

TEST(IdentityRules, LaunchedByUserMeansShownAndNoArgumentsButFieldCodes) {
    // Accepted: no arguments beyond the field codes %U, %f, %i and %F, also after env and after a
    // quoted path.
    for (const char* exec : {"foo", "foo %U", "env A=1 /usr/bin/foo %f %i", "\"/opt/a b/run\" %F"})
        EXPECT_TRUE(launchedByUser(entry("e", exec))) << exec;
    // Rejected: a real argument, even after a field code; %%, an unknown %z, an unterminated
    // quote, a field code with no program, and empty text.
    for (const char* exec :
         {"foo --preferences", "foo %U -x", "foo %%", "foo %z", "foo \"open", "%U", ""})
        EXPECT_FALSE(launchedByUser(entry("e", exec))) << exec;
    EXPECT_FALSE(launchedByUser(entry("e")));
    // helper is copied before hidden is set, so each of the two differs from a valid entry by
    // exactly one flag.
    DesktopEntry hidden = entry("e", "foo %U"), helper = hidden;
    hidden.hidden = true;
    helper.noDisplay = true;
    EXPECT_FALSE(launchedByUser(hidden));
    EXPECT_FALSE(launchedByUser(helper));
}

TEST(IdentityRules, ReverseDnsIdNamesItsLastPart) {
    // True when the id, or its last dot-separated part, equals the name with case ignored. A
    // suffix, a longer last part, a shorter id or an empty last part is false.
    EXPECT_TRUE(idNames("org.xfce.mousepad", "mousepad"));
    EXPECT_TRUE(idNames("org.xfce.Mousepad", "mousepad"));
    EXPECT_TRUE(idNames("mousepad", "Mousepad"));
    EXPECT_FALSE(idNames("org.xfce.mousepad-settings", "mousepad"));
    EXPECT_FALSE(idNames("notmousepad", "mousepad"));
    EXPECT_FALSE(idNames("pad", "mousepad"));
    EXPECT_FALSE(idNames("org.x.", ""));
}

TEST(IdentityRules, OfSeveralExecEntriesOnlyOneBestBothWaysIsChosen) {
    // Launched but not named, against named but not launched: no guess.
    std::vector<DesktopEntry> split = {entry("com.other.Launcher", "foo %U"),
                                       entry("org.x.foo", "foo --daemon")};
    // com.other.Launcher is launched by the user but does not name foo, while org.x.foo names foo
    // but has an argument, so neither is best both ways.
    EXPECT_EQ(entryByExec(split, "/usr/bin/foo"), nullptr);
    // One entry best both ways beats any number of lesser ones.
    std::vector<DesktopEntry> several = {entry("org.x.foo-helper", "foo --daemon"),
                                         entry("org.x.Foo", "foo %U"), entry("foo", "foo --x"),
                                         entry("org.y.tool", "foo")};
    // Only org.x.Foo is both launched plainly (foo %U) and named for the program. The others meet
    // one test or neither.
    EXPECT_EQ(entryByExec(several, "/usr/bin/foo"), &several[1]);
    // Two equal best ones: none.
    several.push_back(entry("org.z.foo", "/usr/bin/foo %F"));
    // org.z.foo also meets both tests, with an absolute Exec and %F, so the tie yields nothing.
    EXPECT_EQ(entryByExec(several, "/usr/bin/foo"), nullptr);
    // The window's instance names an entry too.
    std::vector<DesktopEntry> byWindow = {entry("org.a.Paint", "pnt %U"),
                                          entry("org.a.Draw", "pnt %U")};
    WmClass wc{"draw", "Pnt"};
    // The instance "draw" names org.a.Draw, breaking the tie between two identical Exec lines;
    // without a WmClass the tie stands.
    EXPECT_EQ(entryByExec(byWindow, "/usr/bin/pnt", &wc), &byWindow[1]);
    EXPECT_EQ(entryByExec(byWindow, "/usr/bin/pnt"), nullptr);
}

TEST(VisibleArea, ClientDrawnMarginsAreLeftOut) {
    using platform::x11::visibleArea;
    // Margins come as left, right, top, bottom: 452−26−26 = 400 wide and 352−23−29 = 300 high,
    // starting at (26, 23).
    auto v = visibleArea(452, 352, {26, 26, 23, 29});
    EXPECT_EQ(v.x, 26);
    EXPECT_EQ(v.y, 23);
    EXPECT_EQ(v.width, 400);
    EXPECT_EQ(v.height, 300);
    v = visibleArea(40, 40, {20, 20, 0, 0});  // nothing would be left: ignored
    EXPECT_EQ(v.width, 40);
    // Adding 0xFFFFFFFF to 1 would wrap to a small sum, so the margins are ignored and the full
    // width is kept.
    v = visibleArea(40, 40, {0xFFFFFFFFu, 1, 0, 0});  // no wrap-around
    EXPECT_EQ(v.width, 40);
    // With only three values the margins are ignored, so the origin stays at 0.
    v = visibleArea(40, 40, {1, 2, 3});
    EXPECT_EQ(v.x, 0);
}

}  // namespace
