// The shared Xvfb fixture: it starts a reachable server on a free display,
// publishes it through DISPLAY, and leaves nothing running once stopped.
#include <signal.h>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>

#include "process.h"
#include "x11_peers.h"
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

// Whether a connection opened while its server ran now finds it gone: a
// round trip fails. A new connection would not tell, since a test running
// alongside may start a server on the freed display number at once.
bool server_gone(cliptest::XConnection &x) {
    xcb_connection_t *xc = x.get();
    std::free(xcb_get_input_focus_reply(xc, xcb_get_input_focus(xc), nullptr));
    return xcb_connection_has_error(xc) != 0;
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
    cliptest::XConnection to_a(a.display());
    ASSERT_TRUE(to_a.ok());
    a.stop();
    EXPECT_FALSE(a.running());
    EXPECT_NE(kill(pid, 0), 0) << "the server process was reaped";
    EXPECT_TRUE(server_gone(to_a));
    EXPECT_TRUE(display_reachable(b.display())) << "stopping one server leaves the other alone";
}

TEST(XvfbFixture, KillNowBreaksTheDisplay) {
    testsupport::Xvfb x;
    if (!x.running()) GTEST_SKIP() << "Xvfb could not start: " << x.error();
    cliptest::XConnection to_x(x.display());
    ASSERT_TRUE(to_x.ok());
    x.kill_now();
    EXPECT_FALSE(x.running());
    EXPECT_TRUE(server_gone(to_x));
}

}  // namespace
