// The decision table of one dialog attempt, row by row, with fake dialog
// programs that end with chosen statuses after chosen delays. The test
// executable has its own X server, so every showing also offers the HostID
// on the clipboard from a live event thread while the launcher forks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dialog.h"
#include "dialog_internal.h"
#include "fake_dialog.h"
#include "hostid_result.h"
#include "process.h"
#include "xvfb.h"

namespace {

using namespace dialogtest;

auto *const xvfb_env = ::testing::AddGlobalTestEnvironment(new testsupport::XvfbEnvironment);

struct Row {
    const char *name;
    const char *program;
    int code;
    std::vector<FakeStep> steps;
    size_t showings;
    int result;
};

const char kHostid[] = "0a1b2c3d4e5f";

// True when the clipboard hand-off works here (an X server and a working
// clipboard library).
bool clipboard_available() {
    clipboard_c *cb = copy_hostid_to_clipboard("probe");
    clipboard_free(cb);
    return cb != nullptr;
}

TEST(DialogDecisions, EachRowOfTheTable) {
    const std::vector<Row> rows = {
        {"HostID, Retry twice then Cancel", "zenity", 3, {shown_then(0), shown_then(0), shown_then(1)}, 3, 0},
        {"HostID in kdialog, Retry then window closed", "kdialog", 4, {shown_then(0), shown_then(1)}, 2, 0},
        {"HostID in xterm: 1 shows it again, 0 ends", "xterm", 3, {shown_then(1), shown_then(1), shown_then(0)}, 3, 0},
        {"failure message, OK", "zenity", HOSTID_NOT_FOUND, {shown_then(0)}, 1, 0},
        {"failure message, closed", "kdialog", HOSTID_NOT_FOUND, {shown_then(1)}, 1, 0},
        {"failure message in xterm, 1 does not repeat", "xterm", -101, {shown_then(1)}, 1, 0},
        {"closed within half a second", "zenity", 3, {ended_at_once(1)}, 1, DIALOG_UNAVAILABLE},
        {"failure message ended at once", "xterm", HOSTID_NOT_FOUND, {ended_at_once(0)}, 1, DIALOG_UNAVAILABLE},
        {"exit status other than 0 or 1", "zenity", 3, {shown_then(2)}, 1, DIALOG_UNAVAILABLE},
        {"killed by a signal", "kdialog", 3, {shown_then_killed()}, 1, DIALOG_UNAVAILABLE},
        {"Retry, then unusable", "zenity", 3, {shown_then(0), ended_at_once(0)}, 2, DIALOG_UNAVAILABLE},
    };
    const bool check_clipboard = clipboard_available();
    for (const auto &row : rows) {
        FakeDialogs fakes;
        fakes.install(row.program, row.steps);
        ScopedEnv path("PATH", fakes.bin_dir());
        EXPECT_EQ(dialog_hostid_linux_attempt(row.code, kHostid, frontend(row.program)), row.result) << row.name;

        const auto calls = fakes.calls(row.program);
        EXPECT_EQ(calls.size(), row.showings) << row.name;
        for (const auto &call : calls) EXPECT_EQ(call, calls.front()) << row.name << ": the same dialog each time";

        if (!check_clipboard) continue;
        const auto seen = fakes.clipboard_seen(row.program);
        for (size_t i = 0; i < seen.size() && i < row.steps.size(); ++i) {
            if (row.steps[i].delay_s == 0) continue;  // ended before reading
            EXPECT_EQ(seen[i], row.code >= 0 ? kHostid : "") << row.name << ", showing " << i + 1;
        }
    }
}

TEST(DialogDecisions, MissingProgramIsUnavailable) {
    FakeDialogs fakes;  // nothing installed
    ScopedEnv path("PATH", fakes.bin_dir());
    for (const auto &fe : dialog_frontends)
        EXPECT_EQ(dialog_hostid_linux_attempt(3, kHostid, &fe), DIALOG_UNAVAILABLE) << fe.program;
}

TEST(DialogDecisions, ClipboardHandOffOffersTheText) {
    HOSTID_REQUIRE_XVFB();
    if (!clipboard_available()) GTEST_SKIP() << "the clipboard cannot take a selection on this X server";
    clipboard_c *offer = copy_hostid_to_clipboard(kHostid);
    ASSERT_NE(offer, nullptr);
    EXPECT_TRUE(clipboard_has_ownership(offer, LCB_CLIPBOARD));
    clipboard_c *reader = clipboard_new(nullptr);
    ASSERT_NE(reader, nullptr);
    char *text = clipboard_text(reader);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, kHostid);
    free(text);
    clipboard_free(reader);
    clipboard_free(offer);
}

// What a paste would insert now; empty when nobody owns CLIPBOARD.
std::string clipboard_now() {
    testsupport::RunOptions opts;
    opts.timeout_s = 10;
    return testsupport::run({"/usr/bin/xclip", "-o", "-selection", "clipboard"}, opts).out;
}

TEST(DialogDecisions, EachShowingOffersTheHostIdAfreshAndOnlyWhileItLasts) {
    HOSTID_REQUIRE_XVFB();
    if (access("/usr/bin/xclip", X_OK) != 0) GTEST_SKIP() << "xclip is not installed in /usr/bin";
    if (!clipboard_available()) GTEST_SKIP() << "the clipboard cannot take a selection on this X server";
    FakeDialogs fakes;
    // The user copies something else while the HostID is shown, then
    // presses Retry: the HostID must be on CLIPBOARD again.
    fakes.install("zenity", {shown_copying_then("something else", 0), shown_then(1)});
    ScopedEnv path("PATH", fakes.bin_dir());
    EXPECT_EQ(dialog_hostid_linux_attempt(3, kHostid, frontend("zenity")), 0);

    ASSERT_EQ(fakes.clipboard_after_copy("zenity").at(0), "something else") << "the fake could not copy";
    EXPECT_EQ(fakes.clipboard_seen("zenity"), (std::vector<std::string>{kHostid, kHostid}));
    EXPECT_EQ(clipboard_now(), "") << "the last showing's clipboard context outlived its dialog";
}

}  // namespace
