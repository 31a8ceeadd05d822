// The toplevel protocols' strings as the companion keeps them: whole when
// they are fine, cut at a character boundary, repaired when not UTF-8.
#include "platform/wlroots/toplevel_text.hpp"

#include "base/utf8.hpp"

#include <gtest/gtest.h>

namespace {

using platform::wlroots::kMaxIdentifier;
using platform::wlroots::kMaxToplevelText;
using platform::wlroots::toplevelIdentifier;
using platform::wlroots::toplevelText;

TEST(ToplevelText, TitlesAreKeptWholeCutAtACharacterOrRepaired) {
    // A title ending in a character of several bytes keeps it.
    EXPECT_EQ(toplevelText("café"), "café");
    EXPECT_EQ(toplevelText("日本語"), "日本語");
    EXPECT_EQ(toplevelText("🙂"), "🙂");
    EXPECT_EQ(toplevelText(""), "");
    EXPECT_EQ(toplevelText(nullptr), "");
    // A client's Latin-1 or broken bytes become U+FFFD.
    EXPECT_EQ(toplevelText("caf\xE9"), "caf\xEF\xBF\xBD");
    EXPECT_EQ(toplevelText("\xC3"), "\xEF\xBF\xBD");

    // Past the bound: cut before the character that crosses it.
    std::string long_(kMaxToplevelText - 1, 'a');
    long_ += "é and more";
    std::string kept = toplevelText(long_.c_str());
    EXPECT_EQ(kept, std::string(kMaxToplevelText - 1, 'a'));
    // Repair lengthens; the result still fits, still valid.
    std::string bad(kMaxToplevelText, '\xFF');
    kept = toplevelText(bad.c_str());
    EXPECT_LE(kept.size(), kMaxToplevelText);
    EXPECT_TRUE(base::validUtf8(kept));
}

TEST(ToplevelText, IdentifiersAreKeptAsSentOrRefused) {
    EXPECT_EQ(toplevelIdentifier("3f9b2c1d8e7a6b5c"), "3f9b2c1d8e7a6b5c");
    EXPECT_EQ(toplevelIdentifier(nullptr), "");
    std::string longest(kMaxIdentifier, 'a');
    EXPECT_EQ(toplevelIdentifier(longest.c_str()), longest);
    std::string longer(kMaxIdentifier + 1, 'a');
    EXPECT_EQ(toplevelIdentifier(longer.c_str()), "");
}

}  // namespace
