// The library's JSON writer: string escaping for any bytes, checked exactly
// and against Python's json module, and the placing of separators.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "json_check.h"
#include "tav_json.h"

namespace {

using testsupport::ParsedJson;

// Returns the JSON string literal for bytes, quotes included, as json_append_string appends it to
// an empty string.
std::string quoted(const std::string &bytes) {
    std::string out;
    tav::json_append_string(out, bytes);
    return out;
}

struct EscapeCase {
    const char *what;
    std::string bytes;
    std::string json;
};

const EscapeCase kEscapeCases[] = {
    {"plain", "eth0", R"("eth0")"},
    {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
    {"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
    {"other controls and DEL", std::string("\x01\x1f\x7f", 3), R"("\u0001\u001f\u007f")"},
    {"slash stays", "a/b", R"("a/b")"},
    {"valid two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
     "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""},
    {"lone high byte", "a\xff", R"("a\udcff")"},
    {"continuation without lead", "\x80", R"("\udc80")"},
    {"overlong slash", "\xc0\xaf", R"("\udcc0\udcaf")"},
    {"overlong three bytes", "\xe0\x80\xaf", R"("\udce0\udc80\udcaf")"},
    {"UTF-16 surrogate encoded", "\xed\xa0\x80", R"("\udced\udca0\udc80")"},
    {"above U+10FFFF", "\xf4\x90\x80\x80", R"("\udcf4\udc90\udc80\udc80")"},
    {"truncated before ASCII", "\xe2\x82x", R"("\udce2\udc82x")"},
    {"truncated at the end", "ok\xf0\x9f\x98", R"("ok\udcf0\udc9f\udc98")"},
    {"largest code point", "\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},
};

TEST(JsonEscape, WritesEachByteClassAsJsonRequires) {
    for (const auto &c : kEscapeCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(quoted(c.bytes), c.json);
    }
}

// Deterministic byte strings weighted towards the bytes that need care.
std::vector<std::string> awkward_strings() {
    std::vector<std::string> out;
    // Every single byte from 1 to 255 is added as its own string.
    for (int b = 1; b < 256; ++b) out.emplace_back(1, static_cast<char>(b));
    for (const auto &c : kEscapeCases) out.push_back(c.bytes);
    out.push_back("Ann \"O'Brien\" \\ line\nnext \xff\xfe end");
    const unsigned char pool[] = {'a', '"', '\\', '\n', 0x01, 0x7f, 0x80, 0xbf, 0xc2, 0xc3, 0xa9,
                                  0xe0, 0xed, 0xa0, 0xef, 0xf0, 0xf4, 0x8f, 0x90, 0xff};
    // A fixed seed makes the generator give the same 300 strings on every run. Bits 16 and up of
    // the state pick a byte from the pool.
    uint32_t state = 12345;
    for (int n = 0; n < 300; ++n) {
        std::string s;
        // Lengths cycle through 1 to 17.
        const int len = 1 + n % 17;
        for (int i = 0; i < len; ++i) {
            state = state * 1103515245u + 12345u;
            s += static_cast<char>(pool[(state >> 16) % sizeof pool]);
        }
        out.push_back(s);
    }
    return out;
}

TEST(JsonEscape, AnyBytesParseAndRoundTripThroughPython) {
    const std::vector<std::string> strings = awkward_strings();
    tav::json_writer w;
    w.begin_array();
    for (const auto &s : strings) w.string(s);
    w.end_array();
    const ParsedJson parsed(w.text());
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    // The root array must hold exactly one element per input string.
    ASSERT_EQ(parsed.num("/"), static_cast<long>(strings.size()));
    for (size_t i = 0; i < strings.size(); ++i) {
        SCOPED_TRACE(quoted(strings[i]));
        EXPECT_EQ(parsed.str("/" + std::to_string(i)), strings[i]);
    }
}

TEST(JsonEscape, Utf8SequenceLengthAgreesWithTheEscaping) {
    const struct {
        std::string bytes;
        size_t length;
    } cases[] = {
        {"A", 1}, {"\xc2\x80", 2}, {"\xdf\xbf", 2}, {"\xc1\xbf", 0}, {"\xe0\xa0\x80", 3}, {"\xe0\x9f\xbf", 0},
        {"\xed\x9f\xbf", 3}, {"\xed\xa0\x80", 0}, {"\xf0\x90\x80\x80", 4}, {"\xf0\x8f\xbf\xbf", 0},
        {"\xf4\x8f\xbf\xbf", 4}, {"\xf5\x80\x80\x80", 0}, {"\xe2\x82", 0}, {"\xe2\x82\x41", 0}, {"", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(quoted(c.bytes));
        EXPECT_EQ(tav::utf8_sequence_length(reinterpret_cast<const unsigned char *>(c.bytes.data()), c.bytes.size()),
                  c.length);
    }
}

TEST(JsonWriter, PlacesCommasAndColonsInNestedValues) {
    tav::json_writer w;
    w.begin_object();
    w.key("a").number(-3);
    // Each call returns the writer, so calls chain. Commas go between elements, and empty objects
    // and arrays get none.
    w.key("b").begin_array().boolean(true).null().begin_object().end_object().begin_array().end_array().end_array();
    // raw inserts its text as is, as a value after the key "e".
    w.key("c").begin_object().key("d").string("x").key("e").raw("[1,2]").end_object();
    w.key("f").boolean(false);
    w.end_object();
    EXPECT_EQ(w.text(), R"({"a":-3,"b":[true,null,{},[]],"c":{"d":"x","e":[1,2]},"f":false})");
    const ParsedJson parsed(w.text());
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(parsed.num("/c/e/1"), 2);
}

TEST(JsonCheck, RefusesWhatIsNotStrictJson) {
    // The checker itself must catch the faults the writer guards against.
    for (const std::string &bad : {std::string("\"a\xff\""), std::string("\"a\x01\""), std::string("{\"a\":1,\"a\":2}"),
                                  std::string("[1,]"), std::string("NaN")}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParsedJson(bad).ok());
    }
}

}  // namespace
