// A private X server (Xvfb) for tests that need a display.
//
// Two ways to use it:
//
//   1. One server for a whole test executable, with DISPLAY set for the
//      process (and so for every child it starts):
//
//        static auto *const xvfb_env =
//            ::testing::AddGlobalTestEnvironment(new testsupport::XvfbEnvironment);
//
//        TEST(Foo, Bar) {
//            HOSTID_REQUIRE_XVFB();      // skips with the reason when no server
//            ... testsupport::XvfbEnvironment::display() ...
//        }
//
//   2. A server of the test's own (for instance one the test kills):
//
//        testsupport::Xvfb x;
//        if (!x.running()) GTEST_SKIP() << x.error();
//        ... x.display() ...   // ":N"
//        x.stop();             // or let the destructor do it
//
// The server picks a free display number itself (-displayfd), listens on
// its local socket only (-nolisten tcp), does not reset when its last client
// leaves (-noreset), and has one 1024x768x24 screen unless other arguments
// are given. Start it from the main thread: it is
// told to end when the thread that started it ends (PR_SET_PDEATHSIG), so a
// test executable killed by a time-out leaves no server behind.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

class Xvfb {
  public:
    // Starts the server and waits (up to `start_timeout_s`) until it accepts
    // connections. `screen_args` replace the default "-screen 0 1024x768x24".
    explicit Xvfb(std::vector<std::string> screen_args = {}, double start_timeout_s = 20);
    ~Xvfb();
    Xvfb(const Xvfb &) = delete;
    Xvfb &operator=(const Xvfb &) = delete;

    // True from a successful start until stop().
    bool running() const { return pid_ > 0; }
    // The display name, ":N"; empty when the server did not start.
    const std::string &display() const { return display_; }
    // Why the server did not start; empty when it did.
    const std::string &error() const { return error_; }
    pid_t pid() const { return pid_; }

    // Ends the server (SIGTERM, then SIGKILL after 5 s) and reaps it.
    void stop();
    // Kills the server at once with SIGKILL and reaps it, for tests that
    // want the X connection of a client to break under it.
    void kill_now();

  private:
    void start(const std::vector<std::string> &screen_args, double start_timeout_s);
    void reap(double timeout_s);

    pid_t pid_ = -1;
    std::string display_;
    std::string error_;
};

// A gtest environment that starts one Xvfb for the test executable and sets
// DISPLAY to it for the process while the tests run (restoring the previous
// value afterwards).
class XvfbEnvironment : public ::testing::Environment {
  public:
    void SetUp() override;
    void TearDown() override;

    // The running server's display, or empty.
    static std::string display();
    // Why there is no server (empty when there is one).
    static std::string skip_reason();

  private:
    bool had_display_ = false;
    std::string saved_display_;
};

}  // namespace testsupport

// Skips the current test, with a sentence saying why, when the test
// executable's Xvfb is not running.
#define HOSTID_REQUIRE_XVFB()                                                        \
    do {                                                                             \
        if (::testsupport::XvfbEnvironment::display().empty())                       \
            GTEST_SKIP() << ::testsupport::XvfbEnvironment::skip_reason();           \
    } while (0)
