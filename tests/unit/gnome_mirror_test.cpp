// The GNOME mirror's rules: which snapshot replaces the one held, and what
// a list read from the extension promises (unique numbers, a listed focus,
// the wrong shapes refused).
#include "platform/gnome/mirror.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>

namespace {

using namespace platform::gnome;

TEST(GnomeMirror, OnlyTheSubscribedShellReplacesAndOnlyWithNewer) {
    Mirror held;
    held.source = ":1.5";
    held.sequence = 10;
    // Not subscribed: nothing is taken, from anyone.
    EXPECT_FALSE(replaces(nullptr, "", ":1.5", 1));
    EXPECT_FALSE(replaces(&held, "", ":1.5", 11));
    // Another program on the bus cannot push windows in.
    EXPECT_FALSE(replaces(&held, ":1.5", ":1.9", 11));
    // Older or the same snapshot again never replaces a newer one.
    EXPECT_FALSE(replaces(&held, ":1.5", ":1.5", 9));
    EXPECT_FALSE(replaces(&held, ":1.5", ":1.5", 10));
    EXPECT_TRUE(replaces(&held, ":1.5", ":1.5", 11));
    // A number skipped loses nothing: each snapshot is the whole list.
    EXPECT_TRUE(replaces(&held, ":1.5", ":1.5", 500));
    // A new Shell counts from its own start.
    EXPECT_TRUE(replaces(&held, ":1.7", ":1.7", 1));
    EXPECT_TRUE(replaces(nullptr, ":1.7", ":1.7", 0));
}

sd_bus* unconnectedBus() {
    static sd_bus* b = [] {
        sd_bus* b = nullptr;
        int fds[2];
        if (sd_bus_new(&b) < 0 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) < 0 ||
            sd_bus_set_fd(b, fds[0], fds[0]) < 0 || sd_bus_start(b) < 0)
            return static_cast<sd_bus*>(nullptr);
        return b;
    }();
    return b;
}

using Message = std::unique_ptr<sd_bus_message, decltype(&sd_bus_message_unref)>;

Message snapshot(uint64_t sequence, uint32_t focused,
                 const std::vector<std::pair<uint32_t, std::string>>& windows) {
    sd_bus_message* m = nullptr;
    EXPECT_GE(sd_bus_message_new_method_call(unconnectedBus(), &m, ":1.1", "/o", "a.b", "Windows"), 0);
    EXPECT_GE(sd_bus_message_append(m, "tu", sequence, focused), 0);
    EXPECT_GE(sd_bus_message_open_container(m, 'a', "(uiidiiiissssssbbd)"), 0);
    for (const auto& [number, title] : windows)
        EXPECT_GE(sd_bus_message_append(m, "(uiidiiiissssssbbd)", number, 42, 0, 2.0, 0, 0, -3, 300,
                                        title.c_str(), "", "", "", "", "", 0, 1, 0.0),
                  0);
    EXPECT_GE(sd_bus_message_close_container(m), 0);
    EXPECT_GE(sd_bus_message_seal(m, 1, 0), 0);
    EXPECT_GE(sd_bus_message_rewind(m, 1), 0);
    return Message(m, sd_bus_message_unref);
}

TEST(GnomeMirror, AReadListKeepsItsPromises) {
    ASSERT_NE(unconnectedBus(), nullptr);
    uint64_t sequence = 0;
    auto list = readSnapshot(snapshot(7, 2, {{1, "a"}, {2, "b"}, {1, "a again"}}).get(), sequence);
    ASSERT_TRUE(list);
    EXPECT_EQ(sequence, 7u);
    ASSERT_EQ(list->windows.size(), 2u);  // the first of a number is kept
    EXPECT_EQ(list->windows[0].title, "a");
    EXPECT_EQ(list->focused, 2u);
    EXPECT_EQ(list->windows[0].width, 0);  // no negative sizes
    EXPECT_EQ(list->windows[0].opacity, 1);
    EXPECT_EQ(list->windows[0].scale, 1);

    // A focus on a window not listed is no focus.
    list = readSnapshot(snapshot(8, 9, {{1, "a"}}).get(), sequence);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->focused, 0u);

    // A list without its sequence number is refused.
    sd_bus_message* m = nullptr;
    ASSERT_GE(sd_bus_message_new_method_call(unconnectedBus(), &m, ":1.1", "/o", "a.b", "W"), 0);
    Message owned(m, sd_bus_message_unref);
    ASSERT_GE(sd_bus_message_append(m, "ua(uiidiiiissssssbbd)", 0u, 0), 0);
    ASSERT_GE(sd_bus_message_seal(m, 1, 0), 0);
    ASSERT_GE(sd_bus_message_rewind(m, 1), 0);
    EXPECT_FALSE(readSnapshot(m, sequence));
}

}  // namespace
