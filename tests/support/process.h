// Runs a program as a child process and collects what it printed.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct RunOptions {
    std::vector<std::string> env_set;    // "NAME=value", added or replaced
    std::vector<std::string> env_unset;  // names removed from the environment
    std::string stdin_data;              // written to the child's standard input
    std::string cwd;                     // working directory; empty: unchanged
    double timeout_s = 60;               // the child is killed after this long
};

struct RunResult {
    int exit_code = -1;     // exit status, or -1 when killed by a signal
    int term_signal = 0;    // the signal that ended the child, else 0
    bool timed_out = false; // the child was killed for running too long
    double seconds = 0;     // wall time from start to end
    std::string out;
    std::string err;
};

// Runs argv[0] (looked up on PATH) with argv; never throws.
RunResult run(const std::vector<std::string> &argv, const RunOptions &options = {});
// Runs `command` through /bin/sh -c.
RunResult run_shell(const std::string &command, const RunOptions &options = {});

// Full path of the executable `name` on PATH, or empty.
std::string find_on_path(const std::string &name);
// Path of an executable built by this project (build/bin/NAME).
std::string bin_path(const std::string &name);
// True when the process runs as root.
bool is_root();

}  // namespace testsupport
