// The XPM parser: colour forms, keys, hostile headers and truncated input.
#include "platform/icons/xpm.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace platform::icons;

// An empty name table, so only the names the decoder resolves by itself, such as None, are
// resolved.
const ColourNames kNoNames;

// A document with `header`, `colours` and `rows`, each line quoted.
std::string xpm(const std::string& header, std::initializer_list<const char*> colours,
                std::initializer_list<const char*> rows) {
    // Wraps the header, colour lines and rows in the C-array form. Each row is followed by a
    // comma, so the last row also ends with a comma before "};".
    std::string out = "/* XPM */\nstatic char *x[] = {\n/* values */\n\"" + header + "\"";
    for (const char* c : colours) out += ",\n\"" + std::string(c) + "\"";
    out += ",\n/* pixels */";
    for (const char* r : rows) out += "\n\"" + std::string(r) + "\",";
    return out + "};\n";
}

// Reads pixel (x, y) as 0xRRGGBBAA from the row-major buffer of four bytes per pixel.
uint32_t pixel(const platform::RgbaImage& img, int x, int y) {
    const uint8_t* p = &img.rgba[(size_t(y) * size_t(img.width) + size_t(x)) * 4];
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

TEST(XpmColours, HexFormsNamesAndNone) {
    // Only two lines become names: the "!" comment, the line without numbers and the one with 300
    // are skipped, so names.size() is 2. Names match without regard to case or spaces, so
    // SteelBlue finds "steel blue".
    ColourNames names = colourNames("! comment\n 70 130 180\t\tsteel blue\n100 149 237\t\tCornflowerBlue\r\n"
                                    "bad line\n300 0 0 too bright\n");
    EXPECT_EQ(xpmColour("#f0a", names), 0xFF00AAFFu);
    EXPECT_EQ(xpmColour("#12AB34", names), 0x12AB34FFu);
    // Nine or twelve hex digits split into three equal channels, and the top two digits of each
    // are kept: 123, abc, 456 give 12, AB, 45.
    EXPECT_EQ(xpmColour("#123abc456", names), 0x12AB45FFu);
    EXPECT_EQ(xpmColour("#ffff80000000", names), 0xFF8000FFu);
    EXPECT_EQ(xpmColour("None", names), 0u);
    EXPECT_EQ(xpmColour("none", names), 0u);
    // Gray and dark grey are not in the two-entry table, so they resolve from names the parser
    // knows itself.
    EXPECT_EQ(xpmColour("Gray", names), 0xBEBEBEFFu);  // X's grey, not the web's
    EXPECT_EQ(xpmColour("dark grey", names), 0xA9A9A9FFu);
    EXPECT_EQ(xpmColour("SteelBlue", names), 0x4682B4FFu);
    EXPECT_EQ(xpmColour("cornflower blue", names), 0x6495EDFFu);
    EXPECT_EQ(names.size(), 2u);
    // SteelBlue is refused only with kNoNames, which shows it came from the table; "#12 34 56" is
    // refused because spaces are not hex digits.
    for (const char* bad : {"#", "#12", "#12345", "#1234567890123", "#ggg", "SteelBlue", "", "#12 34 56"})
        EXPECT_FALSE(xpmColour(bad, bad == std::string("SteelBlue") ? kNoNames : names)) << bad;
}

TEST(XpmColours, KeysPreferColourThenGreyThenMono) {
    // Header "5 1 5 2" means five wide, one high, five colours and two characters per pixel. A 'c'
    // value wins over 'g4' and 'm', and 's' is a symbolic name that gives no colour.
    auto img = decodeXpm(xpm("5 1 5 2", {"aa m black c #FF0000", "bb g4 #00FF00 m white", "cc s bg c None",
                                         "dd c no such colour m blue", "ee s only"},
                             {"aabbccddee"}),
                         64, kNoNames);
    ASSERT_TRUE(img);
    EXPECT_EQ(pixel(*img, 0, 0), 0xFF0000FFu);
    EXPECT_EQ(pixel(*img, 1, 0), 0x00FF00FFu);
    EXPECT_EQ(pixel(*img, 2, 0), 0u);
    EXPECT_EQ(pixel(*img, 3, 0), 0x0000FFFFu);  // an unknown 'c' falls back to 'm'
    EXPECT_EQ(pixel(*img, 4, 0), 0u);           // nothing resolvable: transparent
}

TEST(XpmDecode, CodesWithSpacesQuotesAndHotSpot) {
    // The header has six numbers, the last two a hot spot. The codes are a space after a tab, an
    // escaped quote and an escaped backslash, so pixel (0,0) is the quote's white.
    auto img = decodeXpm("/* XPM */ static const char * const i[]={\"3 2 3 1 1 1\",\" \tc #000000\","
                         "\"\\\" c #FFFFFF\",\"\\\\ c blue\", \"\\\" \\\\\", \"\\\\\\\" \"};",
                         64, kNoNames);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->height, 2);
    EXPECT_EQ(pixel(*img, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(pixel(*img, 1, 0), 0x000000FFu);
    EXPECT_EQ(pixel(*img, 2, 0), 0x0000FFFFu);
    EXPECT_EQ(pixel(*img, 1, 1), 0xFFFFFFFFu);
    // A quoted string inside a comment is not taken as the header, so "7 8 9 2" is read, with two
    // characters per pixel.
    EXPECT_EQ(xpmHeader("/* XPM */ x[] = { /* \"1 1\" */ \"7 8 9 2\" };")->charsPerPixel, 2u);
}

TEST(XpmDecode, HostileHeadersAndTruncatedInputAreRefused) {
    auto ok = [](const std::string& header, std::initializer_list<const char*> colours,
                 std::initializer_list<const char*> rows) {
        // True when the built document decodes within a side limit of 1024.
        return bool(decodeXpm(xpm(header, colours, rows), 1024, kNoNames));
    };
    EXPECT_TRUE(ok("2 2 2 1", {"a c red", "b c blue"}, {"ab", "ba"}));
    // Refused headers: a width over the limit, heights too large to hold, a zero width, more
    // colours than four pixels can use, zero or five characters per pixel, a missing field,
    // trailing text and a negative count.
    EXPECT_FALSE(ok("1025 1 1 1", {"a c red"}, {"a"}));
    EXPECT_FALSE(ok("1 4294967295 1 1", {"a c red"}, {"a"}));
    EXPECT_FALSE(ok("1 99999999999 1 1", {"a c red"}, {"a"}));
    EXPECT_FALSE(ok("0 1 1 1", {"a c red"}, {""}));
    EXPECT_FALSE(ok("2 2 5 1", {"a c red", "b c red", "c c red", "d c red", "e c red"}, {"ab", "ba"}));
    EXPECT_FALSE(ok("2 2 2 0", {"a c red", "b c blue"}, {"ab", "ba"}));
    EXPECT_FALSE(ok("1 1 1 5", {"aaaaa c red"}, {"aaaaa"}));
    EXPECT_FALSE(ok("2 2 2", {"a c red", "b c blue"}, {"ab", "ba"}));
    EXPECT_FALSE(ok("2 2 2 1x", {"a c red", "b c blue"}, {"ab", "ba"}));
    EXPECT_FALSE(ok("2 2 -2 1", {"a c red", "b c blue"}, {"ab", "ba"}));
    EXPECT_FALSE(ok("2 2 2 1", {"a c red", "b c blue"}, {"ab", "b"}));           // short row
    EXPECT_FALSE(ok("2 2 2 1", {"a c red", "b c blue"}, {"ab"}));                // missing row
    EXPECT_FALSE(ok("2 2 2 1", {"a c red", "b c blue"}, {"ab", "bc"}));          // unknown pixel
    EXPECT_FALSE(ok("2 2 3 1", {"a c red", "b c blue"}, {"ab", "ba", "aa"}));    // a colour missing
    EXPECT_FALSE(ok("2 2 2 1", {"a c red", "b"}, {"ab", "ba"}));                 // an entry without a key
    EXPECT_FALSE(ok("2 2 2 2", {"a", "bb c blue"}, {"bbbb", "bbbb"}));           // entry shorter than a code
    std::string full = xpm("2 2 2 1", {"a c red", "b c blue"}, {"ab", "ba"});
    // Every prefix that ends before the last row's closing quote is refused, starting from the
    // empty string.
    for (size_t cut = 0; cut + 6 < full.size(); ++cut)
        EXPECT_FALSE(decodeXpm(full.substr(0, cut), 1024, kNoNames)) << cut;
    EXPECT_FALSE(decodeXpm("/* XPM */ x[] = { \"2 2 2 1\", \"a c red\n\", \"b c blue\", \"ab\", \"ba\"};",
                           1024, kNoNames));  // a newline inside a string
    // A non-string item among the strings is refused.
    EXPECT_FALSE(decodeXpm("/* XPM */ x[] = { \"2 2 2 1\", \"a c red\", NULL, \"b c blue\", \"ab\", \"ba\"};",
                           1024, kNoNames));
    EXPECT_FALSE(decodeXpm("static char *x[] = { \"1 1 1 1\", \"a c red\", \"a\" };", 1024, kNoNames));
}

}  // namespace
