// The tool's retrieval policy, console messages, exit status of the tool.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "expected_ids.h"
#include "hostid_result.h"
#include "process.h"
#include "retrieval.h"
#include "tav_internal.h"
#include "xvfb.h"

namespace {

using testsupport::expected_login;

using testsupport::bin_path;
using testsupport::run;
using testsupport::RunOptions;

// Failure messages name this support address, which comes from the build.
const std::string kEmail = HOSTID_SUPPORT_EMAIL;

std::string success_message(const std::string &hostid) {
    return "Your HostID is: " + hostid +
           "\n\nPlease paste it into the 'HostID' box\nof the Tessane license web form.\n";
}

std::string failure_message(int code) {
    return "Unfortunately we were unable to retrieve a HostID from\nyour machine. Please contact " + kEmail +
           "\nindicating the following error code: " + std::to_string(code) + ".\n";
}

// An Ethernet HostID is exactly 12 lowercase hexadecimal digits with no separators.
bool is_ether_text(const std::string &s) {
    if (s.size() != 12) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// What the retrieval must find on this machine: the library's first hardware
// address when it has one, else the user name.
struct expected_result {
    // kind is a HOSTKIND_ value. The runs below show it is also the tool's exit status: 3 for a
    // hardware address, 4 for a user name.
    int kind;
    std::string text;
};

// This asks the library directly, with a context of its own. A result of "invalid", or no context
// at all, means there is no hardware address, and the expectation falls back to "user=" plus the
// login.
expected_result expected_hostid() {
    TAV_HANDLE h = tav_init(".", ".", "");
    char ether[TAV_HOSTID_TEXT_SIZE] = {0};
    const char *p = h ? tav_hostid(h, HOSTKIND_ETHER, ether) : nullptr;
    tav_close(h);
    if (p && std::strcmp(ether, "invalid") != 0) return {HOSTKIND_ETHER, ether};
    return {HOSTKIND_USER, "user=" + expected_login()};
}

// console_hostid writes through stdio, so stdout is flushed before the capture is read. Otherwise
// buffered text could be missing from it.
std::string captured(int code, const char *hostid) {
    testing::internal::CaptureStdout();
    console_hostid(code, hostid);
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// A copy of a built program in a directory that any user may enter, for runs
// under another user id.
struct world_runnable_copy {
    // mkdtemp creates the directory with mode 0700. chmod 0755 on it and on the copied binary lets
    // a different user id enter the directory and run the copy. If mkdtemp fails, path stays
    // empty.
    std::string dir, path;
    explicit world_runnable_copy(const std::string &program) {
        char tmpl[] = "/tmp/hostid-test-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        dir = tmpl;
        chmod(dir.c_str(), 0755);
        // The copy keeps the program's file name: the text after the last '/', or the whole string
        // when there is no '/'.
        path = dir + "/" + program.substr(program.rfind('/') + 1);
        std::ifstream in(program, std::ios::binary);
        std::ofstream out(path, std::ios::binary);
        out << in.rdbuf();
        out.close();
        chmod(path.c_str(), 0755);
    }
    ~world_runnable_copy() {
        if (!path.empty()) unlink(path.c_str());
        if (!dir.empty()) rmdir(dir.c_str());
    }
};

// A user id (and group id) with no entry in the user database.
unsigned unused_uid() {
    // This returns the first id from 54321 upwards that has no user database entry, or 0 when
    // every id in the range has one.
    for (unsigned id = 54321; id < 64000; ++id)
        if (!getpwuid(id)) return id;
    return 0;
}

class Retrieval : public ::testing::Test {
protected:
    // Disarming the allocation seam here, rather than in each test, means it is still reset when
    // an assertion ends a test early.
    void TearDown() override { _tav_malloc_fail_at(-1, 0); }
};

// ---- result codes and console messages ----

TEST_F(Retrieval, ResultCodes) {
    // These values are pinned because the failure message shows the code to the user.
    EXPECT_EQ(HOSTID_NOT_FOUND, -500);
    EXPECT_EQ(EXT_PROGRAM_FORK_FAILED, -600);
    EXPECT_EQ(EXT_PROGRAM_CHDIR_FAILED, -601);
    EXPECT_EQ(EXT_PROGRAM_IO_FAILED, -602);
    EXPECT_EQ(EXT_PROGRAM_NO_MEMORY, -604);
    EXPECT_EQ(DIALOG_UNAVAILABLE, -605);
    EXPECT_EQ(HOSTID_BUFFER_SIZE, 96);
}

TEST_F(Retrieval, SuccessMessageByteForByte) {
    EXPECT_EQ(captured(4, "user=ann_lee"),
              "Your HostID is: user=ann_lee\n\nPlease paste it into the 'HostID' box\n"
              "of the Tessane license web form.\n");
    EXPECT_EQ(captured(3, "001a2b3d4e5f"), success_message("001a2b3d4e5f"));
    // Code 0 still takes the success branch. "x%sy" must come out literally, so the HostID is
    // never used as a format string.
    EXPECT_EQ(captured(0, "x%sy"), success_message("x%sy"));  // code 0 counts as success
}

TEST_F(Retrieval, FailureMessageByteForByte) {
    EXPECT_EQ(captured(-500, "ignored"),
              "Unfortunately we were unable to retrieve a HostID from\nyour machine. Please contact " + kEmail +
                  "\nindicating the following error code: -500.\n");
    // For a negative code the HostID argument is ignored, even when it is null.
    EXPECT_EQ(captured(-101, nullptr), failure_message(-101));  // hostid not read
    EXPECT_EQ(captured(-123, ""), failure_message(-123));
    EXPECT_EQ(captured(-1, "x"), failure_message(-1));
}

// ---- get_hostid in-process ----

TEST_F(Retrieval, FindsEtherOrUser) {
    char hostid[HOSTID_BUFFER_SIZE];
    // Filling the buffer with 'z' makes a missing terminator or an untouched buffer show up in the
    // comparisons.
    std::memset(hostid, 'z', sizeof hostid);
    const int code = get_hostid(hostid);
    ASSERT_TRUE(code == HOSTKIND_ETHER || code == HOSTKIND_USER) << code;
    if (code == HOSTKIND_USER) {
        EXPECT_EQ(std::string(hostid), "user=" + expected_login());
    } else {
        EXPECT_TRUE(is_ether_text(hostid)) << hostid;
    }
    // The hardware address wins whenever there is one.
    const expected_result want = expected_hostid();
    EXPECT_EQ(code, want.kind);
    EXPECT_EQ(std::string(hostid), want.text);
}

TEST_F(Retrieval, NoContextGivesMinus101) {
    char hostid[HOSTID_BUFFER_SIZE] = "untouched";
    // Failing from allocation 0 makes tav_init fail, so get_hostid stops with -101 before it asks
    // for any kind and leaves the buffer alone.
    _tav_malloc_fail_at(0, -1);  // tav_init cannot allocate its context
    EXPECT_EQ(get_hostid(hostid), -101);
    EXPECT_STREQ(hostid, "untouched");  // no kind was asked for
}

long allocations_of_tav_init() {
    // Allocation failure is armed at LONG_MAX, which never arrives, so the counter runs with
    // nothing failing. n is the number of allocations tav_init needs.
    _tav_malloc_fail_at(LONG_MAX, 0);  // counting only
    TAV_HANDLE h = tav_init(".", ".", "");
    const long n = _tav_malloc_calls();
    tav_close(h);
    _tav_malloc_fail_at(-1, 0);
    return n;
}

TEST_F(Retrieval, NothingGatherableGivesMinus500) {
    const long n = allocations_of_tav_init();
    ASSERT_GT(n, 0);
    char hostid[HOSTID_BUFFER_SIZE] = "untouched";
    // Arming failure at call n lets tav_init complete, while every allocation after it fails. No
    // record can be gathered, so the result is -500.
    _tav_malloc_fail_at(n, -1);  // the context is made, every record fails
    EXPECT_EQ(get_hostid(hostid), -500);
    EXPECT_STREQ(hostid, "");  // tav_hostid emptied the buffer; the context was closed (LeakSanitizer)
}

// ---- the tool as a process ----

void expect_success_run(const testsupport::RunResult &r) {
    EXPECT_EQ(r.err, "");
    const std::string prefix = "Your HostID is: ";
    ASSERT_EQ(r.out.compare(0, prefix.size(), prefix), 0) << r.out;
    // The id is the text between the prefix and the first newline. The rest of the output must
    // then match success_message for that id exactly.
    const std::string id = r.out.substr(prefix.size(), r.out.find('\n') - prefix.size());
    EXPECT_EQ(r.out, success_message(id));
    if (r.exit_code == 4) {
        EXPECT_EQ(id, "user=" + expected_login());
    } else {
        EXPECT_EQ(r.exit_code, 3);
        EXPECT_TRUE(is_ether_text(id)) << id;
    }
    const expected_result want = expected_hostid();
    EXPECT_EQ(r.exit_code, want.kind);
    EXPECT_EQ(id, want.text);
}

TEST_F(Retrieval, TextModeLongAndShort) {
    expect_success_run(run({bin_path("get_hostid"), "--text"}));
    // Arguments after -t are ignored.
    expect_success_run(run({bin_path("get_hostid"), "-t", "ignored", "args"}));
}

TEST_F(Retrieval, TextModeWithoutXServer) {
    RunOptions o;
    o.env_unset = {"DISPLAY", "WAYLAND_DISPLAY"};
    expect_success_run(run({bin_path("get_hostid"), "--text"}, o));
}

// A server that accepts the connection but never answers (stopped, frozen,
// a stale forwarded display): the clipboard gives up after its time-out
// and the HostID is printed all the same.
TEST_F(Retrieval, TextModeWithAStoppedXServerStillPrints) {
    // A stopped server still accepts the connection but never replies. The 30-second limit turns a
    // hang into timed_out, and SIGCONT comes before the assertions so that the Xvfb object can
    // still stop the server.
    testsupport::Xvfb server;
    if (!server.running()) GTEST_SKIP() << "Xvfb could not start: " << server.error();
    kill(server.pid(), SIGSTOP);
    RunOptions o;
    o.env_set = {"DISPLAY=" + server.display()};
    o.env_unset = {"WAYLAND_DISPLAY"};
    o.timeout_s = 30;
    const auto r = run({bin_path("get_hostid"), "--text"}, o);
    kill(server.pid(), SIGCONT);
    EXPECT_FALSE(r.timed_out) << "the tool hung on the stopped server";
    expect_success_run(r);
}

TEST_F(Retrieval, DialogModeFallsBackToTheConsoleWhenNoDialogProgramWorks) {
    char tmpl[] = "/tmp/hostid-emptypath-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    RunOptions o;
    o.env_unset = {"DISPLAY", "WAYLAND_DISPLAY"};
    // PATH names an empty directory, so no dialog program can be found. Without --text (including
    // the wrong-case and "=1" forms), the tool must fall back to printing the same console text.
    o.env_set = {std::string("PATH=") + tmpl};  // no zenity, kdialog or xterm
    for (const char *arg : {"", "--TEXT", "--text=1"}) {
        std::vector<std::string> argv{bin_path("get_hostid")};
        if (*arg) argv.emplace_back(arg);
        expect_success_run(run(argv, o));
    }
    expect_success_run(run({bin_path("get_hostid"), "x", "-t"}, o));
    rmdir(tmpl);
}

TEST_F(Retrieval, OnlyLoopbackGivesUserAndExit4) {
    if (!testsupport::is_root()) GTEST_SKIP() << "needs root for a fresh network namespace (unshare -n)";
    // A fresh network namespace contains only loopback, so there is no hardware address and the
    // user name is used, giving exit status 4.
    auto r = run({"unshare", "-n", bin_path("get_hostid"), "--text"});
    EXPECT_EQ(r.out, success_message("user=" + expected_login()));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 4);
}

TEST_F(Retrieval, UserWithoutDatabaseEntryGetsQuestionMarks) {
    if (!testsupport::is_root())
        GTEST_SKIP() << "needs root to run under a user id with no passwd entry (setpriv) in a fresh network namespace";
    const std::string id = std::to_string(unused_uid());
    world_runnable_copy tool(bin_path("get_hostid"));
    ASSERT_FALSE(tool.path.empty());
    RunOptions o;
    o.cwd = "/";
    auto r = run({"unshare", "-n", "setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", tool.path, "--text"},
                 o);
    EXPECT_EQ(r.out, success_message("user=???"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 4);
}

TEST_F(Retrieval, NoMemoryGivesMinus101AndExit155) {
    RunOptions o;
    o.env_unset = {"HOSTID_TEST_MALLOC_FAIL_AT"};
    // This binary has the allocation seam armed before main. With the variable unset, every
    // allocation fails. The exit status is -101 modulo 256: -101 + 256 = 155.
    auto r = run({GET_HOSTID_NOMEM, "--text"}, o);
    EXPECT_EQ(r.out, failure_message(-101));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 155);
}

TEST_F(Retrieval, NothingFoundGivesMinus500AndExit12) {
    const long n = allocations_of_tav_init();
    RunOptions o;
    // The child fails from the same allocation count measured in this process, so only tav_init
    // succeeds. -500 modulo 256 is -500 + 512 = 12.
    o.env_set = {"HOSTID_TEST_MALLOC_FAIL_AT=" + std::to_string(n)};
    auto r = run({GET_HOSTID_NOMEM, "--text"}, o);
    EXPECT_EQ(r.out, failure_message(-500));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 12);
}

}  // namespace
