// The failure messages with a support e-mail address that holds printf
// conversions: this executable is linked with the dialog code built with
// such an address (see CMakeLists.txt), which every front end must show as
// it is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialog_internal.h"
#include "fake_dialog.h"
#include "hostid_result.h"

namespace {

using namespace dialogtest;

TEST(DialogSupportEmail, PercentSignsInTheAddressAreShownAsTheyAre) {
    const std::string email = ODD_SUPPORT_EMAIL;
    ASSERT_NE(email.find('%'), std::string::npos);
    struct Case {
        const char *program;
        std::string message;  // the last argument the program receives
    };
    const std::vector<Case> cases = {
        {"zenity", "--text=Unfortunately we were unable to retrieve a HostID from\\nyour machine. Please contact " +
                       email + "\\nindicating the following error code: -500."},
        {"kdialog", "Unfortunately we were unable to retrieve a HostID from<br>your machine. Please contact " + email +
                        "<br>indicating the following error code: -500."},
        {"xterm", "echo -e 'Unfortunately we were unable to retrieve a HostID from\\nyour machine. Please contact " +
                      email + "\\nindicating the following error code: -500.\\n';read"},
    };
    for (const auto &c : cases) {
        FakeDialogs fakes;
        fakes.install(c.program, {ended_at_once(1)});
        ScopedEnv path("PATH", fakes.bin_dir());
        EXPECT_EQ(dialog_hostid_linux_attempt(HOSTID_NOT_FOUND, "", frontend(c.program)), DIALOG_UNAVAILABLE);
        const auto calls = fakes.calls(c.program);
        ASSERT_EQ(calls.size(), 1u) << c.program;
        ASSERT_FALSE(calls[0].empty()) << c.program;
        EXPECT_EQ(calls[0].back(), c.message) << c.program;
    }
}

}  // namespace
