// Shared set-up of the cloud identifier tests: a metadata stand-in reached
// through GCE_METADATA_HOST, the cloud check forced on, a fresh context.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <string>

#include "metadata_standin.h"
#include "tav_http.h"
#include "tav_internal.h"

namespace cloudtest {

constexpr char kIdPath[] = "/computeMetadata/v1/instance/id";
constexpr char kZonePath[] = "/computeMetadata/v1/instance/zone";
constexpr char kId[] = "1234567890123456789";
constexpr char kDigestOfAbc[] = "xy9y1rac30fqa6pkmbu24swe600g0cmr";
constexpr char kDigestOfEmpty[] = "c35cqvxq5rf7gd107pk0g0uu3fv3pg78";

// The value for the id kId and the zone text "abc".
inline std::string value_with_zone_abc() { return std::string(kId) + "." + kDigestOfAbc; }
// The value for the id kId when the zone request gave nothing.
inline std::string value_without_zone() { return std::string(kId) + "." + kDigestOfEmpty; }

// Wall time since `start`, in seconds.
inline double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class CloudFixture : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TAV_GOOGLE_CLOUD", "1", 1);
        setenv("GCE_METADATA_HOST", server.host().c_str(), 1);
        unsetenv("TAV_DEBUG_GC");
        unsetenv("COMMTRACE");
        fresh_context();
    }
    void TearDown() override {
        if (handle) tav_close(handle);
        unsetenv("TAV_GOOGLE_CLOUD");
        unsetenv("GCE_METADATA_HOST");
        unsetenv("TAV_DEBUG_GC");
        _tav_gc_set_bios_vendor_path(nullptr);
    }
    void fresh_context() {
        if (handle) tav_close(handle);
        handle = tav_init(".", ".", "");
        ASSERT_NE(handle, nullptr);
        ASSERT_EQ(tav_stat(handle), 0);
    }
    // The identifier value as the record receives it; the bytes beyond its
    // terminator are checked to stay within the record.
    std::string cloud_value() {
        char text[TAV_TEXT_CHARS + 1 + 8];
        std::memset(text, 'X', sizeof text);
        _tav_get_google_cloud_id(handle, text);
        EXPECT_EQ(std::string(text + TAV_TEXT_CHARS + 1, 8), std::string(8, 'X'));
        return std::string(text, strnlen(text, TAV_TEXT_CHARS + 1));
    }
    // The request the client sends for `path`, with its terminating zero byte.
    std::string expected_request(const std::string &path) const {
        return "GET " + path + " HTTP/1.0\r\nHost: " + server.host() +
               "\r\nUser-Agent: TAV/1.0\r\nAccept: */*\r\nMetadata-Flavor:Google\r\n\r\n" +
               std::string(1, '\0');
    }

    standin::MetadataStandIn server;
    TAV_HANDLE handle = nullptr;
};

}  // namespace cloudtest
