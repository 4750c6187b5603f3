// The shared Xvfb fixture: it starts a reachable server on a free display,
// publishes it through DISPLAY, and leaves nothing running once stopped.
#include <signal.h>

#include <gtest/gtest.h>

#include "process.h"
#include "xvfb.h"

namespace {

auto *const xvfb_env = ::testing::AddGlobalTestEnvironment(new testsupport::XvfbEnvironment);

// Whether an X client can open `display` (xdpyinfo exits 0).
bool display_reachable(const std::string &display) {
    testsupport::RunOptions opts;
    opts.env_set = {"DISPLAY=" + display};
    opts.timeout_s = 20;
    return testsupport::run({"xdpyinfo"}, opts).exit_code == 0;
}

TEST(XvfbFixture, EnvironmentServerIsReachableThroughDisplay) {
    HOSTID_REQUIRE_XVFB();
    const char *display = getenv("DISPLAY");
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(std::string(display), testsupport::XvfbEnvironment::display());
    EXPECT_EQ(display[0], ':');
    EXPECT_TRUE(display_reachable(display));
}

TEST(XvfbFixture, OwnServersGetDistinctDisplaysAndStopCleanly) {
    testsupport::Xvfb a, b;
    if (!a.running() || !b.running()) GTEST_SKIP() << "Xvfb could not start: " << a.error() << b.error();
    EXPECT_NE(a.display(), b.display());
    EXPECT_NE(a.display(), testsupport::XvfbEnvironment::display());
    EXPECT_TRUE(display_reachable(a.display()));
    pid_t pid = a.pid();
    std::string display = a.display();
    a.stop();
    EXPECT_FALSE(a.running());
    EXPECT_NE(kill(pid, 0), 0) << "the server process was reaped";
    EXPECT_FALSE(display_reachable(display));
    EXPECT_TRUE(display_reachable(b.display())) << "stopping one server leaves the other alone";
}

TEST(XvfbFixture, KillNowBreaksTheDisplay) {
    testsupport::Xvfb x;
    if (!x.running()) GTEST_SKIP() << "Xvfb could not start: " << x.error();
    std::string display = x.display();
    x.kill_now();
    EXPECT_FALSE(x.running());
    EXPECT_FALSE(display_reachable(display));
}

}  // namespace
