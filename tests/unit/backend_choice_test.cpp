// Which backends a session gets, best first, and how the session is read.
#include "platform/backend.hpp"
#include "tests/unit/scratch.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

using platform::BackendKind;
using platform::backendOrder;
using platform::namesDesktop;
using platform::Session;
using V = std::vector<BackendKind>;

// Session{} is no Wayland, no sway socket and an empty desktop: only x11 is left.
TEST(BackendChoice, X11AloneWithoutAWaylandSessionAndAlwaysLast) {
    EXPECT_EQ(backendOrder(Session{}), V{BackendKind::x11});
    // A stale SWAYSOCK outside a Wayland session does not count.
    EXPECT_EQ(backendOrder(Session{false, true, "sway"}), V{BackendKind::x11});
    // Nor does a Wayland desktop's name in an X11 session.
    EXPECT_EQ(backendOrder(Session{false, false, "GNOME"}), V{BackendKind::x11});
    EXPECT_EQ(backendOrder(Session{false, false, "KDE"}), V{BackendKind::x11});
    // In a Wayland session x11 stays the last fallback, and sway is not first without its socket.
    V wayland = backendOrder(Session{true, false, "GNOME"});
    ASSERT_FALSE(wayland.empty());
    EXPECT_EQ(wayland.back(), BackendKind::x11);
    EXPECT_NE(wayland.front(), BackendKind::sway);
}

TEST(BackendChoice, SwaysIpcFirstWhenItsSocketIsNamed) {
    // With Wayland and a named socket sway leads, x11 closes, so at least two backends come back.
    auto order = backendOrder(Session{true, true, "sway"});
    ASSERT_GE(order.size(), 2u);
    EXPECT_EQ(order.front(), BackendKind::sway);
    EXPECT_EQ(order.back(), BackendKind::x11);
}

TEST(BackendChoice, EachWaylandDesktopGetsItsOwnBackendThenTheToplevelProtocols) {
    const V gnome{BackendKind::gnome, BackendKind::wlroots, BackendKind::x11};
    const V kde{BackendKind::kde, BackendKind::wlroots, BackendKind::x11};
    const V sway{BackendKind::sway, BackendKind::wlroots, BackendKind::x11};
    const V protocols{BackendKind::wlroots, BackendKind::x11};
    struct Case {
        Session session;
        V order;
    };
    // Fields are wayland, swaySocket, desktop. The desktop list picks gnome or kde; a named socket
    // picks sway whatever the desktop says, even empty; "GNOME-Flashback" is not GNOME, as entries
    // match whole.
    const Case cases[] = {
        {{true, false, "GNOME"}, gnome},
        {{true, false, "ubuntu:GNOME"}, gnome},
        {{true, false, "GNOME:GNOME-Classic"}, gnome},
        {{true, false, "gnome"}, gnome},
        {{true, false, "KDE"}, kde},
        {{true, false, "sway"}, protocols},  // no IPC socket named
        {{true, true, "sway"}, sway},
        {{true, true, ""}, sway},
        {{true, false, "labwc:wlroots"}, protocols},
        {{true, false, "Hyprland"}, protocols},
        {{true, false, "GNOME-Flashback"}, protocols},
        {{true, false, "Unknown"}, protocols},
        {{true, false, ""}, protocols},
    };
    // The failure message names the desktop and whether the socket was set, so a failing case can
    // be told apart.
    for (const Case& c : cases)
        EXPECT_EQ(backendOrder(c.session), c.order)
            << c.session.desktop << (c.session.swaySocket ? " with SWAYSOCK" : "");
}

TEST(BackendChoice, DesktopListIsColonSeparatedAndCaseBlind) {
    // namesDesktop(list, name) holds when some colon-separated entry of list equals name, ignoring
    // case.
    EXPECT_TRUE(namesDesktop("GNOME", "GNOME"));
    EXPECT_TRUE(namesDesktop("ubuntu:GNOME", "GNOME"));
    EXPECT_TRUE(namesDesktop("GNOME:GNOME-Classic", "GNOME"));
    EXPECT_TRUE(namesDesktop("kde", "KDE"));
    EXPECT_TRUE(namesDesktop("labwc:wlroots", "wlroots"));
    // A prefix is not enough: "GNOME-Flashback" is one entry, not GNOME.
    EXPECT_FALSE(namesDesktop("GNOME-Flashback", "GNOME"));
    EXPECT_FALSE(namesDesktop("KDE", "GNOME"));
    EXPECT_FALSE(namesDesktop("", "GNOME"));
    // Empty entries match no name, not even an empty one.
    EXPECT_FALSE(namesDesktop("::", "GNOME"));
    EXPECT_FALSE(namesDesktop("a::b", ""));
}

TEST(BackendChoice, SessionReadFromTheEnvironment) {
    // Starts from an environment without these three, so the empty case reads all fields as unset.
    unit::ClearedEnv env{"WAYLAND_DISPLAY", "SWAYSOCK", "XDG_CURRENT_DESKTOP"};
    Session none = platform::currentSession();
    EXPECT_FALSE(none.wayland);
    EXPECT_FALSE(none.swaySocket);
    EXPECT_EQ(none.desktop, "");

    // WAYLAND_DISPLAY alone makes the session Wayland; the desktop string is kept verbatim, colons
    // and all.
    setenv("WAYLAND_DISPLAY", "wayland-1", 1);
    setenv("SWAYSOCK", "", 1);  // empty: not named
    setenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME", 1);
    Session s = platform::currentSession();
    EXPECT_TRUE(s.wayland);
    EXPECT_FALSE(s.swaySocket);
    EXPECT_EQ(s.desktop, "ubuntu:GNOME");
}

}  // namespace
