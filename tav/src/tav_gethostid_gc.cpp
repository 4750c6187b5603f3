// Google Cloud instance identifier: the instance id and a digest of the zone,
// fetched from the instance-metadata service with plain HTTP/1.0 GET requests
// (RFC 1945) over the library's stream transport. TAV_DEBUG_GC turns on a
// trace on standard output.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "tav_comm.h"
#include "tav_http.h"
#include "tav_internal.h"

namespace {

constexpr int kGcTimeout = 10; // seconds to connect; times 1000, milliseconds to read
constexpr int kReplyCapacity = 32767;
constexpr int kRequestArea = 10000;
constexpr int kIdChars = 1024;
constexpr int kBiosVendorBytes = 4096;
constexpr char kMetadataHost[] = "metadata.google.internal";
constexpr char kIdPath[] = "/computeMetadata/v1/instance/id";
constexpr char kZonePath[] = "/computeMetadata/v1/instance/zone";
constexpr char kDefaultBiosVendorPath[] = "/sys/devices/virtual/dmi/id/bios_vendor";

std::atomic<int> actdebug{0};
std::string bios_vendor_path = kDefaultBiosVendorPath;

// Prints a formatted debug text, exactly as formatted, when tracing is on.
__attribute__((format(printf, 1, 2))) void debug(const char *format, ...) {
    if (!actdebug.load(std::memory_order_relaxed)) return;
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}

// Prints a debug text as a whole line when tracing is on.
void debug_line(const char *text) {
    if (actdebug.load(std::memory_order_relaxed)) std::printf("%s\n", text);
}

// Stores a status on the context, leaving its system error as it is.
void set_stat(TAV_HANDLE handle, int stat) {
    if (handle) handle->stat = stat;
}

// True when `text` of `length` bytes contains "google" in any case.
bool contains_google(const char *text, size_t length) {
    static const char kWord[] = "google";
    const size_t word_len = sizeof kWord - 1;
    for (size_t i = 0; i + word_len <= length; ++i) {
        size_t j = 0;
        while (j < word_len && (text[i + j] | 0x20) == kWord[j]) ++j;
        if (j == word_len) return true;
    }
    return false;
}

// True when the BIOS vendor that the kernel reports names Google.
bool bios_vendor_is_google() {
    const int fd = open(bios_vendor_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[kBiosVendorBytes];
    size_t used = 0;
    while (used < sizeof text) {
        const ssize_t n = read(fd, text + used, sizeof text - used);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        used += static_cast<size_t>(n);
    }
    close(fd);
    return contains_google(text, used);
}

// True when `host` is usable in a URL and a Host header: printable ASCII
// without spaces, so it cannot split the request into further lines.
bool host_is_printable(const char *host) {
    for (const char *p = host; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c <= 0x20 || c >= 0x7f) return false;
    }
    return true;
}

// The instance-metadata URL: GCE_METADATA_HOST (host[:port]) or the fixed host.
std::string metadata_url() {
    const char *host = std::getenv("GCE_METADATA_HOST");
    if (!host || !*host) host = kMetadataHost;
    return std::string("http://") + host;
}

// Opens a connection to the host and port of `url`.
tav_comm_handle *connect_to_url(const char *url) {
    char *copy = _get_url_hostname(url);
    char host[TAV_URL_AREA];
    const int port = _tav_url_host_port(copy ? copy : url, host, sizeof host);
    debug("*** connect_to_url(): url: %s\n", url);
    debug("                 hostname: %s, port: %d\n\n", host, port);
    tav_comm_handle *handle = _tav_comm_open(port, host, TAV_COMM_KIND_CLIENT, kGcTimeout);
    _tav_free(copy);
    return handle;
}

// Milliseconds left until `deadline`, at least 0.
int millis_left(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// True when the transport's error is the peer's orderly end of the stream:
// a received FIN. A reset (ECONNRESET, ECONNABORTED) is reported with the
// same code but carries its errno, and cuts the reply at an arbitrary byte.
bool orderly_end(const tav_comm_handle *ch) { return ch->error == TAV_COMM_EOF && ch->syserr == 0; }

// Reads the whole reply into cb->data under one deadline, one transport read
// at a time: until the peer closes, the buffer is full, or a Content-Length
// body is complete. Returns the bytes read, or -1 with the reason on the
// handle: a time-out, a receive error or reset, or a body shorter than its
// Content-Length, however the reading stopped.
int read_reply(tav_comm_buffer *cb, int timeout_ms) {
    tav_comm_handle *ch = cb->handle;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int total = 0;
    int result = 0;
    while (total < cb->capacity) {
        const int left = millis_left(deadline);
        if (left == 0) {
            ch->error = TAV_COMM_TIMEOUT;
            ch->syserr = 0;
            result = -1;
            break;
        }
        tav_comm_buffer part{};
        part.handle = ch;
        part.data = cb->data + total;
        part.capacity = cb->capacity - total;
        part.length = part.capacity;
        const int n = _tav_comm_read(&part, left);
        if (n < 0) {
            // RFC 1945 section 7.2.2: without Content-Length the body ends when the server closes.
            result = orderly_end(ch) && total > 0 ? total : -1;
            break;
        }
        total += n;
        result = total;
        if (_tav_http_reply_complete(cb->data, total)) break;
    }
    // A full buffer ends the reading too; the announced length still holds.
    if (result > 0 && _tav_http_reply_truncated(cb->data, total)) result = -1;
    cb->stat = 0;
    cb->length = total;
    return result;
}

// Prints the transport error of `ch` in the trace.
void debug_comm_error(const tav_comm_handle *ch) {
    debug("(%s)\n*** system error: %d\n", comm_err(ch->error), ch->syserr);
}

// One GET exchange on its own connection. Returns 0 with the raw reply in
// *reply (inside cb->data) and its status code in *http_stat, or the context
// status of the failure.
int _send_request_get_reply(TAV_HANDLE handle, tav_comm_buffer *cb, const char *url,
                            const char *path, int *http_stat, char **reply) {
    const char *host = std::strlen(url) > 7 ? url + 7 : "";
    // A host with spaces or control characters would add lines to the request.
    if (!host_is_printable(host)) {
        debug_line("*** Google Cloud HTTP request host not valid");
        _tav_set_status(handle, TAV_ERR_BAD_PARAM, TAV_BAD_PARAM_REQUEST_TOO_LONG);
        return TAV_ERR_BAD_PARAM;
    }
    tav_comm_handle *ch = connect_to_url(url);
    if (!ch) {
        debug_line("*** Direct Connect failed, no commhandle");
        set_stat(handle, TAV_ERR_NETWORK);
        return TAV_ERR_NETWORK;
    }
    if (ch->error != 0) {
        debug("*** Connect failed, comm error: %d ", ch->error);
        debug_comm_error(ch);
        _tav_comm_close(ch);
        set_stat(handle, TAV_ERR_CONNECT_URL);
        return TAV_ERR_CONNECT_URL;
    }
    cb->handle = ch;
    cb->capacity = kReplyCapacity;

    char request[kRequestArea];
    const int chars = std::snprintf(request, sizeof request, "GET %s %s\r\n%s%s\r\n%s%s\r\n\r\n", path,
                                    "HTTP/1.0", "Host: ", host, "User-Agent: TAV/1.0\r\n",
                                    "Accept: */*\r\nMetadata-Flavor:Google");
    // The terminating zero byte is sent with the request.
    if (chars < 0 || chars >= kRequestArea || chars + 1 > kReplyCapacity) {
        debug_line("*** Google Cloud HTTP request data too long");
        _tav_comm_close(ch);
        cb->handle = nullptr;
        _tav_set_status(handle, TAV_ERR_BAD_PARAM, TAV_BAD_PARAM_REQUEST_TOO_LONG);
        return TAV_ERR_BAD_PARAM;
    }
    cb->length = chars + 1;
    std::memcpy(cb->data, request, static_cast<size_t>(chars) + 1);
    const int written = _tav_comm_write(cb);
    if (written != 0) {
        debug("*** Google Cloud HTTP request write failure, stat: %d\n", written);
        debug("*** comm error: %d ", ch->error);
        debug_comm_error(ch);
        _tav_comm_close(ch);
        cb->handle = nullptr;
        set_stat(handle, TAV_ERR_WRITE);
        return TAV_ERR_WRITE;
    }

    cb->length = kReplyCapacity;
    std::memset(cb->data, 0, static_cast<size_t>(kReplyCapacity) + 1);
    debug_line("*** reading response to request");
    const int got = read_reply(cb, kGcTimeout * 1000);
    debug("*** tav_comm_read() returns %d\n", got);
    *http_stat = _get_http_stat(cb->data);
    debug("*** cb->stat: %d, cb->length: %d, ch->error: %d, ch->syserr: %d\n", cb->stat, cb->length,
          ch->error, ch->syserr);
    _tav_comm_close(ch);
    cb->handle = nullptr;
    if (got < 0) {
        set_stat(handle, TAV_ERR_READ);
        debug("\n*** Returned Reply (%d):\n\n%s\n", got, cb->data);
        return TAV_ERR_READ;
    }
    *reply = cb->data;
    debug("\n*** Returned HTTP status: %d, Raw Reply:\n\"%s\"\n", *http_stat, *reply);
    return 0;
}

// One metadata request: the body of a 200 reply, without its trailing line
// ends, into *result. False when the exchange failed or the status was not
// 200 (status TAV_ERR_READ: the reply carries no value).
bool _http_request(TAV_HANDLE handle, const char *url, const char *path, std::string *result) {
    std::vector<char> data(static_cast<size_t>(kReplyCapacity) + 1, '\0'); // + 1: always terminated
    tav_comm_buffer cb{};
    cb.data = data.data();
    cb.capacity = kReplyCapacity;
    int http_stat = 0;
    char *reply = nullptr;
    if (_send_request_get_reply(handle, &cb, url, path, &http_stat, &reply) != 0) return false;
    if (http_stat != 200) {
        set_stat(handle, TAV_ERR_READ);
        return false;
    }
    const char *body = _get_http_value(reply, "\r\n\r", 3);
    debug("\n*** Get_http_value returns:\"%s\"\n", body);
    _tav_http_trim_line_ends(reply);
    debug("\n*** Final Reply:\"%s\"\n", body);
    result->assign(body);
    return true;
}

// The instance id text from the metadata service.
bool _google_cloud_id(TAV_HANDLE handle, std::string *id) {
    return _http_request(handle, metadata_url().c_str(), kIdPath, id);
}

// The instance zone text from the metadata service.
bool _google_cloud_zone(TAV_HANDLE handle, std::string *zone) {
    return _http_request(handle, metadata_url().c_str(), kZonePath, zone);
}

// 1 when this machine counts as a Google Cloud instance: TAV_GOOGLE_CLOUD is
// set, or the BIOS vendor names Google.
int _on_google_cloud() {
    if (std::getenv("TAV_GOOGLE_CLOUD")) return 1;
    return bios_vendor_is_google() ? 1 : 0;
}

// Fills `text` with the identifier, or leaves it empty.
void fill_google_cloud_id(TAV_HANDLE handle, char *text) {
    if (!_on_google_cloud()) return;
    // Without libcrypto the value would end in an empty digest: a different
    // identifier, reported as found. The kind fails instead, before any
    // request is made.
    if (!_tav_digest_available()) {
        debug_line("*** zone digest unavailable: libcrypto cannot be loaded");
        _tav_set_status(handle, TAV_ERR_INTERNAL, ELIBACC);
        return;
    }
    std::string id;
    if (!_google_cloud_id(handle, &id) || id.empty()) return;
    std::string zone;
    if (!_google_cloud_zone(handle, &zone)) zone.clear();
    char value[kIdChars + 1 + TAV_DIGEST_AREA];
    _tav_gc_compose(id.c_str(), zone.c_str(), value, sizeof value);
    // The record holds 64 characters: longer values keep their first 64.
    _tav_strncpy(text, value, TAV_TEXT_CHARS);
}

}  // namespace

void _tav_gc_compose(const char *id, const char *zone, char *out, int size) {
    if (!out || size <= 0) return;
    char id_cut[kIdChars + 1];
    _tav_strncpy(id_cut, id, kIdChars);
    char digest[TAV_DIGEST_AREA];
    _tav_create_digest(zone ? zone : "", digest);
    std::snprintf(out, static_cast<size_t>(size), "%s.%s", id_cut, digest);
}

void _tav_gc_set_bios_vendor_path(const char *path) {
    bios_vendor_path = path ? path : kDefaultBiosVendorPath;
}

void _tav_get_google_cloud_id(TAV_HANDLE handle, char *text) {
    if (!text) return;
    text[0] = '\0';
    actdebug.store(std::getenv("TAV_DEBUG_GC") ? 1 : 0, std::memory_order_relaxed);
    try {
        fill_google_cloud_id(handle, text);
    } catch (const std::bad_alloc &) {
        text[0] = '\0';
        _tav_set_status(handle, TAV_ERR_MALLOC, ENOMEM);
    }
}
