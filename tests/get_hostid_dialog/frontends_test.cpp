// The command lines of the three front ends, checked as the argument
// arrays that fake dialog programs receive through the real launcher.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dialog_internal.h"
#include "fake_dialog.h"
#include "hostid_result.h"
#include "process.h"
#include "retrieval.h"

namespace {

using dialogtest::ended_at_once;
using dialogtest::FakeDialogs;
using dialogtest::ScopedEnv;
using Args = std::vector<std::string>;

// The failure templates embed this build-time address, so their expected text follows whatever
// HOSTID_SUPPORT_EMAIL is set to.
const std::string kEmail = HOSTID_SUPPORT_EMAIL;

// The raw strings keep each \n as a backslash and a letter: the real argument carries them that
// way, and zenity turns them into line breaks only when it shows the text.
std::string zenity_success(const std::string &id) {
    return "Your HostID: " + id +
           R"(\nwas copied to the clipboard.\n\nPlease paste it into the 'HostID' box\nof the Tessane license web form,\nthen press the 'Cancel' button\nor close this dialog to quit.\n\nPress the 'Retry' button if you wish\nto copy again the HostID to the clipboard.)";
}
// The code goes through std::to_string, so -500 ends the text with "-500.".
std::string zenity_failure(int code) {
    return R"(Unfortunately we were unable to retrieve a HostID from\nyour machine. Please contact )" + kEmail +
           R"(\nindicating the following error code: )" + std::to_string(code) + ".";
}
// kdialog breaks lines with <br> markup rather than with escapes.
std::string kdialog_success(const std::string &id) {
    return "Your HostID: " + id +
           "<br>was copied to the clipboard.<br><br>Please paste it into the 'HostID' box<br>of the Tessane license "
           "web form,<br>then press the 'Cancel' button<br>or close this dialog to quit.<br><br>Press the 'Retry' "
           "button if you wish<br>to copy again the HostID to the clipboard.";
}
std::string kdialog_failure(int code) {
    return "Unfortunately we were unable to retrieve a HostID from<br>your machine. Please contact " + kEmail +
           "<br>indicating the following error code: " + std::to_string(code) + ".";
}
// The message becomes a shell command: echo -e expands the escapes inside the single quotes, and
// the trailing read keeps the terminal open until ENTER. Plain concatenation only fits HostIDs
// without quotes or backslashes; XtermShellPrintsTheHostIdLiterally checks those through real
// shells.
std::string xterm_success(const std::string &id) {
    return "echo -e 'Your HostID: " + id +
           R"(\nwas copied to the clipboard.\n\nPlease paste it into the HostID box\nof the Tessane license web form,\nthen press ENTER.\n';read)";
}
std::string xterm_failure(int code) {
    return R"(echo -e 'Unfortunately we were unable to retrieve a HostID from\nyour machine. Please contact )" + kEmail +
           R"(\nindicating the following error code: )" + std::to_string(code) + R"(.\n';read)";
}

// One front end, the code and HostID passed to the attempt, and the argument array the fake should
// receive (argv[0] left out).
struct ArgsCase {
    const char *program;
    int code;
    const char *hostid;
    Args expected;
};

// Runs one attempt with a fake `program` that ends at once, and returns the
// argument array it received.
Args arguments_received(const std::string &program, int code, const std::string &hostid) {
    FakeDialogs fakes;
    // A fake that exits with status 1 at once, before the tool's pause, is expected to count as
    // DIALOG_UNAVAILABLE.
    fakes.install(program, {ended_at_once(1)});
    // With PATH holding only the fakes' directory, the launcher can find no real program of that
    // name.
    ScopedEnv path("PATH", fakes.bin_dir());
    EXPECT_EQ(dialog_hostid_linux_attempt(code, hostid.c_str(), dialogtest::frontend(program)), DIALOG_UNAVAILABLE);
    const auto calls = fakes.calls(program);
    EXPECT_EQ(calls.size(), 1u);
    // Returning an empty array on no call lets the comparison fail with a message instead of
    // indexing an empty vector.
    return calls.empty() ? Args{} : calls[0];
}

TEST(DialogFrontends, ArgumentArraysPerProgramAndMode) {
    const std::string id = "0a1b2c3d4e5f";
    // Codes 3 and 4 get the Retry form (--question or --yesno) and any other code gets the plain
    // info form. The HOSTID_NOT_FOUND row passes only while that constant equals -500. The last
    // row writes INT_MIN as -2147483647 - 1 so the literal stays an int.
    const std::vector<ArgsCase> cases = {
        {"zenity", 3, "0a1b2c3d4e5f",
         {"--no-wrap", "--question", "--ok-label=Retry", "--cancel-label=Cancel", "--title=Tessane HostID Tool",
          "--text=" + zenity_success(id)}},
        {"zenity", HOSTID_NOT_FOUND, "",
         {"--no-wrap", "--info", "--title=Tessane HostID Tool", "--text=" + zenity_failure(-500)}},
        {"kdialog", 4, "user=jdoe",
         {"--title", "Tessane HostID Tool", "--yes-label", "Retry", "--no-label", "Cancel", "--yesno",
          kdialog_success("user=jdoe")}},
        {"kdialog", -115, "",
         {"--title", "Tessane HostID Tool", "--msgbox", kdialog_failure(-115)}},
        {"xterm", 3, "0a1b2c3d4e5f", {"-T", "Tessane HostID Tool", "-e", xterm_success(id)}},
        {"xterm", -2147483647 - 1, "", {"-T", "Tessane HostID Tool", "-e", xterm_failure(-2147483647 - 1)}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(arguments_received(c.program, c.code, c.hostid), c.expected) << c.program << " code " << c.code;
}

// The return value of prepare is 0 when the dialog offers Retry and 1 when one showing is all.
// xterm returns 1 in both modes. Expected strings must match byte for byte, including the two
// spaces after --question.
TEST(DialogFrontends, PrepareBuildsTheCommandAndTellsWhetherThereIsRetry) {
    struct PrepCase {
        dialog_prepare_fn prepare;
        int mode;
        const char *command;
        int single_shot;
    };
    const std::vector<PrepCase> cases = {
        {prep_zenity_command_line, DIALOG_MODE_RETRY,
         "zenity --no-wrap --question  --ok-label=Retry --cancel-label=Cancel \"--title=Tessane HostID Tool\" "
         "\"--text=M\"",
         0},
        {prep_zenity_command_line, DIALOG_MODE_INFO, "zenity --no-wrap --info \"--title=Tessane HostID Tool\" \"--text=M\"",
         1},
        {prep_kdialog_command_line, DIALOG_MODE_RETRY,
         "kdialog --title \"Tessane HostID Tool\" --yes-label Retry --no-label Cancel --yesno \"M\"", 0},
        {prep_kdialog_command_line, DIALOG_MODE_INFO, "kdialog --title \"Tessane HostID Tool\" --msgbox \"M\"", 1},
        {prep_xterm_command_line, DIALOG_MODE_RETRY, "xterm -T \"Tessane HostID Tool\" -e \"M\"", 1},
        {prep_xterm_command_line, DIALOG_MODE_INFO, "xterm -T \"Tessane HostID Tool\" -e \"M\"", 1},
    };
    for (const auto &c : cases) {
        // 256 bytes leave ample room for the one-letter message "M".
        char command[256];
        EXPECT_EQ(c.prepare(command, sizeof command, "M", c.mode), c.single_shot) << c.command;
        EXPECT_STREQ(command, c.command);
    }
}

TEST(DialogFrontends, PrepareNeverWritesPastTheBuffer) {
    for (const auto &fe : dialog_frontends) {
        // The prepare call is told the buffer holds 16 bytes, and 8 more bytes follow. Filling all
        // 24 with 'X' exposes any write past the 16.
        char command[16 + 8];
        std::fill(std::begin(command), std::end(command), 'X');
        fe.prepare(command, 16, "a message far longer than sixteen bytes", DIALOG_MODE_RETRY);
        // The first NUL must sit at index 15, so the command is cut to 15 characters plus its
        // terminator.
        EXPECT_EQ(std::string(command, 16).find('\0'), 15u) << fe.program;
        EXPECT_EQ(std::string(command + 16, 8), "XXXXXXXX") << fe.program;
    }
}

TEST(DialogFrontends, LongHostIdIsCutToTheBufferSize) {
    const std::string long_id(300, 'z');
    // A 300-letter HostID is longer than the tool's buffer. For a buffer of N bytes, the shown
    // HostID keeps N-1 letters and leaves room for the NUL.
    const Args args = arguments_received("zenity", 3, long_id);
    ASSERT_FALSE(args.empty());
    EXPECT_EQ(args.back(), "--text=" + zenity_success(std::string(HOSTID_BUFFER_SIZE - 1, 'z')));
}

// Runs the xterm's -e command through `shell` in `dir` and returns its output.
std::string run_xterm_command(const std::string &shell, const std::string &command, const std::string &dir) {
    testsupport::RunOptions opts;
    // Running in a private empty directory means that any command escaping the quoting would leave
    // its pwned file where the test looks for it.
    opts.cwd = dir;
    opts.timeout_s = 20;
    // The trailing read meets the end of input; its status does not matter.
    const auto r = testsupport::run({shell, "-c", command}, opts);
    // Only a hang is checked. The printed text is compared by the caller.
    EXPECT_FALSE(r.timed_out) << shell;
    return r.out;
}

TEST(DialogFrontends, XtermShellPrintsTheHostIdLiterally) {
    // Login names may hold any character the normalisation leaves alone.
    const std::vector<std::string> hostids = {
        "user=o'brien;touch pwned",
        "user='$(touch pwned)'`touch pwned`",
        "user=back\\slash\\c\\n'\\''",
        "user=''';touch pwned;'",
    };
    for (const auto &hostid : hostids) {
        const Args args = arguments_received("xterm", 4, hostid);
        ASSERT_EQ(args.size(), 4u) << hostid;
        FakeDialogs scratch;  // an empty directory to run in
        // Both shells are tried because echo -e and backslashes behave differently under bash and
        // /bin/sh.
        for (const std::string shell : {"/bin/bash", "/bin/sh"}) {
            const std::string out = run_xterm_command(shell, args[3], scratch.dir());
            EXPECT_NE(out.find("Your HostID: " + hostid + "\nwas copied to the clipboard.\n"), std::string::npos)
                << shell << " printed:\n" << out;
            EXPECT_FALSE(std::filesystem::exists(scratch.dir() + "/pwned")) << shell << " ran part of " << hostid;
        }
    }
}

TEST(DialogFrontends, CharactersTheLauncherCannotCarryAreReplaced) {
    // A double quote would end the quoted argument; the separators would
    // split it. They never come from the library, which maps them itself.
    const Args args = arguments_received("zenity", 4, "user=a\"b\tc");
    ASSERT_FALSE(args.empty());
    // Six arguments show that the tab did not split --text. In the expected text the double quote
    // became 'Q' and the tab became '_'.
    EXPECT_EQ(args.size(), 6u);
    EXPECT_EQ(args.back(), "--text=" + zenity_success("user=aQb_c"));
}

// zenity shows its --text through GLib's g_strcompress, which turns the
// escapes \n, \t, \\ and the like into the characters they stand for
// (that is how the templates break their lines). Returns what zenity would
// show for `text`, or nothing when GLib is not installed.
std::optional<std::string> as_zenity_shows(const std::string &text) {
    // Loading GLib at run time keeps the test free of a link-time dependency and lets it skip
    // where the library is absent.
    void *glib = dlopen("libglib-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (glib == nullptr) return std::nullopt;
    using compress_fn = char *(*)(const char *);
    using free_fn = void (*)(void *);
    const auto compress = reinterpret_cast<compress_fn>(dlsym(glib, "g_strcompress"));
    const auto release = reinterpret_cast<free_fn>(dlsym(glib, "g_free"));
    std::optional<std::string> shown;
    if (compress != nullptr && release != nullptr) {
        char *plain = compress(text.c_str());
        // The result is copied into the std::string before g_free releases GLib's buffer.
        shown = plain;
        release(plain);
    }
    dlclose(glib);
    return shown;
}

TEST(DialogFrontends, ZenityShowsBackslashesInTheHostIdAsTheyAre) {
    // An empty string serves only as a probe for whether GLib and its two symbols can be loaded.
    if (!as_zenity_shows("")) GTEST_SKIP() << "GLib (libglib-2.0.so.0) is not installed";
    // Domain login names carry a backslash, which may be followed by any
    // letter, including those of zenity's escapes.
    for (const std::string hostid : {"user=corp\\nick", "user=ad\\tom\\\\x", "user=trailing\\"}) {
        const Args args = arguments_received("zenity", 4, hostid);
        ASSERT_EQ(args.size(), 6u) << hostid;
        const auto shown = as_zenity_shows(args.back().substr(std::string("--text=").size()));
        ASSERT_TRUE(shown.has_value());
        // rfind with position 0 tests for a prefix: the HostID must appear with its backslashes
        // intact, not turned into newlines or tabs.
        EXPECT_EQ(shown->rfind("Your HostID: " + hostid + "\nwas copied to the clipboard.\n\n", 0), 0u)
            << hostid << " shown as:\n" << *shown;
    }
}

}  // namespace
