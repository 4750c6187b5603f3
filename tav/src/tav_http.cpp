// Reply parsing and URL handling of the cloud identifier's HTTP client. Pure
// functions over bytes: no I/O, bounded by the text or the length given.
#include "tav_http.h"

#include <climits>
#include <cstring>

#include "tav_comm.h"
#include "tav_internal.h"

namespace {

// True for the white space of the "C" locale.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Lower-cases an ASCII letter, leaving every other byte as it is.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Parses like atoi (leading white space, a sign, decimal digits) but
// saturates instead of overflowing.
long parse_leading_number(const char *s) {
    while (is_space(*s)) ++s;
    bool negative = false;
    // A leading "-" marks the value negative; a "+" is only skipped.
    if (*s == '+' || *s == '-') negative = (*s++ == '-');
    long value = 0;
    for (; *s >= '0' && *s <= '9'; ++s) {
        // Digits keep being consumed after the cap, so the value never passes INT_MAX:
        // "99999999999" gives INT_MAX and "-99999999999" gives -INT_MAX.
        if (value < INT_MAX) value = value * 10 + (*s - '0');
        if (value > INT_MAX) value = INT_MAX;
    }
    return negative ? -value : value;
}

// True when `length` bytes at `p` equal `word` without regard to case.
bool equals_nocase(const char *p, const char *word, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (ascii_lower(p[i]) != ascii_lower(word[i])) return false;
    }
    return true;
}

// Offset just past the empty line that ends the header section, or -1.
long header_end(const char *data, int length) {
    // For "HTTP/1.0 200 OK\r\n\r\nabc" the blank line starts at offset 15, so 19 is returned and
    // the three body bytes follow it.
    for (long i = 0; i + 4 <= length; ++i) {
        if (std::memcmp(data + i, "\r\n\r\n", 4) == 0) return i + 4;
    }
    return -1;
}

// The value of the first Content-Length header within `end` bytes, or -1.
long content_length(const char *data, long end) {
    static const char kName[] = "content-length";
    const size_t name_len = sizeof kName - 1;
    // Headers are split on CRLF; a last line without one runs to `end`. The name needs at least
    // one more byte after it, so a line of just "content-length" is passed over.
    for (long line = 0; line < end;) {
        long eol = line;
        while (eol + 1 < end && !(data[eol] == '\r' && data[eol + 1] == '\n')) ++eol;
        if (eol + 1 >= end) eol = end;
        if (static_cast<size_t>(eol - line) > name_len && equals_nocase(data + line, kName, name_len)) {
            long p = line + static_cast<long>(name_len);
            while (p < eol && (data[p] == ' ' || data[p] == '\t')) ++p;
            if (p < eol && data[p] == ':') {
                ++p;
                while (p < eol && (data[p] == ' ' || data[p] == '\t')) ++p;
                // Only the first Content-Length line is read: if its value does not start with a
                // digit, the result is -1 even when a later line has a valid one.
                if (p >= eol || data[p] < '0' || data[p] > '9') return -1;
                long value = 0;
                for (; p < eol && data[p] >= '0' && data[p] <= '9'; ++p) {
                    value = value * 10 + (data[p] - '0');
                    if (value > INT_MAX) return INT_MAX;
                }
                return value;
            }
        }
        // Skips the CRLF; a line cut at `end` pushes `line` past `end` and ends the loop.
        line = eol + 2;
    }
    return -1;
}

struct CommErrName {
    int code;
    const char *name;
};

constexpr CommErrName kCommErrNames[] = {
    {TAV_COMM_NOHANDLE, "NO HANDLE"},
    {TAV_COMM_EOF, "EOF"},
    {TAV_COMM_TIMEOUT, "TIMEOUT"},
    {TAV_COMM_TOOBIG, "request TOOBIG"},
    {TAV_COMM_CLONE, "CLONE error"},
    {TAV_COMM_INTR, "INTERRUPTED"},
    {TAV_COMM_TOOMANY, "TOO MANY ERRORS"},
    {TAV_COMM_ACCEPT, "error in accept() syscall"},
    {TAV_COMM_BIND, "error in bind() syscall"},
    {TAV_COMM_CONNECT, "error in connect() syscall"},
    {TAV_COMM_MALLOC, "error in malloc() syscall"},
    {TAV_COMM_RECEIVE, "error in receiv() syscall"},
    {TAV_COMM_SELECT, "error in select() syscall"},
    {TAV_COMM_SEND, "error in send() syscall"},
    {TAV_COMM_SOCKET, "error in socket() syscall"},
    {TAV_COMM_BADHOST, "BADHOST"},
    {TAV_COMM_SETSOCKOPT, "error in setsockopt() syscall"},
    {TAV_COMM_ADDR, "ADDR"},
};

}  // namespace

const char *_get_http_value(const char *text, const char *key, int keylen) {
    if (!text) return "";
    const char *p = text;
    // With no key, the result points at the text's terminating zero, an empty value.
    if (!key || keylen <= 0) return p + std::strlen(p);
    const size_t klen = strnlen(key, static_cast<size_t>(keylen));
    if (klen == 0) return p + std::strlen(p);
    for (; *p; ++p) {
        // The first byte must match exactly and only the rest ignores case. After a match, the
        // rest of that token and the white space after it are skipped: key "HTTP" on "HTTP/1.0 200
        // OK" yields "200 OK", and key "\r\n\r" skips the last "\n" and any leading white space of
        // the body.
        if (*p != key[0]) continue;
        if (strnlen(p, klen) < klen || !equals_nocase(p, key, klen)) continue;
        p += klen;
        while (*p && !is_space(*p)) ++p;
        while (*p && is_space(*p)) ++p;
        return p;
    }
    // No match also returns the terminating zero.
    return p;
}

int _get_http_stat(const char *reply) {
    const char *value = _get_http_value(reply, "HTTP", 4);
    // A reply without "HTTP" parses as 0.
    return static_cast<int>(parse_leading_number(value));
}

void _tav_http_trim_line_ends(char *reply) {
    if (!reply) return;
    size_t n = std::strlen(reply);
    while (n > 0 && (reply[n - 1] == '\r' || reply[n - 1] == '\n')) reply[--n] = '\0';
}

int _tav_http_reply_complete(const char *data, int length) {
    if (!data || length <= 0) return 0;
    const long end = header_end(data, length);
    if (end < 0) return 0;
    // `end - 2` keeps the last header's CRLF but leaves out the blank line.
    const long body = content_length(data, end - 2);
    // Without a Content-Length the reply is never complete here, so reading goes on until the peer
    // closes or the buffer fills.
    return (body >= 0 && length - end >= body) ? 1 : 0;
}

int _tav_http_reply_truncated(const char *data, int length) {
    if (!data || length <= 0) return 0;
    const long end = header_end(data, length);
    if (end < 0) return 0;
    const long body = content_length(data, end - 2);
    // Truncated means fewer body bytes than the announced length; a missing header never counts.
    return (body >= 0 && length - end < body) ? 1 : 0;
}

char *_get_url_hostname(const char *url) {
    if (!url) return nullptr;
    char work[TAV_URL_AREA];
    _tav_strncpy(work, url, TAV_URL_AREA - 1);
    size_t rest = 0;
    if (strnlen(work, 5) == 5 && equals_nocase(work, "http:", 5)) rest = 5;
    for (int slashes = 0; slashes < 3 && work[rest] == '/'; ++slashes) ++rest;

    char rebuilt[TAV_URL_AREA];
    std::memcpy(rebuilt, "http://", 7);
    _tav_strncpy(rebuilt + 7, work + rest, TAV_URL_AREA - 1 - 7);
    char *slash = std::strchr(rebuilt + 7, '/');
    if (slash) *slash = '\0';

    const size_t len = std::strlen(rebuilt);
    char *copy = static_cast<char *>(_tav_malloc(nullptr, static_cast<int>(len) + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, rebuilt, len + 1);
    return copy;
}

int _tav_url_host_port(const char *name, char *host, int host_size) {
    if (!host || host_size <= 0) return 80;
    if (!name) name = "";
    if (std::strncmp(name, "http://", 7) == 0) name += 7;
    _tav_strncpy(host, name, host_size - 1);
    char *colon = std::strrchr(host, ':');
    // The last colon is taken as the port separator: "host:8080" gives host "host" and 8080, while
    // "host:abc" or a port outside 1 to 65535 keeps the whole text as host and returns 80.
    if (!colon) return 80;
    const long port = parse_leading_number(colon + 1);
    if (port < 1 || port > 65535) return 80;
    *colon = '\0';
    return static_cast<int>(port);
}

// The table is searched in order; codes absent from it get a fixed text.
const char *comm_err(int code) {
    for (const CommErrName &row : kCommErrNames) {
        if (row.code == code) return row.name;
    }
    return "UNKNOWN error";
}
