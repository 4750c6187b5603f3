/*
 * Runs a program of this build by name through testsupport::run, with its build path as argv[0],
 * DISPLAY unset and a 30-second timeout.
 */
#include "run_tool.h"

namespace tavnet {

testsupport::RunResult run_tool(const std::vector<std::string> &argv) {
    testsupport::RunOptions options;
    options.env_unset = {"DISPLAY"};
    options.timeout_s = 30;
    std::vector<std::string> full = argv;
    full[0] = testsupport::bin_path(argv[0]);
    return testsupport::run(full, options);
}

}  // namespace tavnet
