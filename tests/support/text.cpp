/*
 * Reads whole files through a stream buffer and splits text into lines with getline.
 */
#include "text.h"

#include <fstream>
#include <sstream>

namespace testsupport {

std::string read_file(const std::string &path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    // A final line end adds no empty entry, and a '\r' before a line end is kept.
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

}  // namespace testsupport
