// Small text helpers for tests: whole files and lines of program output.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// The whole content of the file at `path`; empty when it cannot be read.
std::string read_file(const std::string &path);
// The lines of `text`, without their line ends.
std::vector<std::string> lines_of(const std::string &text);

}  // namespace testsupport
