// The launcher against real child processes: a probe program reports what
// it received into a file, since its own standard streams are under test.
#include "text.h"
#include "ext_program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ext_program_internal.h"
#include "hostid_result.h"

namespace {

namespace fs = std::filesystem;
using testsupport::lines_of;
using testsupport::read_file;

// A private temporary directory, removed with everything in it.
class TempDir {
  public:
    // mkdtemp fills in the XXXXXX in place and creates the directory; if it fails, path_ stays
    // empty and the destructor removes nothing.
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "ext_program.XXXXXX").string();
        if (mkdtemp(tmpl.data())) path_ = tmpl;
    }
    // The error_code overload of remove_all is used so that a failed removal reports through ec
    // instead of throwing out of a destructor.
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

// Splits `command` with the launcher's rule.
std::vector<std::string> split(const std::string &command, int *capacity_out = nullptr) {
    // The splitter is handed a writable char buffer, so it works on a private copy and the
    // caller's const string is never passed to it.
    std::string text = command;
    char **args = nullptr;
    int capacity = 0;
    // A return of 1 is success. capacity receives the size of the array, which can be larger than
    // the number of words.
    EXPECT_EQ(ext_program_split(text.data(), &args, &capacity), 1);
    std::vector<std::string> out;
    // The loop stops at the first null entry or at capacity, whichever comes first, so a missing
    // terminator cannot run past the array.
    for (int i = 0; args && i < capacity && args[i]; ++i) out.push_back(args[i]);
    if (args) {
        // The word count must stay below capacity so that a null slot follows the last word. With
        // exactly 100 words and a capacity of 100 this check fails, which is why that case expects
        // 200.
        EXPECT_LT(static_cast<int>(out.size()), capacity) << "no room left for the terminating null";
    }
    if (capacity_out) *capacity_out = capacity;
    std::free(args);
    return out;
}

// The probe started as `mode` with its report in `report`, then `extra`.
std::string probe_command(const std::string &mode, const std::string &report, const std::string &extra = "") {
    // The probe path and the report path are wrapped in double quotes so that a path containing
    // spaces stays one argument. For example, ("fds", "/tmp/d/report") gives "PROBE" fds
    // "/tmp/d/report", and extra is appended after one space only when it is not empty.
    return std::string("\"") + PROBE_PATH + "\" " + mode + " \"" + report + "\"" + (extra.empty() ? "" : " " + extra);
}

// Launches `prog` and waits for it; returns the exit status (or -1).
int run_to_end(ext_program &prog) {
    // status starts at 1 so that the later check for 0 proves ext_program_exe wrote it. A pid of 0
    // or less means no child was started, so the wait is skipped and -1 is returned.
    int status = 1;
    const int pid = ext_program_exe(&prog, &status);
    EXPECT_EQ(status, 0);
    EXPECT_GT(pid, 0);
    if (pid <= 0) return -1;
    return ext_program_wait(&prog, 0);
}

// Runs the probe with everything but the command left at zero.
std::string run_probe(const TempDir &dir, const std::string &mode, const std::string &extra = "") {
    // Every probe run writes to the same "report" file in dir. The record is value-initialised, so
    // the pipe, redirections, working directory and new group are all off.
    std::string command = probe_command(mode, dir.file("report"), extra);
    ext_program prog{};
    prog.command = command.data();
    EXPECT_EQ(run_to_end(prog), 0);
    return read_file(dir.file("report"));
}

// Descriptors the child had open: "0 /dev/null" and so on.
std::vector<std::string> child_descriptors(const TempDir &dir) { return lines_of(run_probe(dir, "fds")); }

// This is the fds probe's report when the launcher has put /dev/null on 0, 1 and 2 and closed
// every other inherited descriptor. The probe leaves out the descriptor of its own /proc listing.
const std::vector<std::string> kOnlyDevNull = {"0 /dev/null", "1 /dev/null", "2 /dev/null"};

// One splitting case: name labels a failure, and args is the expected word list.
struct SplitCase {
    const char *name;
    const char *command;
    std::vector<std::string> args;
};

// The rule these cases pin down: spaces separate words only outside double quotes; double quotes
// group text but also end the word before them; tab, LF and CR separate even inside quotes; empty
// pieces are dropped; an open quote runs to the end; single quotes and backslashes are literal.
TEST(ExtProgramSplit, FollowsTheQuotingRule) {
    const std::vector<SplitCase> cases = {
        {"quoted parts keep spaces",
         "zenity --no-wrap --info \"--title=Tessane HostID Tool\" \"--text=Done\"",
         {"zenity", "--no-wrap", "--info", "--title=Tessane HostID Tool", "--text=Done"}},
        {"two spaces give no empty argument", "a  b", {"a", "b"}},
        {"adjacent quotes give no argument", "a \"\" b", {"a", "b"}},
        {"quotes inside a word split it", "a\"b e\"d", {"a", "b e", "d"}},
        {"tab, line feed and carriage return separate even in quotes", "\"a\tb\nc\rd e\"", {"a", "b", "c", "d e"}},
        {"leading and trailing blanks", "  x  ", {"x"}},
        {"unterminated quote runs to the end", "a \"b  c", {"a", "b  c"}},
        {"single quotes and backslashes are ordinary", "echo 'x\\ny'", {"echo", "'x\\ny'"}},
        {"empty command", "", {}},
        {"only separators", " \t\"\"\r\n ", {}},
        {"zenity with Retry",
         "zenity --no-wrap --question  --ok-label=Retry --cancel-label=Cancel \"--title=Tessane HostID Tool\" "
         "\"--text=Your HostID: 0a1b2c3d4e5f\\nwas copied\"",
         {"zenity", "--no-wrap", "--question", "--ok-label=Retry", "--cancel-label=Cancel",
          "--title=Tessane HostID Tool", "--text=Your HostID: 0a1b2c3d4e5f\\nwas copied"}},
    };
    for (const auto &c : cases) EXPECT_EQ(split(c.command), c.args) << c.name;
}

// The array must hold every word plus a terminating null, and it grows by 100 at a time. So 99
// words fit in 100 slots, 100 words need 200, and 250 words need 300. The trailing space after
// each word also checks that a final separator adds no word.
TEST(ExtProgramSplit, GrowsTheArrayInStepsOfOneHundred) {
    struct Growth {
        int words;
        int capacity;
    };
    for (const Growth g : {Growth{1, 100}, Growth{99, 100}, Growth{100, 200}, Growth{150, 200}, Growth{250, 300}}) {
        std::string command;
        for (int i = 0; i < g.words; ++i) command += "w" + std::to_string(i) + " ";
        int capacity = 0;
        const auto args = split(command, &capacity);
        ASSERT_EQ(static_cast<int>(args.size()), g.words);
        // Checking the last word catches a word lost exactly at a growth boundary.
        EXPECT_EQ(args.back(), "w" + std::to_string(g.words - 1));
        EXPECT_EQ(capacity, g.capacity) << g.words << " words";
    }
}

TEST(ExtProgramArgs, ReallocAddsNullEntriesAndCountsThem) {
    int capacity = 0;
    // Starting from a null array with a step of 100 gives 100 slots, all null, and sets capacity
    // to 100.
    char **args = realloc_execvp_args(nullptr, &capacity, 100);
    ASSERT_NE(args, nullptr);
    EXPECT_EQ(capacity, 100);
    for (int i = 0; i < capacity; ++i) EXPECT_EQ(args[i], nullptr);
    char word[] = "kept";
    // The last old slot is filled so the test can check that growing the array keeps it while the
    // 100 new slots start out null.
    args[99] = word;
    char **grown = realloc_execvp_args(args, &capacity, 100);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(capacity, 200);
    EXPECT_EQ(grown[99], word);
    for (int i = 100; i < capacity; ++i) EXPECT_EQ(grown[i], nullptr);

    // A negative step, or no capacity pointer, makes the call return null. The test still owns
    // grown afterwards and frees it itself.
    EXPECT_EQ(realloc_execvp_args(grown, &capacity, -1), nullptr);
    EXPECT_EQ(realloc_execvp_args(grown, nullptr, 100), nullptr);
    EXPECT_EQ(capacity, 200) << "a refused enlargement leaves the capacity alone";
    std::free(grown);
}

TEST(ExtProgramExe, PassesTheSplitArgumentsAndLeavesTheCommandUnchanged) {
    TempDir dir;
    std::string command = probe_command("args", dir.file("report"), "one \"two words\" three\"four\"");
    const std::string original = command;
    ext_program prog{};
    prog.command = command.data();
    // Launching twice from the same record would expose a split that edits the command in place:
    // the second launch would then see different arguments and the original string would not
    // match.
    for (int launch = 0; launch < 2; ++launch) {
        EXPECT_EQ(run_to_end(prog), 0);
        EXPECT_EQ(lines_of(read_file(dir.file("report"))),
                  (std::vector<std::string>{"one", "two words", "three", "four"}));
        EXPECT_EQ(command, original);
    }
}

// More than 100 words make the launcher grow its argument array past its first step of 100. Every
// word must still arrive, in order.
TEST(ExtProgramExe, PassesOneHundredAndFiftyArguments) {
    TempDir dir;
    std::string words;
    std::vector<std::string> expected;
    for (int i = 0; i < 148; ++i) {  // probe path, mode and report make 150
        words += "a" + std::to_string(i) + " ";
        expected.push_back("a" + std::to_string(i));
    }
    EXPECT_EQ(lines_of(run_probe(dir, "args", words)), expected);
}

// Thousands of descriptors without close-on-exec are open when the child starts, so the child
// shows only /dev/null on 0 to 2 only if the launcher closes the inherited ones itself.
TEST(ExtProgramExe, ChildHasOnlyDevNullOnItsStandardStreams) {
    TempDir dir;
    // Descriptors without close-on-exec, as a careless library would leave them.
    std::vector<int> open_fds;
    for (int i = 0; i < 3000; ++i) {
        int fd = open("/dev/null", O_RDONLY);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        open_fds.push_back(fd);
    }
    EXPECT_EQ(child_descriptors(dir), kOnlyDevNull);
    for (int fd : open_fds) close(fd);
}

// Sets RLIMIT_NOFILE's soft limit for the scope of a test.
class SoftLimit {
  public:
    // The limits in force at construction are saved and put back by the destructor, so a test's
    // change does not reach later tests. set() changes the soft and hard limits together.
    SoftLimit() { getrlimit(RLIMIT_NOFILE, &saved_); }
    ~SoftLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }
    bool set(rlim_t soft, rlim_t hard) {
        rlimit l{soft, hard};
        return setrlimit(RLIMIT_NOFILE, &l) == 0;
    }
    const rlimit &saved() const { return saved_; }

  private:
    rlimit saved_{};
};

TEST(ExtProgramExe, ClosesInheritedDescriptorsWhateverTheSoftLimit) {
    TempDir dir;
    SoftLimit limit;
    const rlim_t hard = limit.saved().rlim_max;
    // The hard limit must be well above 64, so that the descriptor placed at hard-1 lies clearly
    // above the lowered soft limit used below.
    ASSERT_GT(hard, 1000u);
    // A descriptor near the top of the range, left open without close-on-exec.
    const int high = dup2(STDIN_FILENO, static_cast<int>(hard - 1));
    ASSERT_GE(high, 0) << std::strerror(errno);

    // With the soft limit raised to the hard limit, the descriptor at hard-1 is the last one a
    // bounded close would have to reach.
    EXPECT_TRUE(limit.set(hard, hard));
    EXPECT_EQ(child_descriptors(dir), kOnlyDevNull) << "soft limit at the hard limit";

    // A soft limit lowered below a descriptor that is already open: a loop up
    // to the soft limit would miss it.
    EXPECT_TRUE(limit.set(64, hard));
    EXPECT_EQ(child_descriptors(dir), kOnlyDevNull) << "descriptor above the soft limit";

    close(high);
}

// Here the child inherits a table sized for a million descriptors, with one open at the very top.
TEST(ExtProgramExe, ClosesInheritedDescriptorsWithAMillionAllowed) {
    TempDir dir;
    SoftLimit limit;
    // The hard limit is never lowered: it becomes the larger of a million and its saved value.
    // Raising it may need privilege, and if that is refused the test is skipped and reports the
    // errno from setrlimit.
    if (!limit.set(1048576, std::max<rlim_t>(1048576, limit.saved().rlim_max)))
        GTEST_SKIP() << "the limit on open files cannot be raised to 1048576 here (" << std::strerror(errno) << ")";
    const int top = dup2(STDIN_FILENO, 1048575);
    ASSERT_GE(top, 0) << std::strerror(errno);
    EXPECT_EQ(child_descriptors(dir), kOnlyDevNull);
    close(top);
    // Linux refuses an unlimited RLIMIT_NOFILE (it must stay below
    // fs.nr_open); where it is allowed, nothing may leak either.
    if (limit.set(RLIM_INFINITY, RLIM_INFINITY)) {
        EXPECT_EQ(child_descriptors(dir), kOnlyDevNull) << "unlimited soft limit";
    }
}

// Makes close_range fail with ENOSYS in this process and its children, as
// on a kernel older than 5.9.
bool hide_close_range() {
    // The filter loads the system call number. If it equals close_range the call fails with
    // ENOSYS; every other call is allowed. The filter is inherited by children and kept across
    // exec, so the launched program also runs under it.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_close_range, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    // The length is the number of instructions, which is four here.
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    // An unprivileged process must set no_new_privs before it may install a seccomp filter, so
    // both prctl calls have to succeed.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// The child reports through its exit code: 2 means the filter was refused (the test skips), 3
// means the launch or the wait failed, 1 means descriptors leaked, and 0 means only /dev/null was
// open. _exit keeps the forked copy from running the test framework's exit handlers.
TEST(ExtProgramExe, ClosesInheritedDescriptorsWithoutCloseRange) {
    TempDir dir;
    // The filter cannot be removed again, so the launch runs in a child.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (!hide_close_range()) _exit(2);
        // Five hundred descriptors without close-on-exec are left open for the launcher to close,
        // and it has no close_range to do it with.
        for (int i = 0; i < 500; ++i) open("/dev/null", O_RDONLY);
        std::string command = probe_command("fds", dir.file("report"));
        ext_program prog{};
        prog.command = command.data();
        int status = 0;
        if (ext_program_exe(&prog, &status) == 0 || ext_program_wait(&prog, 0) != 0) _exit(3);
        _exit(lines_of(read_file(dir.file("report"))) == kOnlyDevNull ? 0 : 1);
    }
    int wstatus = 0;
    ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
    ASSERT_TRUE(WIFEXITED(wstatus));
    if (WEXITSTATUS(wstatus) == 2) GTEST_SKIP() << "this kernel does not allow a seccomp filter here";
    EXPECT_EQ(WEXITSTATUS(wstatus), 0) << "descriptors leaked into the program (1) or the launch failed (3): "
                                       << read_file(dir.file("report"));
}

// With use_pipe set, the parent gets the write end in pipe_fds[1] and the read end becomes the
// child's standard input. The stdin pass checks that the data arrives. The fds pass checks that
// the write end did not leak into the child.
TEST(ExtProgramExe, PipeFeedsTheChildsStandardInput) {
    TempDir dir;
    for (const char *mode : {"stdin", "fds"}) {
        std::string command = probe_command(mode, dir.file("report"));
        ext_program prog{};
        prog.command = command.data();
        prog.use_pipe = 1;
        int status = 1;
        ASSERT_GT(ext_program_exe(&prog, &status), 0);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(prog.pipe_fds[0], -1) << "the parent keeps only the write end";
        const std::string data = "fed through the pipe\n";
        if (std::string(mode) == "stdin") {
            EXPECT_EQ(write(prog.pipe_fds[1], data.data(), data.size()), ssize_t(data.size()));
        }
        // Closing the write end gives the child end-of-file. Without this, the stdin probe's read
        // loop would never finish and the blocking wait would hang.
        close(prog.pipe_fds[1]);
        EXPECT_EQ(ext_program_wait(&prog, 0), 0);
        const std::string report = read_file(dir.file("report"));
        if (std::string(mode) == "stdin") {
            EXPECT_EQ(report, data);
        } else {
            const auto fds = lines_of(report);
            ASSERT_EQ(fds.size(), 3u) << report;
            // This is a prefix test: rfind from position 0 returns 0 only when the line starts
            // with "0 pipe:".
            EXPECT_EQ(fds[0].rfind("0 pipe:", 0), 0u) << fds[0];
            EXPECT_EQ(fds[1], "1 /dev/null");
            EXPECT_EQ(fds[2], "2 /dev/null");
        }
    }
}

// stdout_path and stderr_path are pointers to the caller's char* path variables, so they take the
// address of a variable and not the string itself.
TEST(ExtProgramExe, RedirectsOutputAndErrorIntoFiles) {
    TempDir dir;
    std::string out_path = dir.file("out.txt");
    std::string err_path = dir.file("err.txt");
    char *out_var = out_path.data();
    char *err_var = err_path.data();
    std::string command = probe_command("emit", dir.file("report"));

    {  // A longer earlier file is replaced, not overwritten in place.
        // If out.txt were not truncated, the result would be "out" followed by the rest of this
        // longer text.
        std::ofstream(out_path) << "stale content that is longer";
    }
    // With a umask of 022, the expected mode of 0644 shows the file is created with 0666 before
    // the umask applies. The old mask is put back at the end of the test.
    const mode_t old_mask = umask(022);
    ext_program separate{};
    separate.command = command.data();
    separate.stdout_path = &out_var;
    separate.stderr_path = &err_var;
    EXPECT_EQ(run_to_end(separate), 0);
    EXPECT_EQ(read_file(out_path), "out");
    EXPECT_EQ(read_file(err_path), "err");
    struct stat st{};
    ASSERT_EQ(stat(out_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // When both streams are sent to one path, the probe's "out" and then "err" must follow each
    // other and not overwrite each other, giving "outerr". The earlier "out" is truncated away
    // first.
    ext_program shared{};
    shared.command = command.data();
    shared.stdout_path = &out_var;
    shared.stderr_path = &out_var;
    EXPECT_EQ(run_to_end(shared), 0);
    EXPECT_EQ(read_file(out_path), "outerr");
    umask(old_mask);
}

// The output file cannot be opened because its directory does not exist. ext_program_exe then
// returns 0 with EXT_PROGRAM_IO_FAILED, closes the pipe it made, and leaves pipe_fds[1] at -1.
TEST(ExtProgramExe, UnopenableOutputFileIsAnIoFailure) {
    TempDir dir;
    std::string bad = dir.file("missing-dir/out.txt");
    char *bad_var = bad.data();
    std::string command = "/bin/true";
    // A descriptor of the caller's whose number a reused record still holds.
    const int callers_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(callers_fd, 0);
    ext_program prog{};
    prog.command = command.data();
    prog.use_pipe = 1;
    prog.stdout_path = &bad_var;
    // Both pipe slots hold the number of a descriptor the caller still owns, standing for an old
    // value left in a reused record. fcntl returning -1 afterwards would mean the launcher closed
    // it.
    prog.pipe_fds[0] = prog.pipe_fds[1] = callers_fd;
    int status = 0;
    EXPECT_EQ(ext_program_exe(&prog, &status), 0);
    EXPECT_EQ(status, EXT_PROGRAM_IO_FAILED);
    EXPECT_EQ(prog.pipe_fds[1], -1) << "no pipe is left behind";
    EXPECT_NE(fcntl(callers_fd, F_GETFD), -1) << "a stale number in the record was closed";
    close(callers_fd);
}

TEST(ExtProgramExe, ChangesIntoTheWorkingDirectory) {
    TempDir dir;
    std::string command = probe_command("pwd", dir.file("report"));
    std::string workdir = dir.path();
    ext_program prog{};
    prog.command = command.data();
    prog.workdir = workdir.data();
    EXPECT_EQ(run_to_end(prog), 0);
    // The expected directory is canonical because getcwd reports the resolved path, and the
    // temporary directory path may run through a symbolic link.
    EXPECT_EQ(read_file(dir.file("report")), fs::canonical(workdir).string() + "\n");

    std::string missing = dir.file("no-such-dir");
    prog.workdir = missing.data();
    // The report is removed first, so its absence proves the probe never ran. The launch itself
    // still succeeds, and the chdir failure shows only as exit status 255.
    fs::remove(dir.file("report"));
    EXPECT_EQ(run_to_end(prog), 255) << "the program does not run";
    EXPECT_FALSE(fs::exists(dir.file("report")));
}

TEST(ExtProgramExe, NewGroupMakesTheChildItsLeader) {
    TempDir dir;
    std::string command = probe_command("group", dir.file("report"));
    // With new_group 0 the child stays in the test process's group, so its group id differs from
    // its pid. With 1 the child leads its own group.
    for (int new_group : {0, 1}) {
        ext_program prog{};
        prog.command = command.data();
        prog.new_group = new_group;
        EXPECT_EQ(run_to_end(prog), 0);
        EXPECT_EQ(read_file(dir.file("report")), new_group ? "leader\n" : "member\n");
    }
}

TEST(ExtProgramExe, ChildStartsWithNoSignalBlocked) {
    TempDir dir;
    // grep itself leaves the mask it starts with alone (a shell would clear it).
    std::string command = "/bin/grep SigBlk /proc/self/status";
    std::string report = dir.file("report");
    char *report_var = report.data();
    ext_program prog{};
    prog.command = command.data();
    prog.stdout_path = &report_var;
    sigset_t held, saved;
    sigemptyset(&held);
    sigaddset(&held, SIGTERM);
    sigaddset(&held, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &held, &saved);
    const int status = run_to_end(prog);
    // The mask is restored before any assertion, so a failure cannot leave SIGTERM and SIGCHLD
    // blocked for later tests.
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(dir.file("report")), "SigBlk:\t0000000000000000\n") << "the caller's blocked signals were passed on";
}

TEST(ExtProgramExe, ProgramThatCannotRunEndsWithStatus255) {
    TempDir dir;
    std::string not_executable = dir.file("plain.txt");
    std::ofstream(not_executable) << "data";
    // The cases are: a name not on PATH, a file without execute permission, an empty command, and
    // a command that splits into no words. In each one the launch itself succeeds and the child
    // ends with 255.
    for (std::string command : {std::string("no-such-program-anywhere --flag"), not_executable, std::string(""),
                                std::string(" \"\" ")}) {
        ext_program prog{};
        prog.command = command.data();
        EXPECT_EQ(run_to_end(prog), 255) << "command: " << command;
    }
    ext_program null_command{};
    EXPECT_EQ(run_to_end(null_command), 255);
}

TEST(ExtProgramWait, ReturnsTheExitStatus) {
    for (int code : {0, 1, 42, 255}) {
        // The inner quotes keep "exit N" as the single argument to -c, so the shell exits with N
        // and ext_program_wait returns it, for N from 0 to 255.
        std::string command = "/bin/sh -c \"exit " + std::to_string(code) + "\"";
        ext_program prog{};
        prog.command = command.data();
        EXPECT_EQ(run_to_end(prog), code);
    }
}

TEST(ExtProgramWait, NoHangIsMinusOneForRunningAndEndedChildren) {
    std::string command = "/bin/sleep 30";
    ext_program running{};
    running.command = command.data();
    int status = 0;
    ASSERT_GT(ext_program_exe(&running, &status), 0);
    // WNOHANG on a child that is still running returns -1 and leaves it uncollected. After
    // SIGKILL, the blocking wait also returns -1, because the child ended by a signal and not
    // through exit.
    EXPECT_EQ(ext_program_wait(&running, WNOHANG), -1);
    EXPECT_EQ(kill(running.pid, 0), 0) << "still running, not collected";
    kill(running.pid, SIGKILL);
    EXPECT_EQ(ext_program_wait(&running, 0), -1) << "killed by a signal";

    std::string quick = "/bin/true";
    ext_program ended{};
    ended.command = quick.data();
    ASSERT_GT(ext_program_exe(&ended, &status), 0);
    // Wait until it has ended without collecting it.
    siginfo_t info{};
    // WNOWAIT blocks until the child has exited but leaves it collectable. The WNOHANG wait that
    // follows therefore finds an exited child, yet still returns -1 after collecting it, so no
    // exit status is left for the later blocking wait.
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(ended.pid), &info, WEXITED | WNOWAIT), 0);
    EXPECT_EQ(ext_program_wait(&ended, WNOHANG), -1);
    EXPECT_EQ(ext_program_wait(&ended, 0), -1) << "already collected by the WNOHANG wait";
}

TEST(ExtProgramWait, RecordWithoutChildWaitsForNobody) {
    std::string command = "/bin/sh -c \"exit 3\"";
    ext_program other{};
    other.command = command.data();
    int status = 0;
    ASSERT_GT(ext_program_exe(&other, &status), 0);
    ext_program idle{};
    // Neither the zero-initialised record nor a null one may wait for any child. The exit status 3
    // checked next proves the other child was not collected by mistake.
    EXPECT_EQ(ext_program_wait(&idle, 0), -1);
    EXPECT_EQ(ext_program_wait(nullptr, 0), -1);
    EXPECT_EQ(ext_program_wait(&other, 0), 3) << "the other child was not collected by mistake";
}

}  // namespace
