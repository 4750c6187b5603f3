// Any bytes, written as a JSON string, must give valid UTF-8 JSON that
// decodes back to the same bytes (lone surrogates \udc80..\udcff standing for
// the bytes that are not UTF-8).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tav_json.h"

namespace {

unsigned hex_value(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    std::abort();  // the writer uses lower-case hexadecimal only
}

// Decodes the JSON string `json` (quotes included) the way a reader with
// PEP 383 error handling would; aborts on anything that is not JSON.
std::string decode(const std::string &json) {
    if (json.size() < 2 || json.front() != '"' || json.back() != '"') std::abort();
    const auto *p = reinterpret_cast<const unsigned char *>(json.data());
    std::string out;
    for (size_t i = 1; i + 1 < json.size();) {
        const unsigned char c = p[i];
        if (c == '"' || c < 0x20) std::abort();  // must have been escaped
        if (c != '\\') {
            const size_t len = tav::utf8_sequence_length(p + i, json.size() - 1 - i);
            if (len == 0) std::abort();  // raw bytes must be valid UTF-8
            out.append(json, i, len);
            i += len;
            continue;
        }
        if (i + 2 >= json.size()) std::abort();
        const char e = json[i + 1];
        const char *shorts = "\"\\bfnrt";
        const char *values = "\"\\\b\f\n\r\t";
        bool short_done = false;
        for (int k = 0; shorts[k]; ++k) {
            if (e == shorts[k]) {
                out += values[k];
                short_done = true;
            }
        }
        if (short_done) {
            i += 2;
            continue;
        }
        if (e != 'u' || i + 6 > json.size() - 1) std::abort();
        unsigned unit = 0;
        for (int k = 2; k < 6; ++k) unit = unit * 16 + hex_value(json[i + k]);
        if (unit >= 0xdc80 && unit <= 0xdcff) {
            out += static_cast<char>(unit & 0xff);
        } else if (unit < 0x20 || unit == 0x7f) {
            out += static_cast<char>(unit);
        } else {
            std::abort();  // the writer escapes nothing else
        }
        i += 6;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    std::string json;
    tav::json_append_string(json, bytes);
    if (decode(json) != bytes) std::abort();
    return 0;
}
