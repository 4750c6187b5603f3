// The cloud instance identifier against the metadata stand-in on loopback.
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "cloud_fixture.h"
#include "netns.h"
#include "process.h"

namespace {

using namespace cloudtest;
using standin::Behaviour;
using standin::http_reply;
using std::chrono::milliseconds;

const std::string kOk = "HTTP/1.0 200 OK";
const std::string kNotFound = "HTTP/1.0 404 Not Found";
// The id body carries a line end, but the expected values hold only kId, so the client's result
// leaves the trailing CRLF out.
const std::string kIdBody = std::string(kId) + "\r\n";

// The id reply split after its empty line into two segments.
std::vector<std::string> split_after_headers(const std::string &reply) {
    // cut is the index just past the first empty line, so the first part ends with the headers and
    // the second holds the whole body.
    const size_t cut = reply.find("\r\n\r\n") + 4;
    return {reply.substr(0, cut), reply.substr(cut)};
}

// One scenario: the behaviours for the id path and the zone path, the value cloud_value() should
// give, and the tav_stat() code expected afterwards.
struct ModeCase {
    const char *name;
    Behaviour id;
    Behaviour zone;
    std::string value;
    int stat;
};

TEST_F(CloudFixture, RepliesInEachModeGiveTheirValueAndStatus) {
    const std::string id_reply = http_reply(kOk, kIdBody);
    const std::string id_reply_no_length = http_reply(kOk, kIdBody, false);
    // big_header is the 15-character status line plus the empty line, 19 bytes, so exactly_full
    // adds 32748 'A's to reach 32767 bytes in all.
    const std::string big_header = kOk + "\r\n\r\n";
    const std::string exactly_full = big_header + std::string(32767 - big_header.size(), 'A');
    const std::string overfull = big_header + std::string(40000, 'A');
    char zone_digest[TAV_DIGEST_AREA];
    // The expected value uses the library's own digest function, so this case checks that the
    // whole zone text is digested.
    _tav_create_digest("projects/123/zones/example-zone-a", zone_digest);
    // Failed id reads give an empty value, and failed zone reads keep the id joined to the digest
    // of empty text. A reply with no empty line, or an empty id body, gives an empty value with
    // status 0. An 80-character id, and both oversized replies, come back as 64 characters with no
    // zone part.
    const ModeCase cases[] = {
        {"Content-Length", standin::reply(id_reply), standin::reply(http_reply(kOk, "abc")),
         value_with_zone_abc(), 0},
        {"ended by close", standin::reply(id_reply_no_length),
         standin::reply(http_reply(kOk, "abc\r\n", false)), value_with_zone_abc(), 0},
        {"held open after a Content-Length body", standin::reply_and_hold(id_reply),
         standin::reply_and_hold(http_reply(kOk, "abc")), value_with_zone_abc(), 0},
        {"headers and body in separate segments",
         standin::segments(split_after_headers(id_reply_no_length), milliseconds(300)),
         standin::segments(split_after_headers(http_reply(kOk, "abc")), milliseconds(300)),
         value_with_zone_abc(), 0},
        {"one byte at a time", standin::byte_at_a_time(id_reply_no_length),
         standin::byte_at_a_time(http_reply(kOk, "abc")), value_with_zone_abc(), 0},
        {"whole zone path digested", standin::reply(id_reply),
         standin::reply(http_reply(kOk, "projects/123/zones/example-zone-a")),
         std::string(kId) + "." + zone_digest, 0},
        {"id 404 with a body", standin::reply(http_reply(kNotFound, "not here\r\n")),
         standin::reply(http_reply(kOk, "abc")), "", TAV_ERR_READ},
        {"zone 404 with a body", standin::reply(id_reply),
         standin::reply(http_reply(kNotFound, "abc")), value_without_zone(), TAV_ERR_READ},
        {"id closed without a reply", standin::close_without_reply(),
         standin::reply(http_reply(kOk, "abc")), "", TAV_ERR_READ},
        {"zone closed without a reply", standin::reply(id_reply), standin::close_without_reply(),
         value_without_zone(), TAV_ERR_READ},
        {"no empty line after the headers", standin::reply(kOk + "\r\nX-A: b\r\n" + kIdBody),
         standin::reply(http_reply(kOk, "abc")), "", 0},
        {"empty id body", standin::reply(http_reply(kOk, "")), standin::reply(http_reply(kOk, "abc")),
         "", 0},
        {"empty zone body", standin::reply(id_reply), standin::reply(http_reply(kOk, "")),
         value_without_zone(), 0},
        {"closed before the announced body ended",
         standin::reply(kOk + "\r\nContent-Length: 100\r\n\r\n" + kIdBody),
         standin::reply(http_reply(kOk, "abc")), "", TAV_ERR_READ},
        {"status line without a code", standin::reply(http_reply("HTTP/1.0 OK", kIdBody)),
         standin::reply(http_reply(kOk, "abc")), "", TAV_ERR_READ},
        {"id longer than the record", standin::reply(http_reply(kOk, std::string(80, '9'))),
         standin::reply(http_reply(kOk, "abc")), std::string(64, '9'), 0},
        {"reply of exactly 32767 bytes", standin::reply(exactly_full),
         standin::reply(http_reply(kOk, "abc")), std::string(64, 'A'), 0},
        {"reply beyond 32767 bytes", standin::reply(overfull), standin::reply(http_reply(kOk, "abc")),
         std::string(64, 'A'), 0},
    };
    // One server serves all cases; on() replaces both paths' behaviours and fresh_context() resets
    // the status, so no case sees the previous case's replies.
    for (const ModeCase &c : cases) {
        SCOPED_TRACE(c.name);
        server.on(kIdPath, c.id);
        server.on(kZonePath, c.zone);
        // fresh_context() asserts, so the wrapper stops the test at the first context that fails
        // to start.
        ASSERT_NO_FATAL_FAILURE(fresh_context());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(cloud_value(), c.value);
        EXPECT_EQ(tav_stat(handle), c.stat);
        // None of these waits out a time-out.
        EXPECT_LT(seconds_since(start), 8.0);
    }
}

// A reply whose Content-Length announces `body` while its headers fill the
// 32767-byte reply area up to its last `body_room` bytes, so that only that
// much of the body fits.
std::string reply_filling_the_area(const std::string &body, size_t body_room) {
    const std::string head = kOk + "\r\nX-Pad: ";
    const std::string tail = "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    // With kId (19 characters) and body_room 11: head is 24 bytes and tail is 24, so pad is
    // 32767-11-24-24 = 32708, and the first 32767 bytes end 11 bytes into the body.
    const size_t pad = 32767 - body_room - head.size() - tail.size();
    return head + std::string(pad, 'p') + tail + body;
}

TEST_F(CloudFixture, CutRepliesAreFailedReadsAndNeverDigested) {
    const milliseconds pause(300);
    // No Content-Length here, so after a reset the client cannot tell from the headers how much
    // body was due.
    const std::string headers = kOk + "\r\nMetadata-Flavor: Google\r\n\r\n";
    // The partial bytes are neither returned nor digested: a cut zone gives the digest of empty
    // text, not of "ab". The last case passes sizeof kId - 1 = 19 as the room, so the body ends
    // exactly at byte 32767.
    const ModeCase cases[] = {
        {"id reset after five bytes", standin::reply_then_reset(headers + "73918", pause),
         standin::reply(http_reply(kOk, "abc")), "", TAV_ERR_READ},
        {"zone reset after two bytes", standin::reply(http_reply(kOk, kIdBody)),
         standin::reply_then_reset(headers + "ab", pause), value_without_zone(), TAV_ERR_READ},
        {"id body cut by the full reply area", standin::reply(reply_filling_the_area(kId, 11)),
         standin::reply(http_reply(kOk, "abc")), "", TAV_ERR_READ},
        {"zone body cut by the full reply area", standin::reply(http_reply(kOk, kIdBody)),
         standin::reply(reply_filling_the_area("abcdef", 3)), value_without_zone(), TAV_ERR_READ},
        // Complete replies stay whole, however the connection ends after them.
        {"reset after a complete Content-Length body",
         standin::reply_then_reset(http_reply(kOk, kIdBody), pause),
         standin::reply_then_reset(http_reply(kOk, "abc"), pause), value_with_zone_abc(), 0},
        {"Content-Length body ending at the last byte of the area",
         standin::reply(reply_filling_the_area(kId, sizeof kId - 1)), standin::reply(http_reply(kOk, "abc")),
         value_with_zone_abc(), 0},
    };
    for (const ModeCase &c : cases) {
        SCOPED_TRACE(c.name);
        server.on(kIdPath, c.id);
        server.on(kZonePath, c.zone);
        ASSERT_NO_FATAL_FAILURE(fresh_context());
        EXPECT_EQ(cloud_value(), c.value);
        EXPECT_EQ(tav_stat(handle), c.stat);
    }
}

TEST_F(CloudFixture, MissingLibcryptoFailsTheKindWithoutAnyRequest) {
    server.on(kIdPath, standin::reply(http_reply(kOk, kIdBody)));
    server.on(kZonePath, standin::reply(http_reply(kOk, "abc")));
    // A library name that is not installed makes the digest unavailable. The expectations show
    // this is detected before any connection, with ELIBACC as the system error.
    _tav_digest_set_library("libtav-absent-crypto.so.0");
    const std::string value = cloud_value();
    char buffer[TAV_HOSTID_TEXT_SIZE];
    // tav_hostid on the same failed handle reports the kind as "invalid".
    const char *outcome = tav_hostid(handle, HOSTKIND_GC, buffer);
    // Reset straight after the calls, so that the fresh context below loads the real library
    // again.
    _tav_digest_set_library(nullptr);
    EXPECT_EQ(value, "");
    EXPECT_EQ(tav_stat(handle), TAV_ERR_INTERNAL);
    EXPECT_EQ(handle->syserr, ELIBACC);
    EXPECT_STREQ(outcome, "invalid");
    EXPECT_EQ(server.connections(), 0);

    // Found again, the library gives the full value.
    ASSERT_NO_FATAL_FAILURE(fresh_context());
    EXPECT_EQ(cloud_value(), value_with_zone_abc());
    EXPECT_EQ(tav_stat(handle), 0);
}

TEST_F(CloudFixture, RequestsAreSentByteForByteWithTheirZeroByte) {
    server.on(kIdPath, standin::reply(http_reply(kOk, kIdBody)));
    server.on(kZonePath, standin::reply(http_reply(kOk, "abc")));
    EXPECT_EQ(cloud_value(), value_with_zone_abc());
    const std::vector<std::string> requests = server.requests();
    // One id request and then one zone request, each holding the request text followed by its zero
    // byte.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], expected_request(kIdPath));
    EXPECT_EQ(requests[1], expected_request(kZonePath));
}

TEST_F(CloudFixture, DebugTraceOfTwoExchangesIsExact) {
    const std::string id_reply = http_reply(kOk, kIdBody);
    const std::string zone_reply = http_reply(kOk, "abc");
    server.on(kIdPath, standin::reply(id_reply));
    server.on(kZonePath, standin::reply(zone_reply));
    // The variable is set to an empty value, and the trace still appears, so being set is enough.
    setenv("TAV_DEBUG_GC", "", 1);
    testing::internal::CaptureStdout();
    const std::string value = cloud_value();
    const std::string trace = testing::internal::GetCapturedStdout();
    EXPECT_EQ(value, value_with_zone_abc());

    const std::string port = std::to_string(server.port());
    // Builds the trace of one successful exchange: len is the size of the whole reply, the raw
    // body keeps its CRLF, and the final reply shows the body without it.
    auto exchange = [&](const std::string &reply, const std::string &body_raw, const std::string &body) {
        const std::string len = std::to_string(reply.size());
        return "*** connect_to_url(): url: http://127.0.0.1:" + port + "\n" +
               "                 hostname: 127.0.0.1, port: " + port + "\n\n" +
               "*** reading response to request\n" + "*** tav_comm_read() returns " + len + "\n" +
               "*** cb->stat: 0, cb->length: " + len + ", ch->error: 0, ch->syserr: 0\n" +
               "\n*** Returned HTTP status: 200, Raw Reply:\n\"" + reply + "\"\n" +
               "\n*** Get_http_value returns:\"" + body_raw + "\"\n" + "\n*** Final Reply:\"" + body +
               "\"\n";
    };
    // Both exchanges appear in order, id first, with nothing between them or after them.
    EXPECT_EQ(trace, exchange(id_reply, kIdBody, kId) + exchange(zone_reply, "abc", "abc"));
}

TEST_F(CloudFixture, DebugTraceOfARefusedConnection) {
    const std::string port = std::to_string(standin::refused_port());
    // The host is overridden after SetUp's context exists, and the expected trace shows the value
    // is read at the call.
    setenv("GCE_METADATA_HOST", ("127.0.0.1:" + port).c_str(), 1);
    setenv("TAV_DEBUG_GC", "1", 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(cloud_value(), "");
    const std::string trace = testing::internal::GetCapturedStdout();
    EXPECT_EQ(tav_stat(handle), TAV_ERR_CONNECT_URL);
    // The trace stops after the connect failure, with no reading step and no reply lines.
    EXPECT_EQ(trace, "*** connect_to_url(): url: http://127.0.0.1:" + port + "\n" +
                         "                 hostname: 127.0.0.1, port: " + port + "\n\n" +
                         "*** Connect failed, comm error: -210 (error in connect() syscall)\n" +
                         "*** system error: 111\n");
}

TEST_F(CloudFixture, DebugTraceOfAFailedIdExchangeIsExact) {
    const std::string not_found = http_reply(kNotFound, "not here\r\n");
    const std::string port = std::to_string(server.port());
    // Both failing cases share this opening, which ends once the request has been sent and the
    // read starts.
    const std::string opening = "*** connect_to_url(): url: http://127.0.0.1:" + port + "\n" +
                                "                 hostname: 127.0.0.1, port: " + port + "\n\n" +
                                "*** reading response to request\n";
    const std::string not_found_len = std::to_string(not_found.size());
    struct Case {
        const char *name;
        Behaviour id;
        std::string trace;
    } cases[] = {
        {"closed without a reply", standin::close_without_reply(),
         opening + "*** tav_comm_read() returns -1\n" +
             "*** cb->stat: 0, cb->length: 0, ch->error: -202, ch->syserr: 0\n" +
             "\n*** Returned Reply (-1):\n\n\n"},
        // The status is shown; the body of a 404 is not taken.
        {"404 with a body", standin::reply(not_found),
         opening + "*** tav_comm_read() returns " + not_found_len + "\n" + "*** cb->stat: 0, cb->length: " +
             not_found_len + ", ch->error: 0, ch->syserr: 0\n" +
             "\n*** Returned HTTP status: 404, Raw Reply:\n\"" + not_found + "\"\n"},
    };
    // Set once for every case; each case still gets its own fresh context and its own capture.
    setenv("TAV_DEBUG_GC", "1", 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.on(kIdPath, c.id);
        ASSERT_NO_FATAL_FAILURE(fresh_context());
        testing::internal::CaptureStdout();
        const std::string value = cloud_value();
        const std::string trace = testing::internal::GetCapturedStdout();
        EXPECT_EQ(value, "");
        EXPECT_EQ(tav_stat(handle), TAV_ERR_READ);
        // Each trace ends with the failed id exchange, so no zone connection is traced after it.
        EXPECT_EQ(trace, c.trace);
    }
}

TEST_F(CloudFixture, TraceIsSilentWithoutTheVariable) {
    server.on(kIdPath, standin::reply(http_reply(kOk, kIdBody)));
    server.on(kZonePath, standin::reply(http_reply(kOk, "abc")));
    testing::internal::CaptureStdout();
    // SetUp unsets TAV_DEBUG_GC, so a normal run must write nothing to stdout.
    EXPECT_EQ(cloud_value(), value_with_zone_abc());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(CloudFixture, ConnectionFailuresGiveCannotConnect) {
    struct Case {
        const char *name;
        std::string host;
    } cases[] = {
        {"refused port", "127.0.0.1:" + std::to_string(standin::refused_port())},
        // An empty host name fails in the resolver without a name server.
        {"unresolvable host", ":" + std::to_string(server.port())},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setenv("GCE_METADATA_HOST", c.host.c_str(), 1);
        ASSERT_NO_FATAL_FAILURE(fresh_context());
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(cloud_value(), "");
        EXPECT_EQ(tav_stat(handle), TAV_ERR_CONNECT_URL);
        // Both failures must come back within 5 s, so neither waits out a connect or resolver
        // time-out.
        EXPECT_LT(seconds_since(start), 5.0);
    }
    EXPECT_EQ(server.connections(), 0);
}

TEST_F(CloudFixture, HostWithLineBreaksIsRefusedAsABadParameter) {
    // The CR LF would fall inside the request's Host header.
    setenv("GCE_METADATA_HOST", (server.host() + "\r\nX-Injected: 1").c_str(), 1);
    EXPECT_EQ(cloud_value(), "");
    EXPECT_EQ(tav_stat(handle), TAV_ERR_BAD_PARAM);
    // The expectations show the same syserr as an overlong request, and that no connection is
    // made.
    EXPECT_EQ(handle->syserr, TAV_BAD_PARAM_REQUEST_TOO_LONG);
    EXPECT_EQ(server.connections(), 0);
}

TEST_F(CloudFixture, RequestBeyondItsWorkAreaIsRefusedAsABadParameter) {
    // The Host header repeats the metadata host with its path, which the
    // connection ignores: a long path makes a long request to a reachable host.
    const std::string fixed = std::string("GET ") + kIdPath +
                              " HTTP/1.0\r\nHost: \r\nUser-Agent: TAV/1.0\r\nAccept: */*\r\n"
                              "Metadata-Flavor:Google\r\n\r\n";
    // Pads the host's path with 'p' so the id request, fixed text plus host, is exactly chars
    // characters long, not counting its zero byte.
    auto host_for_id_request_of = [&](size_t chars) {
        const std::string prefix = server.host() + "/";
        return prefix + std::string(chars - fixed.size() - prefix.size(), 'p');
    };
    struct Case {
        const char *name;
        size_t id_request_chars; // the zone request is two characters longer
        std::string value;
    } cases[] = {
        {"id request fills the area with its terminator", 9999, value_without_zone()},
        {"id request one character more", 10000, ""},
    };
    server.on(kIdPath, standin::reply(http_reply(kOk, kIdBody)));
    server.on(kZonePath, standin::reply(http_reply(kOk, "abc")));
    setenv("TAV_DEBUG_GC", "1", 1);
    // With 9999 characters the id request plus its zero byte fills the area and is sent, while the
    // zone request (10001) is refused, leaving the id with the empty-text digest. With 10000 the
    // id request itself is refused, so the value is empty.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string host = host_for_id_request_of(c.id_request_chars);
        setenv("GCE_METADATA_HOST", host.c_str(), 1);
        ASSERT_NO_FATAL_FAILURE(fresh_context());
        testing::internal::CaptureStdout();
        const std::string value = cloud_value();
        const std::string trace = testing::internal::GetCapturedStdout();
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(tav_stat(handle), TAV_ERR_BAD_PARAM);
        EXPECT_EQ(handle->syserr, TAV_BAD_PARAM_REQUEST_TOO_LONG);
        const std::string refusal = "*** connect_to_url(): url: http://" + host + "\n" +
                                    "                 hostname: 127.0.0.1, port: " + std::to_string(server.port()) +
                                    "\n\n*** Google Cloud HTTP request data too long\n";
        // The refusal is the tail of the trace; in the first case the id exchange's trace comes
        // before it.
        ASSERT_GE(trace.size(), refusal.size());
        EXPECT_EQ(trace.substr(trace.size() - refusal.size()), refusal);
    }
    const std::vector<std::string> requests = server.requests();
    ASSERT_FALSE(requests.empty());
    // Only the first case's id request reaches the server, and it arrives whole: 9999 characters
    // plus the zero byte.
    EXPECT_EQ(requests.front().size(), 9999u + 1);
}

TEST_F(CloudFixture, NoConnectionHandleGivesNetworkError) {
    server.on(kIdPath, standin::reply(http_reply(kOk, kIdBody)));
    // Allocation failure is switched on for the one call only. The checks show the connection
    // handle is never made, so no connection reaches the server.
    _tav_malloc_fail_at(0, -1);
    const std::string value = cloud_value();
    _tav_malloc_fail_at(-1, 0);
    EXPECT_EQ(value, "");
    EXPECT_EQ(tav_stat(handle), TAV_ERR_NETWORK);
    EXPECT_EQ(server.connections(), 0);
}

TEST_F(CloudFixture, BiosVendorDecidesWithoutTheOverride) {
    char dir[] = "/tmp/tav_bios_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/bios_vendor";
    struct Case {
        const char *content; // null: no file
        bool cloud;
    } cases[] = {
        {"Google\n", true}, {"GOOGLE", true},       {"xgOOglex\n", true},
        {"SeaBIOS\n", false}, {"", false},           {nullptr, false},
        {"goog le\n", false},
    };
    server.on(kIdPath, standin::reply(http_reply(kOk, kIdBody)));
    server.on(kZonePath, standin::reply(http_reply(kOk, "abc")));
    // With the override unset, only the vendor file at the path set below decides.
    unsetenv("TAV_GOOGLE_CLOUD");
    _tav_gc_set_bios_vendor_path(path.c_str());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content ? c.content : "(no file)");
        unlink(path.c_str());
        // A missing file comes from the unlink above; otherwise the content is written as given,
        // with no line end added.
        if (c.content) std::ofstream(path) << c.content;
        ASSERT_NO_FATAL_FAILURE(fresh_context());
        const int before = server.connections();
        EXPECT_EQ(cloud_value(), c.cloud ? value_with_zone_abc() : "");
        EXPECT_EQ(tav_stat(handle), 0);
        // Two connections (id and zone) on the cloud, none off it.
        EXPECT_EQ(server.connections() - before, c.cloud ? 2 : 0);
    }
    unlink(path.c_str());
    rmdir(dir);
}

TEST_F(CloudFixture, EmptyOverrideCountsAsSet) {
    server.on(kIdPath, standin::reply(http_reply(kOk, kIdBody)));
    server.on(kZonePath, standin::reply(http_reply(kOk, "abc")));
    setenv("TAV_GOOGLE_CLOUD", "", 1);
    // The vendor path does not exist, so only the empty override can turn the cloud check on.
    _tav_gc_set_bios_vendor_path("/nonexistent/bios_vendor");
    EXPECT_EQ(cloud_value(), value_with_zone_abc());
}

TEST_F(CloudFixture, PublicCallsGiveTheTextForm) {
    server.on(kIdPath, standin::reply(http_reply(kOk, kIdBody)));
    server.on(kZonePath, standin::reply(http_reply(kOk, "abc")));
    char buffer[TAV_HOSTID_TEXT_SIZE];
    ASSERT_NE(tav_hostid(handle, HOSTKIND_GC, buffer), nullptr);
    // The public call prefixes the value with "gc=".
    EXPECT_EQ(std::string(buffer), "gc=" + value_with_zone_abc());

    unsetenv("TAV_GOOGLE_CLOUD");
    _tav_gc_set_bios_vendor_path("/nonexistent/bios_vendor");
    const int before = server.connections();
    // Off the cloud, tav_hostid returns "invalid", writes it into the buffer and makes no request.
    EXPECT_STREQ(tav_hostid(handle, HOSTKIND_GC, buffer), "invalid");
    EXPECT_STREQ(buffer, "invalid");
    EXPECT_EQ(server.connections(), before);
}

TEST_F(CloudFixture, ToolPrintsTheTraceAndTheIdentifier) {
    const std::string tool = testsupport::bin_path("tav_hostids");
    if (access(tool.c_str(), X_OK) != 0) GTEST_SKIP() << tool << " is not built";
    const std::string id_reply = http_reply(kOk, kIdBody);
    server.on(kIdPath, standin::reply(id_reply));
    server.on(kZonePath, standin::reply(http_reply(kOk, "abc")));
    testsupport::RunOptions options;
    options.env_set = {"TAV_GOOGLE_CLOUD=1", "GCE_METADATA_HOST=" + server.host(), "TAV_DEBUG_GC=1"};
    options.timeout_s = 30;
    const testsupport::RunResult r = testsupport::run({tool, "gc"}, options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // rfind at position 0 checks that stdout begins with the trace's first line.
    EXPECT_EQ(r.out.rfind("*** connect_to_url(): url: http://" + server.host() + "\n", 0), 0u) << r.out;
    // The identifier line has to be the last thing the tool prints, after the trace.
    const std::string last_line = "gc=" + value_with_zone_abc() + "\n";
    ASSERT_GE(r.out.size(), last_line.size());
    EXPECT_EQ(r.out.substr(r.out.size() - last_line.size()), last_line);
}

// The file the dynamic loader finds for the library's libcrypto, or empty.
std::string libcrypto_file() {
    // The loader's link map for the soname gives the real file, which the test then hides behind
    // an empty file.
    void *lib = dlopen(TAV_LIBCRYPTO_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!lib) return "";
    link_map *map = nullptr;
    std::string path;
    if (dlinfo(lib, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name) path = map->l_name;
    dlclose(lib);
    return path;
}

TEST_F(CloudFixture, ToolWithoutLibcryptoReportsTheKindAsFailed) {
    const std::string tool = testsupport::bin_path("tav_hostids");
    if (access(tool.c_str(), X_OK) != 0) GTEST_SKIP() << tool << " is not built";
    const std::string crypto = libcrypto_file();
    if (crypto.empty()) GTEST_SKIP() << TAV_LIBCRYPTO_SONAME << " is not installed, so it cannot be hidden";
    // An empty file in its place, seen only by this thread and its children.
    testsupport::NamespaceScope ns(testsupport::NamespaceScope::mount);
    if (!ns.ok()) GTEST_SKIP() << ns.why_not();
    // The test expects an empty string back once the empty file is mounted over the library.
    ASSERT_EQ(ns.bind_file(crypto, ""), "");
    server.on(kIdPath, standin::reply(http_reply(kOk, kIdBody)));
    server.on(kZonePath, standin::reply(http_reply(kOk, "abc")));
    testsupport::RunOptions options;
    options.env_set = {"TAV_GOOGLE_CLOUD=1", "GCE_METADATA_HOST=" + server.host()};
    options.env_unset = {"TAV_DEBUG_GC"};
    options.timeout_s = 30;
    const testsupport::RunResult r = testsupport::run({tool, "gc"}, options);
    // The tool prints "invalid" on stdout, reports the status on stderr and exits with 1, all
    // without contacting the server.
    EXPECT_EQ(r.out, "invalid\n");
    EXPECT_EQ(r.err, "tav_hostids: status -110\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(server.connections(), 0);
}

TEST_F(CloudFixture, ToolOffTheCloudPrintsInvalidAtOnce) {
    const std::string tool = testsupport::bin_path("tav_hostids");
    if (access(tool.c_str(), X_OK) != 0) GTEST_SKIP() << tool << " is not built";
    // Skips on a machine whose vendor text, lowercased, contains "google", since there the tool
    // would treat the machine as a cloud instance.
    if (access("/sys/devices/virtual/dmi/id/bios_vendor", R_OK) == 0) {
        std::ifstream vendor("/sys/devices/virtual/dmi/id/bios_vendor");
        std::string text((std::istreambuf_iterator<char>(vendor)), std::istreambuf_iterator<char>());
        for (char &ch : text) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
        if (text.find("google") != std::string::npos) GTEST_SKIP() << "this machine is a cloud instance";
    }
    testsupport::RunOptions options;
    options.env_set = {"GCE_METADATA_HOST=" + server.host()};
    options.env_unset = {"TAV_GOOGLE_CLOUD", "TAV_DEBUG_GC"};
    options.timeout_s = 30;
    const testsupport::RunResult r = testsupport::run({tool, "gc"}, options);
    EXPECT_EQ(r.out, "invalid\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(server.connections(), 0);
}

}  // namespace
