// Fake dialog programs for the dialog tests: shell scripts named zenity,
// kdialog or xterm in a private directory that the test puts on PATH. Each
// call records its arguments (one per line), the CLIPBOARD text it could
// read while it ran, its place in the order of calls and its process id,
// then ends after a chosen delay with a chosen exit status or by SIGKILL.
#pragma once

#include <string>
#include <vector>

#include "text.h"

struct dialog_frontend;

namespace dialogtest {

// What one call of a fake program does.
struct FakeStep {
    double delay_s = 0;  // how long it runs
    int status = 0;      // exit status
    bool killed = false; // ends by SIGKILL instead
    // Put on CLIPBOARD by the fake after reading it, as a user who copies
    // something else while the dialog is up (needs delay_s > 0).
    std::string copies;
};

// A dialog program that keeps running past the tool's half-second pause.
constexpr double kShowing = 1.0;
inline FakeStep shown_then(int status) { return {kShowing, status, false, ""}; }
inline FakeStep ended_at_once(int status) { return {0, status, false, ""}; }
inline FakeStep shown_then_killed() { return {kShowing, 0, true, ""}; }
inline FakeStep shown_copying_then(const std::string &text, int status) { return {kShowing, status, false, text}; }

class FakeDialogs {
  public:
    FakeDialogs();
    ~FakeDialogs();
    FakeDialogs(const FakeDialogs &) = delete;
    FakeDialogs &operator=(const FakeDialogs &) = delete;

    // Writes the fake `program`; call n does steps[n-1], later calls exit 1
    // at once.
    void install(const std::string &program, const std::vector<FakeStep> &steps);
    // Links `program` to the real one in /usr/bin.
    void link_real(const std::string &program);
    // The directory that holds the fakes; empty when it could not be made.
    const std::string &bin_dir() const { return bin_; }
    const std::string &dir() const { return dir_; }

    // Argument arrays of every call of `program` (without argv[0]).
    std::vector<std::vector<std::string>> calls(const std::string &program) const;
    // The CLIPBOARD text each call of `program` read (empty when none).
    std::vector<std::string> clipboard_seen(const std::string &program) const;
    // The CLIPBOARD text each call read back after putting its `copies`
    // there (empty for calls that copied nothing).
    std::vector<std::string> clipboard_after_copy(const std::string &program) const;
    // Names of the programs in the order they were called.
    std::vector<std::string> order() const;
    // The process id of each call of `program` and that of its parent.
    struct process_ids {
        int pid;
        int parent;
    };
    std::vector<process_ids> processes(const std::string &program) const;

  private:
    std::string dir_;
    std::string bin_;
    std::string log_;
};

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
  public:
    ScopedEnv(const std::string &name, const std::string &value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

  private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

using testsupport::lines_of;
using testsupport::read_file;

// The front end named `program` in the tool's table.
const ::dialog_frontend *frontend(const std::string &program);

// Seconds since an arbitrary start, for coarse lower bounds.
double now_s();

}  // namespace dialogtest
