// The real zenity and xterm on a private X server, driven with xdotool the
// way a user would: the dialog appears with the HostID, the HostID pastes
// while it is up, Retry shows it again, Cancel ends it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "dialog_internal.h"
#include "fake_dialog.h"
#include "process.h"
#include "xvfb.h"

namespace {

using namespace dialogtest;
namespace fs = std::filesystem;

auto *const xvfb_env = ::testing::AddGlobalTestEnvironment(new testsupport::XvfbEnvironment);

const char kTitle[] = "Tessane HostID Tool";

bool installed(const std::string &program) { return access(("/usr/bin/" + program).c_str(), X_OK) == 0; }

testsupport::RunResult run_quick(const std::vector<std::string> &argv, double timeout_s = 10) {
    testsupport::RunOptions opts;
    opts.timeout_s = timeout_s;
    return testsupport::run(argv, opts);
}

std::vector<std::string> dialog_windows() {
    return lines_of(run_quick({"/usr/bin/xdotool", "search", "--name", kTitle}).out);
}

// A dialog window and the process that drew it. X reuses window ids for a
// new client in the same slot, so a new showing is told by its process.
struct Dialog {
    std::string window;
    std::string pid;
};

std::string window_pid(const std::string &w) {
    const auto lines = lines_of(run_quick({"/usr/bin/xdotool", "getwindowpid", w}).out);
    return lines.empty() ? "" : lines[0];
}

// Waits (bounded) for a dialog drawn by a process other than `previous`'s.
Dialog wait_for_dialog(const Dialog &previous = {}) {
    for (int i = 0; i < 200; ++i) {
        for (const auto &w : dialog_windows()) {
            const std::string pid = window_pid(w);
            if (!pid.empty() && pid != previous.pid) return {w, pid};
        }
        usleep(100000);
    }
    return {};
}

// Waits (bounded) until no dialog window is left.
bool wait_until_closed() {
    for (int i = 0; i < 200; ++i) {
        if (dialog_windows().empty()) return true;
        usleep(100000);
    }
    return false;
}

// Focuses window `w` and types `key` into it, as a user who has read the
// dialog: one closed within half a second of its start counts as a dialog
// program that does not work, and the tool would move on to the next one.
void press(const std::string &w, const std::string &key) {
    usleep(800000);
    run_quick({"/usr/bin/xdotool", "windowfocus", "--sync", w, "key", key});
}

// Closes every dialog window a failed test left behind, so the tool or the
// attempt under test ends instead of waiting for its time-out. Declare it
// after the future that runs the tool or attempt, whose destructor waits for
// their end, so that it runs first.
struct CloseLeftoverDialogs {
    ~CloseLeftoverDialogs() {
        for (const auto &w : dialog_windows()) run_quick({"/usr/bin/xdotool", "windowkill", w});
    }
};

// What a paste would insert now.
std::string clipboard_now() { return run_quick({"/usr/bin/xclip", "-o", "-selection", "clipboard"}, 5).out; }

// Saves the whole screen under the build directory's artifacts.
void screenshot(const std::string &name) {
    if (!installed("import")) return;
    const std::string dir = std::string(HOSTID_BUILD_DIR) + "/artifacts";
    fs::create_directories(dir);
    const auto r = run_quick({"/usr/bin/import", "-window", "root", dir + "/" + name});
    EXPECT_EQ(r.exit_code, 0) << "screenshot " << name << ": " << r.err;
}

// The HostID that text mode prints on this machine, or empty.
std::string hostid_of_this_machine(int &code) {
    const auto r = run_quick({testsupport::bin_path("get_hostid"), "--text"});
    code = r.exit_code;
    const std::string prefix = "Your HostID is: ";
    if (r.out.rfind(prefix, 0) != 0) return "";
    return r.out.substr(prefix.size(), r.out.find('\n') - prefix.size());
}

// Starts the tool in the background with `env` added to its environment.
std::future<testsupport::RunResult> start_tool(std::vector<std::string> env) {
    return std::async(std::launch::async, [env] {
        testsupport::RunOptions opts;
        opts.env_set = env;
        opts.timeout_s = 60;
        return testsupport::run({testsupport::bin_path("get_hostid")}, opts);
    });
}

#define REQUIRE_PROGRAMS(...)                                                               \
    do {                                                                                    \
        for (const char *p : {__VA_ARGS__})                                                 \
            if (!installed(p)) GTEST_SKIP() << p << " is not installed in /usr/bin";        \
    } while (0)

TEST(RealDialogs, ZenityShowsTheHostIdWithRetryAndCancel) {
    HOSTID_REQUIRE_XVFB();
    REQUIRE_PROGRAMS("zenity", "xdotool", "xclip");
    int code = 0;
    const std::string hostid = hostid_of_this_machine(code);
    if (hostid.empty()) GTEST_SKIP() << "this machine yields no HostID, so there is nothing to copy";

    auto tool = start_tool({"PATH=/usr/bin:/bin"});
    CloseLeftoverDialogs cleanup;
    const Dialog first = wait_for_dialog();
    ASSERT_FALSE(first.window.empty()) << "no zenity window appeared";
    EXPECT_EQ(clipboard_now(), hostid) << "the HostID pastes while the dialog is up";
    screenshot("zenity_dialog.png");

    press(first.window, "Return");  // Retry, the default button
    const Dialog second = wait_for_dialog(first);
    ASSERT_FALSE(second.window.empty()) << "Retry did not show the dialog again";
    EXPECT_EQ(clipboard_now(), hostid);

    press(second.window, "Escape");  // Cancel
    const auto r = tool.get();
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, "") << "the console stays silent after the dialog";
    EXPECT_EQ(r.exit_code, code);
    EXPECT_TRUE(wait_until_closed());
}

// The parent of process `pid`, or 0.
pid_t parent_of(const std::string &pid) {
    const std::string stat = read_file("/proc/" + pid + "/stat");
    const size_t close_paren = stat.rfind(')');
    char state = 0;
    int parent = 0;
    if (close_paren == std::string::npos || sscanf(stat.c_str() + close_paren + 1, " %c %d", &state, &parent) != 2)
        return 0;
    return parent;
}

TEST(RealDialogs, ZenityEndsWithTheToolAndTheClipboardIsGivenUp) {
    HOSTID_REQUIRE_XVFB();
    REQUIRE_PROGRAMS("zenity", "xdotool", "xclip");
    int code = 0;
    const std::string hostid = hostid_of_this_machine(code);
    if (hostid.empty()) GTEST_SKIP() << "this machine yields no HostID, so there is nothing to copy";

    auto tool = start_tool({"PATH=/usr/bin:/bin"});
    CloseLeftoverDialogs cleanup;
    const Dialog dialog = wait_for_dialog();
    ASSERT_FALSE(dialog.window.empty()) << "no zenity window appeared";
    EXPECT_EQ(clipboard_now(), hostid);
    const pid_t tool_pid = parent_of(dialog.pid);
    ASSERT_GT(tool_pid, 1);
    usleep(800000);  // past the tool's half-second pause: it waits for zenity now

    ASSERT_EQ(kill(tool_pid, SIGTERM), 0);
    const auto r = tool.get();
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.term_signal, SIGTERM);
    EXPECT_TRUE(wait_until_closed()) << "zenity still says the HostID was copied";
    EXPECT_EQ(clipboard_now(), "") << "the HostID still pastes";
}

TEST(RealDialogs, ZenityShowsTheFailureMessage) {
    HOSTID_REQUIRE_XVFB();
    REQUIRE_PROGRAMS("zenity", "xdotool");
    ScopedEnv path("PATH", "/usr/bin:/bin");
    auto attempt = std::async(std::launch::async, [] {
        return dialog_hostid_linux_attempt(-500, "", frontend("zenity"));
    });
    CloseLeftoverDialogs cleanup;
    const std::string w = wait_for_dialog().window;
    ASSERT_FALSE(w.empty()) << "no zenity window appeared";
    screenshot("zenity_failure.png");
    press(w, "Return");
    EXPECT_EQ(attempt.get(), 0);
}

TEST(RealDialogs, XtermShowsTheHostIdUntilEnter) {
    HOSTID_REQUIRE_XVFB();
    REQUIRE_PROGRAMS("xterm", "xdotool", "xclip");
    int code = 0;
    const std::string hostid = hostid_of_this_machine(code);
    if (hostid.empty()) GTEST_SKIP() << "this machine yields no HostID, so there is nothing to copy";
    FakeDialogs only_xterm;
    only_xterm.link_real("xterm");

    auto tool = start_tool({"PATH=" + only_xterm.bin_dir(), "SHELL=/bin/bash"});
    CloseLeftoverDialogs cleanup;
    const std::string w = wait_for_dialog().window;
    ASSERT_FALSE(w.empty()) << "no xterm window appeared";
    EXPECT_EQ(clipboard_now(), hostid);
    press(w, "Return");  // the read in the terminal ends
    const auto r = tool.get();
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.exit_code, code);
}

TEST(RealDialogs, XtermPrintsAQuotedLoginNameWithoutRunningIt) {
    HOSTID_REQUIRE_XVFB();
    REQUIRE_PROGRAMS("xterm", "xdotool");
    FakeDialogs only_xterm;
    only_xterm.link_real("xterm");
    const std::string marker = only_xterm.dir() + "/pwned";
    const std::string hostid = "user=o'brien;touch " + marker + ";'";
    ScopedEnv path("PATH", only_xterm.bin_dir());
    ScopedEnv shell("SHELL", "/bin/bash");
    auto attempt = std::async(std::launch::async, [hostid] {
        return dialog_hostid_linux_attempt(4, hostid.c_str(), frontend("xterm"));
    });
    CloseLeftoverDialogs cleanup;
    const std::string w = wait_for_dialog().window;
    ASSERT_FALSE(w.empty()) << "no xterm window appeared";
    usleep(500000);  // let the shell print before the picture is taken
    screenshot("xterm_quoted_login_name.png");
    press(w, "Return");
    EXPECT_EQ(attempt.get(), 0) << "the shell reached the read, so the command parsed as one echo";
    EXPECT_FALSE(fs::exists(marker)) << "part of the login name ran as a command";
}

}  // namespace
