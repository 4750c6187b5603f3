// The tool as a process in the state its starter leaves it in: standard
// streams closed, SIGCHLD ignored, ended by a signal while its dialog is up.
// Fake dialog programs on PATH, a private X server for the clipboard.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "fake_dialog.h"
#include "process.h"
#include "xvfb.h"

namespace {

using namespace dialogtest;
using Names = std::vector<std::string>;

auto *const xvfb_env = ::testing::AddGlobalTestEnvironment(new testsupport::XvfbEnvironment);

// A dialog that stays up far longer than any test waits for it.
const FakeStep kStaysUp{30, 1, false, ""};

std::string tool_path() { return testsupport::bin_path("get_hostid"); }

// What text mode prints and returns on this machine.
testsupport::RunResult text_mode_reference() {
    testsupport::RunOptions opts;
    opts.timeout_s = 20;
    return testsupport::run({tool_path(), "--text"}, opts);
}

// The tool run through /bin/sh with `redirections` on its command line.
testsupport::RunResult run_tool_redirected(const std::string &args, const std::string &redirections,
                                           const std::vector<std::string> &env = {}) {
    testsupport::RunOptions opts;
    opts.env_set = env;
    opts.timeout_s = 20;
    return testsupport::run_shell("exec '" + tool_path() + "' " + args + " " + redirections, opts);
}

TEST(ToolProcess, ClosedStandardStreamsNeitherHangNorTakeTheMessage) {
    HOSTID_REQUIRE_XVFB();
    const auto reference = text_mode_reference();
    ASSERT_FALSE(reference.out.empty()) << reference.err;
    struct Case {
        const char *redirections;
        bool stdout_open;
    } cases[] = {
        {">&-", false},
        {"<&-", true},
        {"2>&-", true},
        {"<&- >&- 2>&-", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.redirections);
        const auto r = run_tool_redirected("--text", c.redirections);
        EXPECT_FALSE(r.timed_out) << "the tool hung";
        EXPECT_EQ(r.exit_code, reference.exit_code);
        if (c.stdout_open) {
            EXPECT_EQ(r.out, reference.out);
        }
        EXPECT_EQ(r.err, "") << "the clipboard's connection went wrong";
    }

    // In dialog mode too: the dialog is shown and ends the run.
    FakeDialogs fakes;
    fakes.install("zenity", {shown_then(1)});
    const auto r = run_tool_redirected("", ">&-", {"PATH=" + fakes.bin_dir()});
    EXPECT_FALSE(r.timed_out) << "the tool hung";
    EXPECT_EQ(r.exit_code, reference.exit_code);
    EXPECT_EQ(fakes.order(), Names{"zenity"});
}

TEST(ToolProcess, CancelCountsEvenWhenStartedWithSigchldIgnored) {
    if (access("/usr/bin/perl", X_OK) != 0) GTEST_SKIP() << "perl, which starts the tool with SIGCHLD ignored, is missing";
    const auto reference = text_mode_reference();
    FakeDialogs fakes;
    fakes.install("zenity", {shown_then(1)});
    fakes.install("kdialog", {shown_then(1)});
    testsupport::RunOptions opts;
    opts.env_set = {"PATH=" + fakes.bin_dir()};
    opts.env_unset = {"DISPLAY"};
    opts.timeout_s = 30;
    // As a launcher written in a scripting language may leave it.
    const auto r = testsupport::run(
        {"/usr/bin/perl", "-e", "$SIG{CHLD} = 'IGNORE'; exec @ARGV or die", tool_path()}, opts);
    EXPECT_EQ(fakes.order(), Names{"zenity"}) << "Cancel was taken for a dialog program that does not work";
    EXPECT_EQ(r.out, "") << "the console message followed the dialog";
    EXPECT_EQ(r.exit_code, reference.exit_code);
}

// Sets the dispositions of `signals` in this process (so in the tools it
// starts) for the object's lifetime.
class Dispositions {
  public:
    Dispositions(std::initializer_list<int> signals, void (*action)(int)) {
        for (const int sig : signals) saved_.push_back({sig, signal(sig, action)});
    }
    ~Dispositions() {
        for (const auto &[sig, action] : saved_) signal(sig, action);
    }
    Dispositions(const Dispositions &) = delete;
    Dispositions &operator=(const Dispositions &) = delete;

  private:
    std::vector<std::pair<int, void (*)(int)>> saved_;
};

// The tool started in the background with `fakes` as its search path.
std::future<testsupport::RunResult> start_tool(const FakeDialogs &fakes) {
    testsupport::RunOptions opts;
    opts.env_set = {"PATH=" + fakes.bin_dir()};
    opts.timeout_s = 60;
    return std::async(std::launch::async, [opts] { return testsupport::run({tool_path()}, opts); });
}

// The first call of `program`, once it has started; zeros when it has not
// within 15 s.
FakeDialogs::process_ids wait_for_call(const FakeDialogs &fakes, const std::string &program) {
    for (int i = 0; i < 150; ++i) {
        const auto calls = fakes.processes(program);
        if (!calls.empty()) return calls.front();
        usleep(100000);
    }
    return {0, 0};
}

// State and process group of process `pid` from /proc/PID/stat; false
// when it is gone.
bool process_state(const std::string &pid, char &state, int &group) {
    const std::string stat = read_file("/proc/" + pid + "/stat");
    const size_t close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) return false;
    int parent = 0;
    return sscanf(stat.c_str() + close_paren + 1, " %c %d %d", &state, &parent, &group) == 3;
}

// The process group of process `pid`, or 0 when it is gone.
int group_of(int pid) {
    char state = 0;
    int group = 0;
    return process_state(std::to_string(pid), state, group) ? group : 0;
}

// Processes of process group `group` that have not ended (zombies count as
// ended).
int live_members(int group) {
    int count = 0;
    DIR *proc = opendir("/proc");
    if (!proc) return -1;
    while (const dirent *e = readdir(proc)) {
        char state = 0;
        int member_of = 0;
        if (!process_state(e->d_name, state, member_of)) continue;
        if (member_of == group && state != 'Z' && state != 'X') ++count;
    }
    closedir(proc);
    return count;
}

// True once process group `group` has no live member (within 5 s).
bool group_ended(int group) {
    for (int i = 0; i < 50; ++i) {
        if (live_members(group) == 0) return true;
        usleep(100000);
    }
    return false;
}

// True when some client owns CLIPBOARD on the test's X server.
bool clipboard_owned() {
    testsupport::RunOptions opts;
    opts.timeout_s = 10;
    return testsupport::run({"/usr/bin/xclip", "-o", "-selection", "clipboard"}, opts).exit_code == 0;
}

TEST(ToolProcess, TerminationSignalEndsTheDialogTheClipboardAndTheTool) {
    HOSTID_REQUIRE_XVFB();
    const int code = text_mode_reference().exit_code;
    const bool found = code == 3 || code == 4;
    const bool can_see_clipboard = found && access("/usr/bin/xclip", X_OK) == 0;
    // The starter of a test may have left SIGINT or SIGHUP ignored, which
    // the tool would honour.
    const Dispositions defaults({SIGTERM, SIGHUP, SIGINT}, SIG_DFL);
    for (const int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        FakeDialogs fakes;
        fakes.install("zenity", {kStaysUp});
        fakes.install("kdialog", {shown_then(1)});
        auto tool = start_tool(fakes);
        const auto dialog = wait_for_call(fakes, "zenity");
        ASSERT_GT(dialog.pid, 0) << "the dialog did not start";
        const int dialog_group = group_of(dialog.pid);
        ASSERT_GT(dialog_group, 0);
        if (can_see_clipboard) {
            EXPECT_TRUE(clipboard_owned()) << "the HostID is not offered while the dialog is up";
        }

        // SIGTERM comes during the tool's half-second pause after the start,
        // the others while it waits for the dialog to end.
        if (sig != SIGTERM) usleep(800000);
        ASSERT_EQ(kill(dialog.parent, sig), 0);
        const auto r = tool.get();
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.term_signal, sig) << "the tool did not end as killed by the signal";
        EXPECT_TRUE(group_ended(dialog_group)) << "the dialog runs on after the tool ended";
        EXPECT_EQ(fakes.order(), Names{"zenity"}) << "a further dialog was shown";
        EXPECT_EQ(r.out, "") << "the console message was printed";
        EXPECT_EQ(r.err, "");
        if (can_see_clipboard) {
            EXPECT_FALSE(clipboard_owned()) << "CLIPBOARD still has an owner";
        }
    }
}

TEST(ToolProcess, SignalIgnoredByTheStarterStaysIgnored) {
    FakeDialogs fakes;
    fakes.install("zenity", {kStaysUp});
    std::future<testsupport::RunResult> tool;
    FakeDialogs::process_ids dialog{};
    {
        // As under nohup.
        const Dispositions ignored({SIGHUP}, SIG_IGN);
        tool = start_tool(fakes);
        dialog = wait_for_call(fakes, "zenity");
    }
    ASSERT_GT(dialog.pid, 0) << "the dialog did not start";
    const int dialog_group = group_of(dialog.pid);
    ASSERT_GT(dialog_group, 0);
    ASSERT_EQ(kill(dialog.parent, SIGHUP), 0);
    EXPECT_EQ(tool.wait_for(std::chrono::seconds(1)), std::future_status::timeout) << "SIGHUP ended the tool";
    EXPECT_EQ(group_of(dialog.pid), dialog_group) << "SIGHUP ended the dialog";

    ASSERT_EQ(kill(dialog.parent, SIGTERM), 0);
    const auto r = tool.get();
    EXPECT_EQ(r.term_signal, SIGTERM);
    EXPECT_TRUE(group_ended(dialog_group));
}

}  // namespace
