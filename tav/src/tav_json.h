// A small writer of JSON text (RFC 8259) for the library's explanations.
//
// Strings from the system (interface names, login names) may hold any byte.
// Valid UTF-8 is written as it is, apart from the characters JSON must
// escape; every byte that is not part of a valid UTF-8 sequence is written
// as the lone surrogate \udcXX, where XX is the byte (the convention of
// PEP 383: Python's json module reads it back, and .encode("utf-8",
// "surrogateescape") gives the original bytes). The JSON text itself is
// therefore always valid UTF-8.
#ifndef TAV_JSON_H
#define TAV_JSON_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tav {

// Appends `text` as a JSON string, quotes included, to `out`.
void json_append_string(std::string &out, std::string_view text);

// Length of the valid UTF-8 sequence at the start of [p, p + n): 1 to 4, or
// 0 when the first byte does not begin one (overlong forms, surrogates and
// code points above U+10FFFF are not valid).
size_t utf8_sequence_length(const unsigned char *p, size_t n);

// Builds one JSON value. Callers nest begin_/end_ calls properly and give a
// key before each member of an object; the writer places the commas and
// colons. May throw std::bad_alloc, like the std::string it fills.
class json_writer {
public:
    json_writer &begin_object();
    json_writer &end_object();
    json_writer &begin_array();
    json_writer &end_array();
    json_writer &key(std::string_view name);
    json_writer &string(std::string_view text);
    json_writer &number(long long value);
    json_writer &boolean(bool value);
    json_writer &null();
    // Inserts a complete JSON value written elsewhere.
    json_writer &raw(std::string_view json);

    const std::string &text() const { return out_; }

private:
    void before_value();

    std::string out_;
    // One entry per open object or array: whether it has a member yet.
    std::vector<bool> has_member_;
    bool after_key_ = false;
};

}  // namespace tav

#endif /* TAV_JSON_H */
