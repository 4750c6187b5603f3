// Text forms of host identifiers.
#include <cstdio>

#include "tav_internal.h"

namespace {

// Kinds whose value is text come out as "label=text". Every other kind gets null here and is
// formatted by the switch in _tav_asc_hostid.
const char *label_of(int kind) {
    switch (kind) {
        case HOSTKIND_STRING: return "string";
        case HOSTKIND_USER: return "user";
        case HOSTKIND_HOST: return "host";
        case HOSTKIND_SN: return "sn";
        case HOSTKIND_DISKSN: return "disksn";
        case HOSTKIND_GC: return "gc";
        case HOSTKIND_ISV: return "isv";
        default: return nullptr;
    }
}

// One address part: "*" for a wildcard (negative), else its decimal form in
// a text of room for 4 characters (a larger part is cut to its first 4 digits).
void part_text(char (&out)[5], int part) {
    if (part < 0) {
        std::snprintf(out, sizeof out, "*");
        return;
    }
    char digits[16];
    std::snprintf(digits, sizeof digits, "%d", part);
    _tav_strncpy(out, digits, static_cast<int>(sizeof out) - 1);
}

}  // namespace

// Always returns the same empty constant; the text itself goes into `buffer`, which must hold
// TAV_HOSTID_TEXT_SIZE bytes. The buffer stays empty for a null entry or a kind without a text
// form.
const char *_tav_asc_hostid(const hostid_entry *entry, char *buffer) {
    static const char empty[] = "";
    if (!buffer) return empty;
    buffer[0] = '\0';
    if (!entry) return empty;
    const size_t size = TAV_HOSTID_TEXT_SIZE;
    const auto &v = entry->value;

    if (const char *label = label_of(entry->kind)) {
        // The value is cut to TAV_TEXT_CHARS characters, and snprintf cuts the whole text to fit
        // the buffer with its NUL.
        std::snprintf(buffer, size, "%s=%.*s", label, TAV_TEXT_CHARS, v.text);
        return empty;
    }
    switch (entry->kind) {
        case HOSTKIND_HOSTID32:
            std::snprintf(buffer, size, "%x", static_cast<unsigned>(v.number));
            break;
        case HOSTKIND_ETHER:
            // Masking with 0xff keeps each byte in 0-255, so it prints as exactly two hex digits,
            // e.g. "0a1b2c3d4e5f".
            std::snprintf(buffer, size, "%02x%02x%02x%02x%02x%02x", v.hwaddr[0] & 0xff, v.hwaddr[1] & 0xff,
                          v.hwaddr[2] & 0xff, v.hwaddr[3] & 0xff, v.hwaddr[4] & 0xff, v.hwaddr[5] & 0xff);
            break;
        case HOSTKIND_IP: {
            // Forms of 4 and 6 parts; any other count has no text form (empty).
            const int count = v.addr.count;
            if (count != 4 && count != 6) break;
            char p[6][5];
            for (int i = 0; i < count; ++i) part_text(p[i], v.addr.parts[i]);
            if (count == 4) {
                // For example, parts 10, 0, -1 and 7 give "ip=10.0.*.7".
                std::snprintf(buffer, size, "%s=%s.%s.%s.%s", "ip", p[0], p[1], p[2], p[3]);
            } else {
                std::snprintf(buffer, size, "%s=%s.%s.%s.%s.%s.%s", "ip", p[0], p[1], p[2], p[3], p[4], p[5]);
            }
            break;
        }
        case HOSTKIND_INVALID:
            std::snprintf(buffer, size, "invalid");
            break;
        default:
            // For a vendor-defined kind, at most 11 keyword characters are read. Without an
            // isv_def the buffer stays empty.
            if (entry->isv_def) {
                std::snprintf(buffer, size, "%.*s=%.*s", TAV_ISV_KEYWORD_SIZE - 1, entry->isv_def->keyword,
                              TAV_TEXT_CHARS, v.text);
            }
            break;
    }
    return empty;
}
