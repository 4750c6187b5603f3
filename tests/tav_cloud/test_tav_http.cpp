// Reply parsing, URL handling, the zone digest and the value composition of
// the cloud identifier client, over fixed texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tav_comm.h"
#include "tav_http.h"
#include "tav_internal.h"

namespace {

// The digest of `zone`, through an output area filled with junk first.
std::string digest(const std::string &zone) {
    char out[TAV_DIGEST_AREA];
    // Filling the area with 'X' first means a digest written without proper termination would show
    // up as junk; the result is copied before `out` goes out of scope.
    std::memset(out, 'X', sizeof out);
    return _tav_create_digest(zone.c_str(), out);
}

// Expected digests for the empty zone and for "abc", shared by several tests below.
const char kDigestOfEmpty[] = "c35cqvxq5rf7gd107pk0g0uu3fv3pg78";
const char kDigestOfAbc[] = "xy9y1rac30fqa6pkmbu24swe600g0cmr";

// Every space, tab, CR, LF, VT and FF is dropped and letters are lowered before hashing, so "A B
// C" hashes like "abc" and a zone of only white space hashes like "".
TEST(ZoneDigest, NormalisesWhiteSpaceAndCaseBeforeHashing) {
    struct Case {
        const char *zone;
        const char *expected;
    } cases[] = {
        {"abc", kDigestOfAbc},
        {"A B C", kDigestOfAbc},
        {"ABC\n", kDigestOfAbc},
        {" \t\r\n\v\fa\tB\nc ", kDigestOfAbc},
        {"", kDigestOfEmpty},
        {" \r\n", kDigestOfEmpty},
    };
    for (const Case &c : cases) EXPECT_EQ(digest(c.zone), c.expected) << '"' << c.zone << '"';
}

TEST(ZoneDigest, IsThirtyTwoCharactersOfTheAlphabet) {
    const std::string d = digest("projects/123/zones/example-zone-a");
    ASSERT_EQ(d.size(), 32u);
    // Every character must come from the given 32-character set.
    EXPECT_EQ(d.find_first_not_of("0123456789abcdefghjkmnpqrstuvwxy"), std::string::npos);
    EXPECT_NE(d, digest("projects/123/zones/example-zone-b"));
    // The whole text counts, slashes and all, not only its last component.
    EXPECT_NE(d, digest("example-zone-a"));
}

TEST(ZoneDigest, HashesOnlyTheFirst1024NormalisedCharacters) {
    const std::string base(1024, 'q');
    // Leading white space is dropped before counting, so 2000 spaces plus 1024 'q' still hash the
    // same 1024 characters; 1023 characters hash differently.
    EXPECT_EQ(digest(base), digest(base + "tail"));
    EXPECT_EQ(digest(base), digest(std::string(2000, ' ') + base + "more"));
    EXPECT_NE(digest(base), digest(base.substr(1)));
}

// After the key, the rest of that word is skipped, then any white space, and the result is the
// text from there. For example, in "a HTTPS b" the match at "HTTP" skips "S" and the space, giving
// "b". Keylen 3 with "\r\n\r" finds the empty line, and its closing "\n" counts as white space.
TEST(HttpValue, FindsTheWordAfterTheKey) {
    struct Case {
        const char *text;
        const char *key;
        int keylen;
        const char *expected;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\n", "HTTP", 4, "200 OK\r\n"},
        {"x\r\n\r\nbody\r\n", "\r\n\r", 3, "body\r\n"},
        {"x\r\n\r\n  \t body", "\r\n\r", 3, "body"},
        {"no empty line\r\n", "\r\n\r", 3, ""},
        {"", "HTTP", 4, ""},
        // The first character must match exactly, the rest in any case.
        {"http/1.0 404 x", "HTTP", 4, ""},
        {"HttP/1.1 301 Moved", "HTTP", 4, "301 Moved"},
        {"HTTP", "HTTP", 4, ""},
        {"HTT", "HTTP", 4, ""},
        {"a HTTPS b", "HTTP", 4, "b"},
    };
    for (const Case &c : cases) {
        const char *got = _get_http_value(c.text, c.key, c.keylen);
        EXPECT_STREQ(got, c.expected) << '"' << c.text << '"';
        // Whether or not the key is found, the result points into the text or at its terminator,
        // never elsewhere.
        EXPECT_GE(got, c.text);
        EXPECT_LE(got, c.text + std::strlen(c.text));
    }
}

TEST(HttpStat, ParsesTheStatusCodeOrGivesZero) {
    struct Case {
        const char *reply;
        int expected;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\n\r\nbody", 200},
        {"HTTP/1.1 404 Not Found\r\n", 404},
        {"HTTP/1.0 OK\r\n", 0},
        {"garbage", 0},
        {"", 0},
        {"HTTP/1.0 99999999999999999999 Big\r\n", 2147483647},
        {"HTTP/1.0 -5 Odd\r\n", -5},
    };
    // The word after "HTTP…" is parsed as a number: a non-number gives 0, an overflow stops at
    // INT_MAX, and a sign is kept.
    for (const Case &c : cases) EXPECT_EQ(_get_http_stat(c.reply), c.expected) << c.reply;
}

TEST(HttpTrim, RemovesOnlyTrailingLineEnds) {
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        {"body\r\n", "body"}, {"body\n\r\n\r", "body"}, {"a\r\nb", "a\r\nb"}, {"\r\n", ""}, {"", ""},
        {"body \r\n", "body "},
    };
    for (const Case &c : cases) {
        std::string s = c.in;
        // Only a trailing run of CR and LF in any mix goes; inner line ends and trailing spaces
        // stay.
        _tav_http_trim_line_ends(s.data());
        EXPECT_STREQ(s.c_str(), c.out);
    }
}

// The header name is matched in any case with optional space after the colon, and
// "X-Content-Length" does not count. A body reaching the declared length is complete, a shorter
// one after the empty line is truncated, and a missing empty line or a missing or non-numeric
// length gives neither.
TEST(HttpReplyEnd, ContentLengthDecidesWhenTheBodyIsComplete) {
    struct Case {
        std::string data;
        int complete;
        int truncated;
    } cases[] = {
        {"HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nbody", 1, 0},
        {"HTTP/1.0 200 OK\r\ncontent-length:4\r\n\r\nbody", 1, 0},
        {"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nbody", 0, 1},
        {"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", 1, 0},
        {"HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nbo", 0, 1},
        {"HTTP/1.0 200 OK\r\nContent-Length: 4\r\n", 0, 0},
        {"HTTP/1.0 200 OK\r\n\r\nbody", 0, 0},
        {"HTTP/1.0 200 OK\r\nContent-Length: x\r\n\r\nbody", 0, 0},
        {"HTTP/1.0 200 OK\r\nX-Content-Length: 1\r\n\r\nbody", 0, 0},
        {"HTTP/1.0 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\nbody", 0, 1},
        {"", 0, 0},
    };
    for (const Case &c : cases) {
        const int len = static_cast<int>(c.data.size());
        EXPECT_EQ(_tav_http_reply_complete(c.data.data(), len), c.complete) << c.data;
        EXPECT_EQ(_tav_http_reply_truncated(c.data.data(), len), c.truncated) << c.data;
    }
}

TEST(UrlHostname, KeepsSchemeHostAndPortOnly) {
    struct Case {
        const char *url;
        const char *expected;
    } cases[] = {
        {"http://metadata.google.internal", "http://metadata.google.internal"},
        {"HTTP://Example.COM:8080/path/x", "http://Example.COM:8080"},
        {"example.com/a/b", "http://example.com"},
        {"http:example.com", "http://example.com"},
        {"http:////host/x", "http://"},
        {"", "http://"},
        {"http", "http://http"},
    };
    for (const Case &c : cases) {
        char *got = _get_url_hostname(c.url);
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got, c.expected) << c.url;
        _tav_free(got);
    }
}

TEST(UrlHostname, CutsLongUrlsToTheWorkArea) {
    const std::string url = "http://" + std::string(500, 'h');
    char *got = _get_url_hostname(url.c_str());
    ASSERT_NE(got, nullptr);
    // A 500-character host is cut to fit the work area with its terminator; the result is freed
    // with _tav_free.
    EXPECT_EQ(std::strlen(got), static_cast<size_t>(TAV_URL_AREA - 1));
    _tav_free(got);
}

// The port comes from the last colon and is used only when it is 1 to 65535, in which case the
// host stops there. Any other port text stays in the host and 80 is used, so "a:b:81" splits at
// the second colon.
TEST(UrlHostPort, TakesAPortOnlyWhenItIsAValidNumber) {
    struct Case {
        const char *name;
        const char *host;
        int port;
    } cases[] = {
        {"http://metadata.google.internal", "metadata.google.internal", 80},
        {"http://127.0.0.1:8080", "127.0.0.1", 8080},
        {"127.0.0.1:65535", "127.0.0.1", 65535},
        {"host:0", "host:0", 80},
        {"host:", "host:", 80},
        {"host:abc", "host:abc", 80},
        {"host:65536", "host:65536", 80},
        {"host:-8", "host:-8", 80},
        {"host:99999999999999999999", "host:99999999999999999999", 80},
        {"a:b:81", "a:b", 81},
        {"http://:81", "", 81},
    };
    for (const Case &c : cases) {
        char host[TAV_URL_AREA];
        EXPECT_EQ(_tav_url_host_port(c.name, host, sizeof host), c.port) << c.name;
        EXPECT_STREQ(host, c.host) << c.name;
    }
}

TEST(CommErr, NamesEveryTransportCode) {
    struct Case {
        int code;
        const char *name;
    } cases[] = {
        {-201, "NO HANDLE"},
        {-202, "EOF"},
        {-203, "TIMEOUT"},
        {-204, "request TOOBIG"},
        {-205, "CLONE error"},
        {-206, "INTERRUPTED"},
        {-207, "TOO MANY ERRORS"},
        {-208, "error in accept() syscall"},
        {-209, "error in bind() syscall"},
        {-210, "error in connect() syscall"},
        {-211, "error in malloc() syscall"},
        {-212, "error in receiv() syscall"},
        {-213, "error in select() syscall"},
        {-214, "error in send() syscall"},
        {-215, "error in socket() syscall"},
        {-216, "BADHOST"},
        {-217, "error in setsockopt() syscall"},
        {-218, "ADDR"},
        {-200, "UNKNOWN error"},
        {-219, "UNKNOWN error"},
        {0, "UNKNOWN error"},
    };
    // Codes -201 to -218 each have a name; anything else, including 0 and -200, gives "UNKNOWN
    // error".
    for (const Case &c : cases) EXPECT_STREQ(comm_err(c.code), c.name) << c.code;
}

TEST(GcCompose, CutsTheIdTo1024CharactersBeforeTheDot) {
    char out[2048];
    // The id is followed by "." and the zone's digest; "abc" gives kDigestOfAbc.
    _tav_gc_compose("1234567890123456789", "abc", out, sizeof out);
    EXPECT_STREQ(out, "1234567890123456789.xy9y1rac30fqa6pkmbu24swe600g0cmr");

    const std::string long_id(2000, '7');
    _tav_gc_compose(long_id.c_str(), "", out, sizeof out);
    // A 2000-character id is cut to 1024 characters before the dot.
    EXPECT_EQ(std::string(out), std::string(1024, '7') + "." + kDigestOfEmpty);

    char small[10];
    _tav_gc_compose("1234567890123456789", "abc", small, sizeof small);
    // A 10-byte output holds the first 9 characters and the terminator, so the cut falls inside
    // the id and leaves no dot.
    EXPECT_STREQ(small, "123456789");
}

}  // namespace
