// Fuzzes the reply parsing of the cloud identifier's HTTP client: the status
// code, the body position, the trimming of line ends and the Content-Length
// checks, over arbitrary bytes as they could arrive from the network.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tav_http.h"

namespace {

// Stops the run when a parsing invariant does not hold.
void require(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    constexpr size_t kReplyCapacity = 32767;
    const size_t used = size < kReplyCapacity ? size : kReplyCapacity;
    // The raw bytes, exactly as many as were received: no terminator to lean on.
    std::vector<char> raw(data, data + used);
    const int length = static_cast<int>(used);
    const int complete = _tav_http_reply_complete(raw.data(), length);
    const int truncated = _tav_http_reply_truncated(raw.data(), length);
    require(!(complete && truncated));

    // The reply as the client reads it: a text in a zero-filled buffer.
    std::vector<char> reply(kReplyCapacity + 1, '\0');
    std::memcpy(reply.data(), data, used);
    const char *text = reply.data();
    const size_t text_len = std::strlen(text);
    (void)_get_http_stat(text);
    const char *body = _get_http_value(text, "\r\n\r", 3);
    require(body >= text && body <= text + text_len);
    _tav_http_trim_line_ends(reply.data());
    const size_t trimmed = std::strlen(text);
    require(trimmed <= text_len);
    require(trimmed == 0 || (text[trimmed - 1] != '\r' && text[trimmed - 1] != '\n'));
    require(std::strlen(body) <= text_len);

    // A key taken from the input itself, with a length that may exceed it.
    if (used > 1) {
        const int keylen = data[0] % 8;
        char key[8] = {0};
        std::memcpy(key, data + 1, used - 1 < 7 ? used - 1 : 7);
        const char *v = _get_http_value(text, key, keylen);
        require(v >= text && v <= text + trimmed);
    }
    return 0;
}
