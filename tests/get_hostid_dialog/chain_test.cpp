// Moving from one dialog program to the next, and the whole tool run as a
// process with only fake dialog programs on PATH.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "dialog.h"
#include "dialog_internal.h"
#include "fake_dialog.h"
#include "hostid_result.h"
#include "process.h"

namespace {

using namespace dialogtest;
using Names = std::vector<std::string>;

// The three half-second pauses, with a little slack for a coarse clock.
constexpr double kThreePauses = 1.4;

TEST(DialogChain, OnlyUnavailableMovesOnToTheNextProgram) {
    struct ChainCase {
        const char *name;
        std::vector<std::pair<std::string, std::vector<FakeStep>>> installed;
        int result;
        Names order;
    };
    const std::vector<ChainCase> cases = {
        {"zenity missing, kdialog shown", {{"kdialog", {shown_then(1)}}}, 0, {"kdialog"}},
        {"zenity shown to its end stops the search",
         {{"zenity", {shown_then(1)}}, {"kdialog", {shown_then(1)}}},
         0,
         {"zenity"}},
        {"Retry, then unusable, moves on",
         {{"zenity", {shown_then(0), ended_at_once(0)}}, {"kdialog", {ended_at_once(0)}}, {"xterm", {shown_then(0)}}},
         0,
         {"zenity", "zenity", "kdialog", "xterm"}},
    };
    for (const auto &c : cases) {
        FakeDialogs fakes;
        for (const auto &[program, steps] : c.installed) fakes.install(program, steps);
        ScopedEnv path("PATH", fakes.bin_dir());
        char hostid[] = "0a1b2c3d4e5f";
        EXPECT_EQ(dialog_hostid(3, hostid), c.result) << c.name;
        EXPECT_EQ(fakes.order(), c.order) << c.name;
    }
}

TEST(DialogChain, ThreeUnavailableProgramsGiveUnavailableAfterThreePauses) {
    for (const bool installed : {false, true}) {
        FakeDialogs fakes;
        if (installed) {
            for (const char *program : {"zenity", "kdialog", "xterm"}) fakes.install(program, {ended_at_once(0)});
        }
        ScopedEnv path("PATH", fakes.bin_dir());
        char hostid[] = "user=jdoe";
        const double start = now_s();
        EXPECT_EQ(dialog_hostid_linux(4, hostid), DIALOG_UNAVAILABLE);
        EXPECT_GE(now_s() - start, kThreePauses) << "each attempt pauses half a second";
        if (installed) {
            EXPECT_EQ(fakes.order(), (Names{"zenity", "kdialog", "xterm"}));
        }
    }
}

// Takes every descriptor that the soft limit allows (lowered to at most 256
// for the purpose), so that opening any file fails with EMFILE, until
// release(); the limit is restored on destruction.
class AllDescriptorsTaken {
  public:
    AllDescriptorsTaken() { getrlimit(RLIMIT_NOFILE, &saved_); }
    ~AllDescriptorsTaken() {
        release();
        setrlimit(RLIMIT_NOFILE, &saved_);
    }
    AllDescriptorsTaken(const AllDescriptorsTaken &) = delete;
    AllDescriptorsTaken &operator=(const AllDescriptorsTaken &) = delete;
    // True when opening a file now fails with EMFILE.
    bool take() {
        rlimit lowered = saved_;
        lowered.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 256);
        if (setrlimit(RLIMIT_NOFILE, &lowered) != 0) return false;
        for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken_.push_back(fd);
        return errno == EMFILE;
    }
    void release() {
        for (const int fd : taken_) close(fd);
        taken_.clear();
    }

  private:
    rlimit saved_{};
    std::vector<int> taken_;
};

// True while the thread whose /proc/self/task/<tid>/syscall is open as
// `syscall_fd` sleeps in nanosleep.
bool sleeping(int syscall_fd) {
    char text[64] = {0};
    if (pread(syscall_fd, text, sizeof text - 1, 0) <= 0) return false;
    const long nr = std::strtol(text, nullptr, 10);
    return nr == SYS_clock_nanosleep || nr == SYS_nanosleep;
}

TEST(DialogChain, ALauncherFailureEndsTheSearch) {
    FakeDialogs fakes;
    for (const char *program : {"zenity", "kdialog", "xterm"}) fakes.install(program, {shown_then(1)});
    ScopedEnv path("PATH", fakes.bin_dir());
    char hostid[] = "";
    const std::string syscall_path = "/proc/self/task/" + std::to_string(syscall(SYS_gettid)) + "/syscall";
    const int syscall_fd = open(syscall_path.c_str(), O_RDONLY | O_CLOEXEC);
    char probe[64];
    if (syscall_fd < 0 || pread(syscall_fd, probe, sizeof probe, 0) <= 0) {
        if (syscall_fd >= 0) close(syscall_fd);
        GTEST_SKIP() << "cannot watch this thread's system calls through " << syscall_path;
    }

    // zenity cannot be started: the launcher finds no descriptor for
    // "/dev/null". Once the attempt has moved on to its half-second pause,
    // the descriptors come back, so kdialog would start if the search went
    // on. The helper thread is running before the descriptors are taken,
    // since starting a thread may need one (the sanitizers' checks do).
    AllDescriptorsTaken descriptors;
    enum { kStarting, kStarted, kTaken, kNotTaken };
    std::atomic<int> stage{kStarting};
    std::thread give_back([&] {
        stage = kStarted;
        while (stage == kStarted) usleep(1000);
        for (int i = 0; i < 20000 && stage == kTaken && !sleeping(syscall_fd); ++i) usleep(1000);
        descriptors.release();
    });
    while (stage == kStarting) usleep(1000);
    const bool taken = descriptors.take();
    stage = taken ? kTaken : kNotTaken;
    const int result = taken ? dialog_hostid_linux(HOSTID_NOT_FOUND, hostid) : 0;
    give_back.join();
    close(syscall_fd);

    ASSERT_TRUE(taken) << "could not use up the descriptors";
    EXPECT_EQ(result, EXT_PROGRAM_IO_FAILED);
    EXPECT_EQ(fakes.order(), Names{}) << "the search went on after the launcher failed";
}

// The tool run as a process with `fakes` as its only search path.
testsupport::RunResult run_tool(const FakeDialogs &fakes, const std::vector<std::string> &args = {}) {
    testsupport::RunOptions opts;
    opts.env_set = {"PATH=" + fakes.bin_dir()};
    opts.env_unset = {"DISPLAY"};
    opts.timeout_s = 60;
    std::vector<std::string> argv = {testsupport::bin_path("get_hostid")};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::run(argv, opts);
}

// What text mode prints and returns on this machine.
testsupport::RunResult text_mode_reference() {
    FakeDialogs none;
    return run_tool(none, {"--text"});
}

TEST(DialogTool, ConsoleFollowsWhenNoDialogProgramWorks) {
    const auto reference = text_mode_reference();
    ASSERT_FALSE(reference.out.empty());
    FakeDialogs fakes;  // nothing installed
    const auto r = run_tool(fakes);
    EXPECT_EQ(r.out, reference.out);
    EXPECT_EQ(r.exit_code, reference.exit_code) << "the exit status is the retrieval result";
    EXPECT_GE(r.seconds, kThreePauses);
    EXPECT_EQ(r.err, "");
}

TEST(DialogTool, ConsoleStaysSilentAfterADialogRanToItsEnd) {
    const auto reference = text_mode_reference();
    const bool found = reference.exit_code == 3 || reference.exit_code == 4;
    for (const int button : {0, 1}) {
        FakeDialogs fakes;
        // With a HostID, 0 is Retry: show it again, then Cancel.
        fakes.install("zenity", found && button == 0 ? std::vector<FakeStep>{shown_then(0), shown_then(1)}
                                                     : std::vector<FakeStep>{shown_then(button)});
        const auto r = run_tool(fakes);
        EXPECT_EQ(r.out, "") << "button " << button;
        EXPECT_EQ(r.exit_code, reference.exit_code) << "never the dialog's status";
        const auto calls = fakes.calls("zenity");
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls[0][1], found ? "--question" : "--info");
    }
}

TEST(DialogTool, ExitStatusIsTheRetrievalResultWhateverTheDialogEndsWith) {
    const auto reference = text_mode_reference();
    FakeDialogs fakes;
    fakes.install("zenity", {shown_then(7)});
    fakes.install("kdialog", {shown_then_killed()});
    fakes.install("xterm", {shown_then(1), shown_then(0)});
    const auto r = run_tool(fakes);
    EXPECT_EQ(r.exit_code, reference.exit_code);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(fakes.order(), (Names{"zenity", "kdialog", "xterm", "xterm"}));
}

TEST(DialogTool, OnlyAnExactFirstArgumentSelectsTextMode) {
    const auto reference = text_mode_reference();
    struct ArgsCase {
        std::vector<std::string> args;
        bool text_mode;
    };
    const std::vector<ArgsCase> cases = {
        {{"-t"}, true},        {{"--text", "ignored"}, true}, {{"-T"}, false},
        {{"--text=1"}, false}, {{"t"}, false},                {{"x", "-t"}, false},
    };
    for (const auto &c : cases) {
        FakeDialogs fakes;
        fakes.install("zenity", {shown_then(1)});
        const auto r = run_tool(fakes, c.args);
        EXPECT_EQ(fakes.calls("zenity").empty(), c.text_mode) << c.args[0];
        EXPECT_EQ(r.out, c.text_mode ? reference.out : "") << c.args[0];
        EXPECT_EQ(r.exit_code, reference.exit_code) << c.args[0];
    }
}

}  // namespace
