/*
 * Checks JSON by piping it to a Python script that prints one line per value. Each line is split
 * at its first two tabs into path, type and value and kept in a map. After construction, type, str
 * and num only read that map. str turns the value column from hex back into bytes, and num reads
 * it as a decimal.
 */
#include "json_check.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "process.h"

namespace testsupport {
namespace {

// Reads two hex digits per byte, so "6869" gives "hi". A trailing odd digit is dropped, and a pair
// that is not hex gives a zero byte.
std::string bytes_of_hex(const std::string &hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::strtol(hex.substr(i, 2).c_str(), nullptr, 16));
    return out;
}

// Debian's interpreter (scripts/install-deps.sh) when present: a version
// manager's shim found first on PATH can cost a second per start.
std::string python() { return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

}  // namespace

ParsedJson::ParsedJson(const std::string &text) : ParsedJson(text, false) {}

ParsedJson::ParsedJson(const std::string &text, bool lenient) {
    RunOptions options;
    options.stdin_data = text;
    options.timeout_s = 60;
    std::vector<std::string> argv = {python(), std::string(HOSTID_SOURCE_DIR) + "/tests/support/json_flatten.py"};
    if (lenient) argv.push_back("--lenient");
    const RunResult r = run(argv, options);
    if (r.exit_code != 0) {
        // A failed run with nothing on standard error is taken to mean the interpreter itself did
        // not start.
        error_ = r.err.empty() ? "python3 could not be run" : r.err;
        return;
    }
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        const size_t a = line.find('\t');
        const size_t b = line.find('\t', a + 1);
        // Lines without two tabs are skipped. Only the first two tabs split a line, so the value
        // column may itself contain tabs.
        if (a == std::string::npos || b == std::string::npos) continue;
        values_[line.substr(0, a)] = {line.substr(a + 1, b - a - 1), line.substr(b + 1)};
    }
    ok_ = true;
}

std::string ParsedJson::type(const std::string &path) const {
    auto it = values_.find(path);
    return it == values_.end() ? "" : it->second.first;
}

std::string ParsedJson::str(const std::string &path) const {
    auto it = values_.find(path);
    if (it == values_.end() || it->second.first != "string") return "";
    return bytes_of_hex(it->second.second);
}

long ParsedJson::num(const std::string &path) const {
    auto it = values_.find(path);
    if (it == values_.end()) return -1;
    const std::string &t = it->second.first;
    if (t != "number" && t != "array" && t != "object") return -1;
    return std::strtol(it->second.second.c_str(), nullptr, 10);
}

}  // namespace testsupport
