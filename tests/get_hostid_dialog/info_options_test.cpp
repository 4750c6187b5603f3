// --help, -h and --version of the tool: they print and exit 0 without
// retrieving or showing anything, and only their exact spellings as first
// argument count; every other argument still means dialog mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_dialog.h"
#include "process.h"

namespace {

using namespace dialogtest;

testsupport::RunResult run_tool(const FakeDialogs &fakes, const std::vector<std::string> &args) {
    testsupport::RunOptions opts;
    // Only the fakes are on PATH, so a dialog shows up as a recorded zenity call. With no display
    // variables set, no real session is involved.
    opts.env_set = {"PATH=" + fakes.bin_dir()};
    opts.env_unset = {"DISPLAY", "WAYLAND_DISPLAY"};
    opts.timeout_s = 60;
    std::vector<std::string> argv = {testsupport::bin_path("get_hostid")};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::run(argv, opts);
}

std::string joined(const std::vector<std::string> &args) {
    std::string s;
    // This joins the arguments with single spaces, only to label failure messages.
    for (const auto &a : args) s += (s.empty() ? "" : " ") + a;
    return s;
}

TEST(InfoOptions, PrintAndExitWithoutRetrievalOrDialog) {
    const std::string version = std::string("get_hostid (Tessane HostID Tool) ") + HOSTID_EXPECTED_VERSION + "\n";
    FakeDialogs none;
    // The usage text comes from one run and becomes the expected output for every help spelling,
    // so -h and --help must print exactly the same text.
    const std::string usage = run_tool(none, {"--help"}).out;
    EXPECT_EQ(usage.rfind("Usage: get_hostid [-t | --text]\n", 0), 0u) << usage;
    for (const char *documented : {"-t, --text", "-h, --help", "--version", "get_hostid(1)"})
        EXPECT_NE(usage.find(documented), std::string::npos) << documented;

    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--help"}, usage}, {{"-h"}, usage}, {{"-h", "--text"}, usage}, {{"--version"}, version},
        {{"--version", "x"}, version},
    };
    for (const auto &[args, expected] : cases) {
        FakeDialogs fakes;
        fakes.install("zenity", {shown_then(1)});
        const auto r = run_tool(fakes, args);
        EXPECT_EQ(r.out, expected) << joined(args);
        EXPECT_EQ(r.err, "") << joined(args);
        EXPECT_EQ(r.exit_code, 0) << joined(args);
        // Each case installs a zenity that would be shown. An empty call list proves that no
        // dialog ran.
        EXPECT_TRUE(fakes.calls("zenity").empty()) << joined(args) << ": a dialog was shown";
    }
}

TEST(InfoOptions, OtherSpellingsStillMeanDialogMode) {
    FakeDialogs none;
    // The exit code of text mode is the reference: dialog mode must end with the same retrieval
    // code.
    const int retrieval = run_tool(none, {"--text"}).exit_code;
    const std::vector<std::vector<std::string>> cases = {
        {"-help"}, {"--HELP"}, {"-H"}, {"--version=1"}, {"-V"}, {"x", "--help"}, {"x", "--version"},
    };
    for (const auto &args : cases) {
        FakeDialogs fakes;
        fakes.install("zenity", {shown_then(1)});
        const auto r = run_tool(fakes, args);
        // Exactly one zenity call is expected. Its status 1 acts as Cancel, so the tool prints
        // nothing.
        EXPECT_EQ(fakes.calls("zenity").size(), 1u) << joined(args) << ": no dialog";
        EXPECT_EQ(r.out, "") << joined(args);
        EXPECT_EQ(r.exit_code, retrieval) << joined(args);
    }
}

}  // namespace
