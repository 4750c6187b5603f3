// Runs the project's command-line front ends inside a test's namespaces.
#pragma once

#include <string>
#include <vector>

#include "process.h"

namespace tavnet {

// Runs a program of this build (argv[0] names it) in the current
// namespaces, with DISPLAY unset so no clipboard is involved.
testsupport::RunResult run_tool(const std::vector<std::string> &argv);

}  // namespace tavnet
