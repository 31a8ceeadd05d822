// Pairing wlr and ext toplevel handles by the order a compositor announces
// them: the orders labwc and sway use, and what must link nothing.
#include "platform/wlroots/toplevel_link.hpp"

#include <gtest/gtest.h>

namespace {

using platform::wlroots::HandleKind;
using platform::wlroots::linkClosed;
using platform::wlroots::linkDescribed;
using platform::wlroots::linkedTo;
using platform::wlroots::linkNew;
using platform::wlroots::Links;
using platform::wlroots::linkSettle;

constexpr HandleKind W = HandleKind::wlr, E = HandleKind::ext;

// One window as labwc announces it after start-up: the wlr handle with its
// details (done comes later, when the compositor is idle), then the ext one
// with its details and done.
void labwcWindow(Links& l, uint64_t wlr, uint64_t ext, const std::string& app, const std::string& title) {
    linkNew(l, W, wlr);
    linkNew(l, E, ext);
    linkDescribed(l, E, ext, app, title);
    linkDescribed(l, W, wlr, app, title);
}

TEST(ToplevelLink, HandlesAnnouncedOnBindingPairByPosition) {
    Links l;
    // Bound together: every wlr handle, then every ext handle, oldest first.
    for (uint64_t k : {1, 2, 3}) linkNew(l, W, k);
    for (uint64_t k : {1, 2, 3}) linkDescribed(l, W, k, "foot", "foot");
    for (uint64_t k : {11, 12, 13}) {
        linkNew(l, E, k);
        linkDescribed(l, E, k, "foot", "foot");
    }
    EXPECT_FALSE(linkedTo(l, W, 1));  // not before the round trip is over
    linkSettle(l);
    EXPECT_EQ(linkedTo(l, W, 1), 11u);
    EXPECT_EQ(linkedTo(l, W, 2), 12u);
    EXPECT_EQ(linkedTo(l, E, 13), 3u);
}

TEST(ToplevelLink, OnBindingAnyDifferenceLinksNothing) {
    Links counts;
    linkNew(counts, W, 1);
    linkNew(counts, W, 2);
    linkDescribed(counts, W, 1, "a", "x");
    linkDescribed(counts, W, 2, "a", "x");
    linkNew(counts, E, 11);
    linkDescribed(counts, E, 11, "a", "x");
    linkSettle(counts);
    EXPECT_FALSE(linkedTo(counts, W, 1));
    EXPECT_FALSE(linkedTo(counts, W, 2));

    // Same count, another order: no pair is believed, even the alike ones.
    Links order;
    linkNew(order, W, 1);
    linkNew(order, W, 2);
    linkNew(order, W, 3);
    linkDescribed(order, W, 1, "a", "x");
    linkDescribed(order, W, 2, "b", "y");
    linkDescribed(order, W, 3, "c", "z");
    for (auto [k, app, title] : {std::tuple{11, "b", "y"}, {12, "a", "x"}, {13, "c", "z"}}) {
        linkNew(order, E, uint64_t(k));
        linkDescribed(order, E, uint64_t(k), app, title);
    }
    linkSettle(order);
    for (uint64_t k : {1, 2, 3}) EXPECT_FALSE(linkedTo(order, W, k)) << k;

    // A handle not yet described when the round trip ends.
    Links early;
    linkNew(early, W, 1);
    linkNew(early, E, 11);
    linkDescribed(early, E, 11, "a", "x");
    linkSettle(early);
    linkDescribed(early, W, 1, "a", "x");
    EXPECT_FALSE(linkedTo(early, W, 1));
}

TEST(ToplevelLink, NewWindowsPairInEitherOrderOnceDescribedAlike) {
    Links l;
    linkSettle(l);
    labwcWindow(l, 1, 11, "foot", "foot");
    labwcWindow(l, 2, 12, "foot", "foot");
    EXPECT_EQ(linkedTo(l, W, 1), 11u);
    EXPECT_EQ(linkedTo(l, W, 2), 12u);
    EXPECT_EQ(linkedTo(l, E, 12), 2u);
    // ext first, then wlr (sway's order).
    linkNew(l, E, 13);
    linkDescribed(l, E, 13, "gedit", "doc");
    linkNew(l, W, 3);
    EXPECT_FALSE(linkedTo(l, W, 3));  // not before both are described
    linkDescribed(l, W, 3, "gedit", "doc");
    EXPECT_EQ(linkedTo(l, W, 3), 13u);
    // An Xwayland window on sway: a class as its wlr app_id, none as its
    // ext one.
    linkNew(l, E, 14);
    linkDescribed(l, E, 14, "", "xwin");
    linkNew(l, W, 4);
    linkDescribed(l, W, 4, "XDemo", "xwin");
    EXPECT_EQ(linkedTo(l, W, 4), 14u);
    // A believed pair stays while titles change on each side apart.
    linkDescribed(l, E, 13, "gedit", "doc *");
    EXPECT_EQ(linkedTo(l, W, 3), 13u);
}

TEST(ToplevelLink, UnpairedOrDifferentHandlesLinkNothing) {
    Links l;
    linkSettle(l);
    // Described differently: not believed until both are described alike.
    labwcWindow(l, 1, 11, "foot", "one");
    linkNew(l, W, 2);
    linkNew(l, E, 12);
    linkDescribed(l, E, 12, "foot", "two");
    linkDescribed(l, W, 2, "foot", "");
    EXPECT_FALSE(linkedTo(l, W, 2));
    linkDescribed(l, W, 2, "bar", "two");
    EXPECT_FALSE(linkedTo(l, W, 2));
    linkDescribed(l, W, 2, "foot", "two");
    EXPECT_EQ(linkedTo(l, W, 2), 12u);

    // Two wlr handles in a row: the first has no pair; the second pairs
    // with the ext handle after it.
    linkNew(l, W, 3);
    linkNew(l, W, 4);
    linkNew(l, E, 14);
    linkDescribed(l, W, 3, "a", "x");
    linkDescribed(l, W, 4, "a", "x");
    linkDescribed(l, E, 14, "a", "x");
    EXPECT_FALSE(linkedTo(l, W, 3));
    EXPECT_EQ(linkedTo(l, W, 4), 14u);
    EXPECT_FALSE(linkedTo(l, E, 14) == 3u);

    // Closing one side unlinks the other; its number is never reused.
    linkClosed(l, W, 1);
    EXPECT_FALSE(linkedTo(l, E, 11));
    linkNew(l, W, 5);
    linkDescribed(l, W, 5, "foot", "one");
    EXPECT_FALSE(linkedTo(l, W, 5));

    // A new handle that closes before its pair comes leaves no pair
    // behind: the next handle waits for its own.
    Links m;
    linkSettle(m);
    linkNew(m, E, 16);
    linkClosed(m, E, 16);
    linkNew(m, W, 6);
    linkDescribed(m, W, 6, "b", "y");
    EXPECT_FALSE(linkedTo(m, W, 6));
    linkNew(m, E, 17);
    linkDescribed(m, E, 17, "b", "y");
    EXPECT_EQ(linkedTo(m, W, 6), 17u);
}

TEST(ToplevelLink, PastTheLimitNewHandlesAreUnknown) {
    Links l;
    linkSettle(l);
    linkNew(l, W, 1, 1);
    linkNew(l, E, 11, 1);
    linkDescribed(l, W, 1, "a", "x");
    linkDescribed(l, E, 11, "a", "x");
    EXPECT_FALSE(linkedTo(l, W, 1));
    EXPECT_EQ(l.handles.size(), 1u);
}

}  // namespace
