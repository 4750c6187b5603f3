// JSON text: string escaping and a writer that places separators.
#include "tav_json.h"

#include <cstdio>

namespace tav {
namespace {

// Appends \uXXXX for one UTF-16 code unit.
void append_unit(std::string &out, unsigned unit) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", unit & 0xffffu);
    out += escape;
}

// The short escape JSON has for a character, or 0.
char short_escape(unsigned char c) {
    // Only these seven characters have short forms; other control characters go through
    // append_unit.
    switch (c) {
        case '"': return '"';
        case '\\': return '\\';
        case '\b': return 'b';
        case '\f': return 'f';
        case '\n': return 'n';
        case '\r': return 'r';
        case '\t': return 't';
        default: return 0;
    }
}

// Whether `c` is a continuation byte of a UTF-8 sequence (10xxxxxx).
bool continuation(unsigned char c) { return (c & 0xc0) == 0x80; }

}  // namespace

size_t utf8_sequence_length(const unsigned char *p, size_t n) {
    if (n == 0) return 0;
    const unsigned char c = p[0];
    if (c < 0x80) return 1;
    // Second-byte ranges exclude overlong forms (E0, F0), UTF-16 surrogates
    // (ED) and code points above U+10FFFF (F4) (RFC 3629, section 4).
    size_t len;
    // By default, the second byte must be a plain continuation byte, 80 to BF.
    unsigned char low = 0x80, high = 0xbf;
    if (c >= 0xc2 && c <= 0xdf) {
        len = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
        len = 3;
        // E0 needs a second byte of at least A0, because E0 80 80 would be an overlong U+0000. ED
        // stops at 9F to keep out U+D800 to U+DFFF.
        if (c == 0xe0) low = 0xa0;
        if (c == 0xed) high = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        len = 4;
        if (c == 0xf0) low = 0x90;
        // F0 needs at least 90, which excludes overlong forms, and F4 stops at 8F, capping the
        // code point at U+10FFFF.
        if (c == 0xf4) high = 0x8f;
    } else {
        // C0, C1, F5 to FF and bare continuation bytes begin no sequence.
        return 0;
    }
    // The length check comes before p[1] is read. For example, E2 82 AC gives 3, but E2 82 at the
    // end of the text gives 0.
    if (n < len || p[1] < low || p[1] > high) return 0;
    // Third and fourth bytes only need the 10xxxxxx form.
    for (size_t i = 2; i < len; ++i)
        if (!continuation(p[i])) return 0;
    return len;
}

void json_append_string(std::string &out, std::string_view text) {
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const size_t n = text.size();
    out += '"';
    for (size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        // Short escapes are tested first, so the printable '"' and '\\' are escaped rather than
        // copied.
        if (const char e = short_escape(c)) {
            out += '\\';
            out += e;
            ++i;
        } else if (c < 0x20 || c == 0x7f) {
            append_unit(out, c);
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if (const size_t len = utf8_sequence_length(p + i, n - i)) {
            out.append(text.data() + i, len);
            i += len;
        } else {
            append_unit(out, 0xdc00u | c);
            ++i;
        }
    }
    out += '"';
}

// Places the comma before a key or a value. At top level the stack is empty and no comma is
// placed.
void json_writer::before_value() {
    // The key already placed any comma, so the value after it takes none.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!has_member_.empty()) {
        // The first member of an open container takes no comma; every later one does. For example,
        // begin_object, key("a"), number(1), key("b") gives {"a":1,"b":
        if (has_member_.back()) out_ += ',';
        has_member_.back() = true;
    }
}

json_writer &json_writer::begin_object() {
    before_value();
    out_ += '{';
    has_member_.push_back(false);
    return *this;
}

json_writer &json_writer::end_object() {
    out_ += '}';
    // The guard keeps an unmatched end from popping an empty stack.
    if (!has_member_.empty()) has_member_.pop_back();
    return *this;
}

json_writer &json_writer::begin_array() {
    before_value();
    out_ += '[';
    has_member_.push_back(false);
    return *this;
}

json_writer &json_writer::end_array() {
    out_ += ']';
    if (!has_member_.empty()) has_member_.pop_back();
    return *this;
}

json_writer &json_writer::key(std::string_view name) {
    before_value();
    json_append_string(out_, name);
    out_ += ':';
    // The flag makes the following value skip its comma.
    after_key_ = true;
    return *this;
}

json_writer &json_writer::string(std::string_view text) {
    before_value();
    json_append_string(out_, text);
    return *this;
}

json_writer &json_writer::number(long long value) {
    before_value();
    out_ += std::to_string(value);
    return *this;
}

json_writer &json_writer::boolean(bool value) {
    before_value();
    out_ += value ? "true" : "false";
    return *this;
}

json_writer &json_writer::null() {
    before_value();
    out_ += "null";
    return *this;
}

// The text is inserted unchecked; only the separator is placed before it.
json_writer &json_writer::raw(std::string_view json) {
    before_value();
    out_.append(json.data(), json.size());
    return *this;
}

}  // namespace tav
