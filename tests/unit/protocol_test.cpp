// Request decoding, the strict JSON reader, UTF-8 repair, line splitting and
// the reply line.
#include "base/json.hpp"
#include "base/utf8.hpp"
#include "core/protocol.hpp"
#include "core/reader.hpp"
#include "core/reply.hpp"

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

namespace {

namespace json = boost::json;
using core::decodeRequest;

// Each line here must give no request: a top-level value that is not an object, a "cmd" that is
// missing, not a string or spelled in another case, an object left open, and any text after the
// closing brace. So the key match is case-sensitive, and the whole line must be exactly one
// object.
TEST(Decode, DropsEverythingThatIsNotAnObjectWithStringCmd) {
    for (const char* line :
         {"", "   ", "\r", "[]", "[{\"cmd\":\"front\"}]", "\"front\"", "42", "null", "true",
          "{\"id\":1}", "{\"cmd\":1}", "{\"cmd\":null}", "{\"cmd\":true}", "{\"cmd\":[]}",
          "{\"cmd\":{}}", "{\"cmd\":\"front\"", "{\"cmd\":\"front\"} x", "{\"cmd\":\"a\"}{}",
          "{\"CMD\":\"front\"}", "{\"Cmd\":\"front\"}"}) {
        EXPECT_FALSE(decodeRequest(line)) << line;
    }
}

// With no "id" the id is the int64 zero, not null. A key spelled "ID" is not the id, so that
// request also gets zero.
TEST(Decode, IdOfEveryTypeIsKeptAndAbsentIdIsZero) {
    auto r = decodeRequest(R"({"cmd":"ping"})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->id, json::value(0));
    EXPECT_TRUE(r->id.is_int64());
    // Both sides are serialized and the expected side is read by base::parseJson. The id must
    // therefore keep the kind and digits that reader gives, for example 18446744073709551615 as
    // uint64 and -9223372036854775808 as int64.
    for (const char* id : {"null", "\"a1\"", "[1,[2,{}]]", "{\"x\":{\"y\":null}}", "true", "-7",
                           "18446744073709551615", "-9223372036854775808", "0.5"}) {
        auto req = decodeRequest(std::string(R"({"cmd":"x","id":)") + id + "}");
        ASSERT_TRUE(req) << id;
        EXPECT_EQ(json::serialize(req->id), json::serialize(*base::parseJson(id))) << id;
    }
    auto upper = decodeRequest(R"({"cmd":"x","ID":5})");
    ASSERT_TRUE(upper);
    EXPECT_EQ(upper->id, json::value(0));
}

// The args must be allocated from the resource passed in, and the id from default storage. Moving
// the id into `kept` and then destroying `scratch` at the end of each round must leave `kept`
// readable.
TEST(Decode, ArgsLiveInTheGivenMemoryButTheIdOutlivesIt) {
    const std::string id = R"({"k":["a string too long to be stored inline"]})";
    json::value kept;
    for (int round = 0; round < 3; ++round) {  // the reused parser, too
        json::monotonic_resource scratch;
        auto r = decodeRequest(R"({"cmd":"x","pad":"long enough to need memory","id":)" + id + "}",
                               &scratch);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->args.storage().get(), &scratch);
        // A default-constructed storage_ptr names the default resource, so this checks that the id
        // was copied out of `scratch`.
        EXPECT_TRUE(r->id.storage().get() == json::storage_ptr().get());
        kept = std::move(r->id);
    }
    // Under the address sanitizer, a use after free if the id was in `scratch`.
    EXPECT_EQ(json::serialize(kept), id);
}

// A trailing carriage return is skipped like a space. The args keep every key of the object, "cmd"
// included. An empty command string is still a request.
TEST(Decode, CarriageReturnIsWhiteSpaceAndArgsHoldTheWholeObject) {
    auto r = decodeRequest("{\"cmd\":\"capture\",\"id\":3,\"window\":9}\r");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->cmd, "capture");
    EXPECT_EQ(r->args.at("window"), json::value(9));
    EXPECT_EQ(r->args.at("cmd"), json::value("capture"));
    EXPECT_TRUE(decodeRequest(R"(  {"cmd":""}  )"));
}

TEST(Decode, InvalidUtf8IsRepairedNotDroppedButALoneSurrogateEscapeIsDropped) {
    auto r = decodeRequest("{\"cmd\":\"p\xffng\",\"id\":\"\xc3\"}");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->cmd, "p\xEF\xBF\xBDng");
    EXPECT_EQ(r->id, json::value("\xEF\xBF\xBD"));
    for (const char* line : {R"({"cmd":"\ud800"})", R"({"cmd":"a\udc00b"})",
                             R"({"cmd":"x","id":"\ud800"})", R"({"cmd":"x","id":["\ud800\u0041"]})",
                             R"({"cmd":"x","id":"\udbff\udbff"})"})
        EXPECT_FALSE(decodeRequest(line)) << line;
    auto pair = decodeRequest(R"({"cmd":"\ud83d\ude00","id":"\u00e9"})");
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->cmd, "\xF0\x9F\x98\x80");
    EXPECT_EQ(pair->id, json::value("\xC3\xA9"));
}

// Refused: trailing commas, comments, NaN and Infinity, leading zeros, a bare minus, a leading
// dot, single quotes, an unclosed object, and a raw control byte inside a string.
TEST(Json, IsStrict) {
    for (const char* text : {"{\"a\":1,}", "[1,]", "{/*c*/}", "// c\n{}", "{\"a\":NaN}",
                             "{\"a\":Infinity}", "{\"a\":01}", "{\"a\":-}", "{\"a\":.5}",
                             "{'a':1}", "{\"a\":1", "{\"a\":\"\x01\"}"}) {
        EXPECT_FALSE(base::parseJson(text)) << text;
    }
}

// 100000 open brackets must come back as a plain refusal. 64 levels, inside the request object,
// must be served and serialize back unchanged.
TEST(Json, DeepNestingIsRefusedWithoutRecursionAndModestNestingServed) {
    std::string deep(100000, '[');
    EXPECT_FALSE(base::parseJson("{\"cmd\":\"x\",\"id\":" + deep + "}"));
    std::string ok = std::string(64, '[') + std::string(64, ']');
    auto r = decodeRequest("{\"cmd\":\"x\",\"id\":" + ok + "}");
    ASSERT_TRUE(r);
    EXPECT_EQ(json::serialize(r->id), ok);
}

// Integers that fit int64 stay int64, larger ones up to 2^64-1 become uint64, and 2^64 becomes a
// double. 5e-324 is the smallest positive subnormal double.
TEST(Json, NumbersComeBackExactly) {
    auto v = base::parseJson("[9223372036854775807,18446744073709551615,-9223372036854775808,"
                             "18446744073709551616,0.1,1e400,-1e400,5e-324,1.0,"
                             "2.2250738585072011e-308]");
    ASSERT_TRUE(v);
    auto& a = v->get_array();
    EXPECT_EQ(a[0].get_int64(), INT64_MAX);
    EXPECT_EQ(a[1].get_uint64(), UINT64_MAX);
    EXPECT_EQ(a[2].get_int64(), INT64_MIN);
    EXPECT_EQ(a[3].get_double(), 18446744073709551616.0);
    EXPECT_EQ(a[4].get_double(), 0.1);
    // An exponent too large gives ±DBL_MAX, not infinity or a refusal.
    EXPECT_EQ(a[5].get_double(), DBL_MAX);
    EXPECT_EQ(a[6].get_double(), -DBL_MAX);
    EXPECT_EQ(a[7].get_double(), 5e-324);
    EXPECT_EQ(a[8].get_double(), 1.0);
    // A value that naive digit-by-digit conversion rounds wrongly.
    EXPECT_EQ(a[9].get_double(), 2.2250738585072011e-308);
    // Exponents past the int range end the same way as 1e400, and the
    // rewriting that allows them touches neither strings nor strictness.
    auto huge = base::parseJson(R"({"a":[1e99999999999999999999,-1E+99999999999999999999,)"
                                R"(1e-99999999999999999999,2e000000000000000000003],)"
                                R"("s":"1e99999999999999999999"})");
    ASSERT_TRUE(huge);
    // A 20-digit exponent reads as 1e400 does (±DBL_MAX), a huge negative one gives 0.0, and
    // 2e000000000000000000003 is 2e3. The string with the same text stays as written.
    EXPECT_EQ(json::serialize(*huge),
              json::serialize(*base::parseJson(
                  R"({"a":[1e400,-1e400,0.0,2e3],"s":"1e99999999999999999999"})")));
    // Even with long exponents, these malformed forms stay refused: a leading zero, trailing junk,
    // a trailing comma, an empty exponent and a fraction with no digits. The last is a string
    // holding an escaped quote that is never closed.
    for (const char* text : {"01e99999999999", "1e99999999999x", "[1e99999999999,]", "1e+",
                             "1.e99999999999", "\"\\\"1e99999999999"})
        EXPECT_FALSE(base::parseJson(text)) << text;
    // Split across the parser's number buffer: long mantissas.
    std::string longNumber = "0." + std::string(5000, '1');
    auto w = base::parseJson(longNumber);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->get_double(), 0.11111111111111111);
}

// NaN and ±infinity become null at any depth. The "id" in the fields gives way to the request id
// 7, and the line must already be the compact serialization followed by one newline.
TEST(ReplyLine, IsOneCompactJsonLineWithTheRequestIdAndNonFiniteNumbersAsNull) {
    const double inf = INFINITY;
    json::object fields{{"nan", NAN},
                        {"ms", 0.25},
                        {"list", json::array{1.5, inf, json::object{{"low", -inf}}}},
                        {"text", "a\nb"},
                        {"id", "not the request's"}};
    auto line = core::replyLine(json::value(7), fields);
    ASSERT_TRUE(line);
    // The only newline is the last byte, so the "\n" in "text" was written escaped.
    ASSERT_EQ(line->find('\n'), line->size() - 1);
    boost::system::error_code ec;
    json::value v = json::parse(*line, ec);
    ASSERT_FALSE(ec) << *line;
    EXPECT_EQ(json::serialize(v) + "\n", *line);
    EXPECT_EQ(v, json::parse(R"({"nan":null,"ms":0.25,"list":[1.5,null,{"low":null}],)"
                             R"("text":"a\nb","id":7})"));
}

// The request id is written after the fields instead of being inserted into
// them: the bytes must be those of the object with "id" inserted, whatever
// the fields and the id, long ones included (the line buffer grows).
TEST(ReplyLine, IsTheFieldsWithIdInsertedByteForByte) {
    const std::string big(9000, 'q');
    const json::value ids[] = {0,       -7,   json::value(nullptr), "a1", "a\"b\n\u00e9", 0.5,
                               18446744073709551615ull, json::array{1, json::object{{"x", big}}},
                               json::object{}, json::value(big),
                               json::value(std::string(5000, '\x01'))};  // escapes past the estimate
    const json::object fieldSets[] = {
        {},
        {{"error", "unknown command ping"}},
        {{"a", 1}, {"b", json::array{}}, {"c", json::object{{"d", "e"}}}},
        {{"bundle", big}, {"state", big}},
        {{"text", std::string(3000, '\x01')}},
        {{"id", "replaced in place"}, {"after", true}},
    };
    for (const json::object& fields : fieldSets) {
        for (const json::value& id : ids) {
            // Assigning "id" on a copy replaces an existing "id" in place and otherwise appends it
            // last. The reply must put the id at that same position.
            json::object expected = fields;
            expected["id"] = id;
            auto line = core::replyLine(id, fields);
            ASSERT_TRUE(line);
            EXPECT_EQ(*line, json::serialize(expected) + "\n");
        }
    }
}

// The cases trace each rule. C0 can never lead a character, so "C0 AF" is two subsequences. E0
// needs a second byte from A0 to BF, so in "E0 80 80" the E0 stands alone and both 80s are stray:
// three. "F0 9F 98", cut short by the end or by 'a', is one.
TEST(Utf8, ReplacesEachMaximalIllFormedSubsequenceOnce) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::string in, out;
    } cases[] = {
        {"abc", "abc"},
        {"\xC3\xA9", "\xC3\xA9"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"\x80", fffd},
        {"\xC0\xAF", fffd + fffd},              // overlong lead is one byte
        {"\xE0\x80\x80", fffd + fffd + fffd},   // bad second byte
        {"\xED\xA0\x80", fffd + fffd + fffd},   // surrogate
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"\xE2\x82", fffd},                     // truncated at end
        {"\xE2\x82x", fffd + "x"},
        {"\xF0\x9F\x98", fffd},
        {"\xF0\x9F\x98" "a\xF0\x9F", fffd + "a" + fffd},
        {"\xFF\xFE", fffd + fffd},
        {"a\xC3", "a" + fffd},
    };
    for (auto& c : cases) {
        // validUtf8 must be true exactly when repairing changes nothing.
        EXPECT_EQ(base::validUtf8(c.in), c.in == c.out) << c.in;
        EXPECT_EQ(base::repairUtf8(c.in), c.out) << c.in;
        std::string s = c.in;
        // The in-place repair must give the same bytes as the copying one.
        base::repairUtf8InPlace(s);
        EXPECT_EQ(s, c.out);
    }
    // The one bad byte sits near the end of a long ASCII run.
    std::string longAscii(1000, 'x');
    longAscii[997] = '\x80';
    EXPECT_FALSE(base::validUtf8(longAscii));
}

// Request lines are checked once, by validUtf8, and the reader then skips its
// own check: the two must agree on every byte sequence, or a line the stock
// reader refuses would be served, or one it serves repaired.
TEST(Utf8, ValidationAgreesWithTheJsonReadersOwnCheck) {
    // These bytes sit at the edges of the UTF-8 ranges. They include where the second-byte limits
    // after E0, ED, F0 and F4 fall, and C0, C1 and F5 to FF, which never appear in valid text.
    const unsigned char edges[] = {0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1,
                                   0xC2, 0xDF, 0xE0, 0xE1, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF4,
                                   0xF5, 0xFF};
    const size_t n = sizeof edges;
    size_t checked = 0;
    // Every string of 1 to 4 bytes drawn from the 22 edge bytes is tried. `code` is read as
    // base-22 digits, lowest first, one byte per digit.
    for (size_t len = 1; len <= 4; ++len) {
        size_t count = 1;
        for (size_t k = 0; k < len; ++k) count *= n;
        for (size_t code = 0; code < count; ++code) {
            std::string bytes;
            for (size_t k = 0, c = code; k < len; ++k, c /= n) bytes.push_back(char(edges[c % n]));
            boost::system::error_code ec;
            json::parse("\"" + bytes + "\"", ec);
            // On failure, the repaired bytes are shown as a JSON string so the message stays
            // readable.
            ASSERT_EQ(base::validUtf8(bytes), !ec) << json::serialize(json::string(base::repairUtf8(bytes)));
            // decodeRequest must accept every one of these lines, with the command repaired
            // exactly as repairUtf8 does it.
            auto r = decodeRequest("{\"cmd\":\"" + bytes + "\"}");
            ASSERT_TRUE(r);
            ASSERT_EQ(r->cmd, base::repairUtf8(bytes));
            ++checked;
        }
    }
    // 22 + 484 + 10648 + 234256 = 245410 strings.
    EXPECT_EQ(checked, n + n * n + n * n * n + n * n * n * n);
}

TEST(LineSplitter, SplitsOnLineFeedAcrossReadsAndKeepsTheLastLine) {
    core::LineSplitter s;
    std::vector<std::string> got;
    // reserve gives room for at least n bytes, commit marks that many as filled, and next hands
    // out each complete line. So "b" waits for "c" to form "bc", and "\n\n" gives an empty line.
    auto feed = [&](std::string bytes) {
        char* room = s.reserve(bytes.size());
        std::memcpy(room, bytes.data(), bytes.size());
        s.commit(bytes.size());
        std::string_view line;
        while (s.next(line)) got.emplace_back(line);
    };
    feed("a\nb");
    feed("c\n\n");
    std::string big(3 << 20, 'z');
    // A 3 MiB line arrives in two reads and must come out whole.
    feed(big.substr(0, 1 << 20));
    feed(big.substr(1 << 20) + "\nlast");
    std::string_view rest;
    // The last, unterminated line is given once by rest, and the second call gives nothing.
    ASSERT_TRUE(s.rest(rest));
    got.emplace_back(rest);
    EXPECT_FALSE(s.rest(rest));
    ASSERT_EQ(got.size(), 5u);
    EXPECT_EQ(got[0], "a");
    EXPECT_EQ(got[1], "bc");
    EXPECT_EQ(got[2], "");
    EXPECT_EQ(got[3], big);
    EXPECT_EQ(got[4], "last");
    // The giant line's memory goes back once nothing is left in the buffer.
    s.reserve(64 << 10);
    EXPECT_LT(s.buffer.capacity(), size_t(1) << 20);
}

// While skipping, bytes are dropped up to and including the next line feed, across reads, and
// normal lines follow.
TEST(LineSplitter, RestOfADroppedLineIsSkippedUpToItsLineFeed) {
    core::LineSplitter s;
    std::vector<std::string> got;
    auto feed = [&](std::string bytes) {
        std::memcpy(s.reserve(bytes.size()), bytes.data(), bytes.size());
        s.commit(bytes.size());
        std::string_view line;
        while (s.next(line)) got.emplace_back(line);
    };
    s.skipping = true;  // as after a line that memory could not hold
    feed("more of it");
    feed(" and the end\nnext\n");
    // A skipped line that never ends yields neither a line nor a rest.
    s.skipping = true;
    feed("unfinished");
    std::string_view rest;
    EXPECT_FALSE(s.rest(rest));
    EXPECT_EQ(got, std::vector<std::string>{"next"});
}

}  // namespace
