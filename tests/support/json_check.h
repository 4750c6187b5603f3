// JSON texts checked by a real parser: Python's json module reads them
// (json_flatten.py) and the test looks at the values it found.
#pragma once

#include <map>
#include <string>

namespace testsupport {

class ParsedJson {
public:
    // Parses `text`; ok() is false when Python refused it (error() says why)
    // or could not be run.
    explicit ParsedJson(const std::string &text);
    // The same for the output of other programs, read leniently: raw bytes
    // that are not UTF-8 and raw control characters are kept.
    static ParsedJson lenient(const std::string &text) { return ParsedJson(text, true); }

    bool ok() const { return ok_; }
    const std::string &error() const { return error_; }

    // The type at `path` ("/kinds/0/name"): "object", "array", "string",
    // "number", "true", "false", "null", or "" when there is no such value.
    std::string type(const std::string &path) const;
    // The bytes of the string at `path` (as Python reads the escapes, lone
    // surrogates \udc80..\udcff giving back their bytes); "" when absent.
    std::string str(const std::string &path) const;
    // The number at `path`, or the member count of an array or object; -1
    // when absent.
    long num(const std::string &path) const;

private:
    ParsedJson(const std::string &text, bool lenient);

    bool ok_ = false;
    std::string error_;
    std::map<std::string, std::pair<std::string, std::string>> values_;  // path -> type, value
};

}  // namespace testsupport
