// The GNOME backend's pure parts: the settings list text "allow" edits and
// the Shell's version text.
#include "platform/gnome/settings_text.hpp"

#include <gtest/gtest.h>

namespace {

using platform::gnome::formatStringList;
using platform::gnome::parseStringList;
using platform::gnome::shellMajorOf;
using List = std::vector<std::string>;

// Each input is a form gsettings prints: an empty list typed as "@as []", a bare "[]", and text
// with a trailing newline are all accepted.
TEST(GnomeSettingsText, ReadsWhatGsettingsPrints) {
    EXPECT_EQ(parseStringList("@as []\n"), List{});
    EXPECT_EQ(parseStringList("[]"), List{});
    EXPECT_EQ(parseStringList("['a@b', 'c']\n"), (List{"a@b", "c"}));
    // Either quote may delimit an item, and inside single quotes a backslash escapes the quote and
    // itself, so 'q\'\\' reads as q'\.
    EXPECT_EQ(parseStringList("[\"it's\", 'q\\'\\\\']"), (List{"it's", "q'\\"}));
}

// Each case lacks something a list needs: the brackets, a closing quote or bracket, an item after
// a comma, a comma between items, or an end with nothing after it.
TEST(GnomeSettingsText, RefusesWhatIsNoList) {
    for (const char* bad : {"", "'a'", "['a'", "['a',]", "['a' 'b']", "['a'] x", "[a]", "['a"})
        EXPECT_FALSE(parseStringList(bad)) << bad;
}

TEST(GnomeSettingsText, WritesWhatItReads) {
    List items{"windows@companion", "o'dd\\one", ""};
    EXPECT_EQ(formatStringList({}), "[]");
    // The items include a quote, a backslash and an empty string, so formatting must escape
    // everything parsing unescapes.
    EXPECT_EQ(parseStringList(formatStringList(items)), items);
}

TEST(GnomeSettingsText, ShellMajorFromEitherVersionText) {
    EXPECT_EQ(shellMajorOf("GNOME Shell 51.0\n"), 51);
    EXPECT_EQ(shellMajorOf("GNOME Shell 43.9\n"), 43);
    EXPECT_EQ(shellMajorOf("45.beta"), 45);
    EXPECT_EQ(shellMajorOf("3.38.4"), 3);
    EXPECT_EQ(shellMajorOf("50"), 50);
    // Anything else says nothing: the caller does not guess a form.
    EXPECT_EQ(shellMajorOf(""), 0);
    EXPECT_EQ(shellMajorOf("GNOME Shell \n"), 0);
    EXPECT_EQ(shellMajorOf("gnome-shell: command not found"), 0);
    EXPECT_EQ(shellMajorOf("51x"), 0);
    // A major too large, a sign or a zero major all give 0, the same answer as text with no
    // version in it.
    EXPECT_EQ(shellMajorOf("99999.0"), 0);
    EXPECT_EQ(shellMajorOf("-51.0"), 0);
    EXPECT_EQ(shellMajorOf("0.0"), 0);
}

}  // namespace
