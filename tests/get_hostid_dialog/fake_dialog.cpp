/*
 * Builds throwaway shell scripts that stand in for the dialog programs, and reads back what they
 * logged. FakeDialogs makes a temporary directory holding bin, which tests put on PATH, and log.
 * install writes one script per program; each run of that script numbers itself through a count
 * file, appends its name to a shared order file, records its arguments and process ids, then
 * follows the step for its call number. calls, clipboard_seen, clipboard_after_copy, order and
 * processes parse those files after the code under test has run. ScopedEnv sets an environment
 * variable for one scope, frontend finds a dialog_frontends entry by name, and now_s gives
 * steady-clock seconds.
 */
#include "fake_dialog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "dialog_internal.h"

namespace dialogtest {
namespace fs = std::filesystem;

namespace {

// The shell lines that make call `n` do `step`.
std::string step_case(size_t n, const FakeStep &step, const std::string &program, const std::string &log) {
    // Emits one case arm: for n=2 with delay 0.6 and status 1, the arm reads the clipboard into
    // program.clip.2, sleeps 0.6, then exits 1.
    std::ostringstream s;
    s << "  " << n << ")\n";
    // A step with no delay reads no clipboard, so its clip file never exists; the decision tests
    // skip such showings.
    if (step.delay_s > 0) {
        // Read the clipboard while "on screen", as a user pasting would.
        s << "    if [ -n \"$DISPLAY\" ] && [ -x /usr/bin/xclip ]; then\n"
          << "      /usr/bin/timeout 5 /usr/bin/xclip -o -selection clipboard > '" << log << "/" << program
          << ".clip.'$n 2>/dev/null\n";
        if (!step.copies.empty()) {
            // xclip stays in the background as the owner until another
            // client takes CLIPBOARD over. Its claim may reach the server
            // only after the foreground xclip has returned, so the text is
            // read back until it is there (for at most about two seconds).
            const std::string copied = "'" + log + "/" + program + ".copied.'$n";
            // The copied text is placed inside single quotes in the script, so it must not contain
            // a single quote.
            s << "      printf '%s' '" << step.copies
              << "' | /usr/bin/xclip -i -selection clipboard >/dev/null 2>&1\n"
              << "      i=0\n"
              << "      while [ $i -lt 40 ]; do\n"
              << "        /usr/bin/timeout 5 /usr/bin/xclip -o -selection clipboard > " << copied << " 2>/dev/null\n"
              << "        [ \"$(/bin/cat " << copied << ")\" = '" << step.copies << "' ] && break\n"
              << "        /bin/sleep 0.05; i=$((i + 1))\n"
              << "      done\n";
        }
        s << "    fi\n"
          << "    /bin/sleep " << step.delay_s << "\n";
    }
    // SIGKILL sent to the script's own shell makes the launcher see a death by signal instead of
    // an exit status.
    if (step.killed)
        s << "    kill -KILL $$\n";
    else
        s << "    exit " << step.status << "\n";
    s << "    ;;\n";
    return s.str();
}

}  // namespace

FakeDialogs::FakeDialogs() {
    std::string tmpl = (fs::temp_directory_path() / "fake_dialogs.XXXXXX").string();
    // If the directory cannot be made, dir_ stays empty and the destructor removes nothing.
    if (!mkdtemp(tmpl.data())) return;
    dir_ = tmpl;
    bin_ = dir_ + "/bin";
    log_ = dir_ + "/log";
    fs::create_directory(bin_);
    fs::create_directory(log_);
}

FakeDialogs::~FakeDialogs() {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
}

void FakeDialogs::install(const std::string &program, const std::vector<FakeStep> &steps) {
    const std::string path = bin_ + "/" + program;
    std::ofstream script(path);
    // The count file outlives each run, so the nth start of the same program takes case n.
    // Arguments are written one per line, which is how calls() splits them back.
    script << "#!/bin/sh\n"
           << "n=0\n"
           << "[ -f '" << log_ << "/" << program << ".count' ] && read n < '" << log_ << "/" << program << ".count'\n"
           << "n=$((n + 1))\n"
           << "echo $n > '" << log_ << "/" << program << ".count'\n"
           << "echo " << program << " >> '" << log_ << "/order'\n"
           << "echo $$ $PPID > '" << log_ << "/" << program << ".pid.'$n\n"
           << "printf '%s\\n' \"$@\" > '" << log_ << "/" << program << ".argv.'$n\n"
           << "case $n in\n";
    for (size_t i = 0; i < steps.size(); ++i) script << step_case(i + 1, steps[i], program, log_);
    // Starts beyond the listed steps exit 1 at once, with no clipboard read and no pause.
    script << "  *) exit 1 ;;\n"
           << "esac\n";
    script.close();
    chmod(path.c_str(), 0755);
}

void FakeDialogs::link_real(const std::string &program) {
    std::error_code ec;
    fs::create_symlink("/usr/bin/" + program, bin_ + "/" + program, ec);
}

std::vector<std::vector<std::string>> FakeDialogs::calls(const std::string &program) const {
    std::vector<std::vector<std::string>> out;
    // Call numbers have no gaps, so the first missing argv file ends the list.
    for (int n = 1;; ++n) {
        const std::string path = log_ + "/" + program + ".argv." + std::to_string(n);
        if (!fs::exists(path)) break;
        out.push_back(lines_of(read_file(path)));
    }
    return out;
}

std::vector<std::string> FakeDialogs::clipboard_seen(const std::string &program) const {
    std::vector<std::string> out;
    // Entry i belongs to call i+1 and so to steps[i].
    const size_t count = calls(program).size();
    for (size_t n = 1; n <= count; ++n) out.push_back(read_file(log_ + "/" + program + ".clip." + std::to_string(n)));
    return out;
}

std::vector<std::string> FakeDialogs::clipboard_after_copy(const std::string &program) const {
    std::vector<std::string> out;
    const size_t count = calls(program).size();
    for (size_t n = 1; n <= count; ++n) out.push_back(read_file(log_ + "/" + program + ".copied." + std::to_string(n)));
    return out;
}

std::vector<std::string> FakeDialogs::order() const { return lines_of(read_file(log_ + "/order")); }

std::vector<FakeDialogs::process_ids> FakeDialogs::processes(const std::string &program) const {
    std::vector<process_ids> out;
    for (int n = 1;; ++n) {
        std::istringstream line(read_file(log_ + "/" + program + ".pid." + std::to_string(n)));
        process_ids ids{};
        // Stops at the first pid file that is missing or does not hold two numbers.
        if (!(line >> ids.pid >> ids.parent)) break;
        out.push_back(ids);
    }
    return out;
}

// The earlier value is saved so the destructor can put it back, or can unset a variable that was
// absent before.
ScopedEnv::ScopedEnv(const std::string &name, const std::string &value) : name_(name) {
    if (const char *old = getenv(name.c_str())) {
        had_ = true;
        old_ = old;
    }
    setenv(name.c_str(), value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
    if (had_)
        setenv(name_.c_str(), old_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

const dialog_frontend *frontend(const std::string &program) {
    for (const auto &fe : dialog_frontends)
        if (program == fe.program) return &fe;
    // Returns nullptr when no front end has that program name.
    return nullptr;
}

double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace dialogtest
