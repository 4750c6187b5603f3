// The tool under real Wayland compositors: during its dialog (a fake
// zenity that stays up until the test lets it go) the HostID reaches
// wl-paste with no window focused on sway and KWin, and weston, which has
// no data-control and takes the X11 route through XWayland, survives the
// tool twice in a row.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "compositor.h"
#include "process.h"
#include "text.h"

namespace {

using testsupport::Compositor;
using testsupport::CompositorKind;

// A zenity that records its arguments, then stays on screen for at least a
// second and until the file `release` appears (or 30 s pass), and ends as if
// Cancel was pressed.
class WaitingZenity {
  public:
    WaitingZenity() {
        char dir_template[] = "/tmp/hostid-zenity-XXXXXX";
        if (!mkdtemp(dir_template)) return;
        dir_ = dir_template;
        chmod(dir_.c_str(), 0755);
        std::ofstream script(dir_ + "/zenity");
        script << "#!/bin/sh\n"
                  "printf '%s\\n' \"$@\" > \""
               << dir_ << "/args.tmp\"\nmv \"" << dir_ << "/args.tmp\" \"" << dir_
               << "/args\"\n"
                  // Up for more than the tool's half-second pause, or it counts as unavailable.
                  "sleep 1\ni=0\nwhile [ ! -e \""
               << dir_ << "/release\" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done\n"
               << "rm -f \"" << dir_ << "/release\" \"" << dir_ << "/args\"\nexit 1\n";
        script.close();
        chmod((dir_ + "/zenity").c_str(), 0755);
    }
    ~WaitingZenity() {
        if (!dir_.empty()) testsupport::run({"rm", "-rf", dir_});
    }
    const std::string &dir() const { return dir_; }
    // The HostID the tool showed, once the dialog is up; empty on time-out.
    std::string wait_shown(double timeout_s = 20) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
        while (std::chrono::steady_clock::now() < deadline) {
            for (const std::string &arg : testsupport::lines_of(testsupport::read_file(dir_ + "/args"))) {
                const std::string prefix = "--text=Your HostID: ";
                if (arg.rfind(prefix, 0) == 0) return arg.substr(prefix.size(), arg.find("\\n") - prefix.size());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return {};
    }
    void release() const { std::ofstream(dir_ + "/release").put('\n'); }

  private:
    std::string dir_;
};

// Runs the tool in dialog mode as a client of `c`, with the fake zenity first on PATH.
std::future<testsupport::RunResult> start_tool(const Compositor &c, const WaitingZenity &zenity) {
    testsupport::RunOptions options;
    options.timeout_s = 60;
    options.env_set = c.client_env();
    const char *path = getenv("PATH");
    options.env_set.push_back("PATH=" + zenity.dir() + ":" + (path ? path : "/usr/bin:/bin"));
    if (c.x_display().empty()) options.env_unset.push_back("DISPLAY");
    options.env_unset.push_back("CLIPBOARD_BACKEND");
    return std::async(std::launch::async,
                      [options] { return testsupport::run({testsupport::bin_path("get_hostid")}, options); });
}

// What `wl-paste -n` gives while the tool's dialog is up.
std::string paste_during_dialog(const Compositor &c, std::string *shown) {
    WaitingZenity zenity;
    auto tool = start_tool(c, zenity);
    *shown = zenity.wait_shown();
    testsupport::RunOptions options;
    options.timeout_s = 10;
    const std::string pasted = shown->empty() ? "" : c.run_client({"wl-paste", "-n"}, options).out;
    zenity.release();
    const testsupport::RunResult r = tool.get();
    EXPECT_TRUE(r.exit_code == 3 || r.exit_code == 4) << "exit " << r.exit_code << ", stderr: " << r.err;
    return pasted;
}

struct ToolOnCompositor : ::testing::TestWithParam<CompositorKind> {};

TEST_P(ToolOnCompositor, TheHostIdReachesWlPasteDuringTheDialog) {
    if (access("/usr/bin/wl-paste", X_OK) != 0) GTEST_SKIP() << "wl-clipboard is not installed";
    Compositor c(GetParam());
    if (!c.running()) GTEST_SKIP() << "the compositor could not be started: " << c.error();
    std::string shown;
    const std::string pasted = paste_during_dialog(c, &shown);
    ASSERT_FALSE(shown.empty()) << "the dialog never showed";
    EXPECT_EQ(pasted, shown);
    EXPECT_TRUE(c.alive());
}

INSTANTIATE_TEST_SUITE_P(DataControl, ToolOnCompositor,
                         ::testing::Values(CompositorKind::Sway, CompositorKind::Kwin),
                         [](const ::testing::TestParamInfo<CompositorKind> &info) {
                             return info.param == CompositorKind::Sway ? "Sway" : "Kwin";
                         });

// What an X11 reader (xclip, through XWayland) gets while the tool's dialog
// is up; `shown` receives the HostID the dialog showed.
std::string x11_paste_during_dialog(const Compositor &c, std::string *shown) {
    WaitingZenity zenity;
    auto tool = start_tool(c, zenity);
    *shown = zenity.wait_shown();
    testsupport::RunOptions options;
    options.timeout_s = 10;
    options.env_set = c.client_env();
    const std::string pasted =
        shown->empty() ? "" : testsupport::run({"xclip", "-o", "-selection", "clipboard"}, options).out;
    zenity.release();
    const testsupport::RunResult r = tool.get();
    EXPECT_TRUE(r.exit_code == 3 || r.exit_code == 4) << "exit " << r.exit_code << ", stderr: " << r.err;
    return pasted;
}

// mutter offers no data-control: the tool takes the X11 route through
// XWayland. (A headless mutter has no keyboard, so wl-paste, which needs
// focus there, cannot be tried.)
TEST(ToolOnMutter, WithoutDataControlTheHostIdGoesThroughXWayland) {
    Compositor mutter(CompositorKind::Mutter);
    if (!mutter.running()) GTEST_SKIP() << "mutter could not be started: " << mutter.error();
    ASSERT_FALSE(mutter.x_display().empty()) << "mutter reported no XWayland display";
    std::string shown;
    const std::string pasted = x11_paste_during_dialog(mutter, &shown);
    ASSERT_FALSE(shown.empty()) << "the dialog never showed";
    EXPECT_EQ(pasted, shown);
    EXPECT_TRUE(mutter.alive());
}

// weston 10's XWayland module crashed when a client set CLIPBOARD's owner
// to None right before taking it; the tool no longer does.
TEST(ToolOnWeston, TheCompositorSurvivesTheToolTwiceAndX11ReadersGetTheHostId) {
    Compositor weston(CompositorKind::Weston);
    if (!weston.running()) GTEST_SKIP() << "weston could not be started: " << weston.error();
    ASSERT_FALSE(weston.x_display().empty()) << "weston reported no XWayland display";
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        std::string shown;
        const std::string pasted = x11_paste_during_dialog(weston, &shown);
        ASSERT_FALSE(shown.empty()) << "the dialog never showed";
        EXPECT_EQ(pasted, shown);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_TRUE(weston.alive()) << "weston died; its log ends with: "
                                    << testsupport::read_file(weston.runtime_dir() + "/weston.log");
    }
}

}  // namespace
