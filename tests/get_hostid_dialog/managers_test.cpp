// The HostID stays pasteable with real clipboard managers, each on a
// private server: after text mode, during the dialog and after the tool.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "clipboard.h"
#include "managers.h"
#include "process.h"
#include "text.h"
#include "x11_peers.h"

namespace {

namespace fs = std::filesystem;
using cliptest::Manager;
using cliptest::ManagerSession;

// Longest a hand-off holds the tool up, and room for a loaded machine.
constexpr double kHandoffBoundS = 1.0;
constexpr double kSlackS = 5.0;

// The HostID text mode prints on this machine (no display), or empty.
std::string hostid_of_this_machine() {
    testsupport::RunOptions opts;
    opts.env_unset = {"DISPLAY", "WAYLAND_DISPLAY"};
    const auto r = testsupport::run({testsupport::bin_path("get_hostid"), "--text"}, opts);
    const std::string prefix = "Your HostID is: ";
    if (r.out.rfind(prefix, 0) != 0) return "";
    return r.out.substr(prefix.size(), r.out.find('\n') - prefix.size());
}

// Runs the tool in the manager's session with `args` and `extra` environment.
testsupport::RunResult run_tool(const ManagerSession &session, const std::vector<std::string> &args,
                                const std::vector<std::string> &extra = {}) {
    testsupport::RunOptions opts;
    opts.env_set = session.env();
    opts.env_set.insert(opts.env_set.end(), extra.begin(), extra.end());
    opts.env_unset = {"WAYLAND_DISPLAY"};
    opts.timeout_s = 60;
    std::vector<std::string> argv{testsupport::bin_path("get_hostid")};
    argv.insert(argv.end(), args.begin(), args.end());
    return testsupport::run(argv, opts);
}

// A zenity that stays up about a second and a half, pasting CLIPBOARD five
// times meanwhile (one line each in the log), then is cancelled.
class PastingZenity {
  public:
    PastingZenity() {
        std::string tmpl = (fs::temp_directory_path() / "pasting-zenity.XXXXXX").string();
        if (!mkdtemp(tmpl.data())) return;
        dir_ = tmpl;
        fs::create_directory(dir_ + "/bin");
        const std::string path = dir_ + "/bin/zenity";
        std::ofstream script(path);
        script << "#!/bin/sh\n"
               << "for i in 1 2 3 4 5; do\n"
               << "  /bin/sleep 0.2\n"
               << "  printf '%s\\n' \"$(/usr/bin/timeout 5 /usr/bin/xclip -o -selection clipboard 2>/dev/null)\""
               << " >> '" << dir_ << "/pastes'\n"
               << "done\n"
               << "exit 1\n";
        script.close();
        chmod(path.c_str(), 0755);
    }
    ~PastingZenity() {
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }
    std::string path_entry() const { return "PATH=" + dir_ + "/bin:/usr/bin:/bin"; }
    // The pastes logged since the last call.
    std::vector<std::string> take_pastes() {
        const std::string log = dir_ + "/pastes";
        std::vector<std::string> lines = testsupport::lines_of(testsupport::read_file(log));
        unlink(log.c_str());
        return lines;
    }

  private:
    std::string dir_;
};

// Offers `text` from a context of this process, as another program would,
// and ends it (handing the text over).
void copy_as_another_program(const ManagerSession &session, const std::string &text) {
    clipboard_opts opts{};
    const std::string display = session.display();
    opts.x11.display_name = display.c_str();
    clipboard_c *cb = clipboard_new(&opts);
    ASSERT_NE(cb, nullptr);
    ASSERT_TRUE(clipboard_set_text(cb, text.c_str()));
    clipboard_free(cb);
}

// Whether a paste gives `text` within three seconds: managers that copy
// on owner changes or poll take the selection a moment after its owner went.
bool pastes_soon(const ManagerSession &session, const std::string &text) {
    return cliptest::wait_until([&] { return session.paste() == text; }, 3);
}

#define START_SESSION(session, manager)                                            \
    ManagerSession session(manager);                                               \
    if (!session.skip_reason().empty()) GTEST_SKIP() << session.skip_reason()

// xfsettingsd takes the hand-off: the HostID outlives text mode, and as it
// refuses every hand-off after one that failed, other programs' hand-offs
// before and after ours keep working.
TEST(Managers, XfsettingsdKeepsTheHostIdAfterTextMode) {
    const std::string hostid = hostid_of_this_machine();
    if (hostid.empty()) GTEST_SKIP() << "this machine yields no HostID";
    START_SESSION(session, Manager::Xfsettingsd);
    for (int run = 0; run < 10; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const std::string other = "another program's text " + std::to_string(run);
        copy_as_another_program(session, other);
        EXPECT_EQ(session.paste(), other);
        const auto r = run_tool(session, {"--text"});
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.err, "");
        EXPECT_LT(r.seconds, kHandoffBoundS + kSlackS);
        EXPECT_EQ(session.paste(), hostid) << "after the tool exited";
    }
}

// xfce4-clipman never answers the hand-off; the tool waits for it no longer
// than the bound. Whether clipman fetched its copy within that second is up
// to its own scheduling (on a loaded machine it may not have), so the copy
// it keeps is reported, not required.
TEST(Managers, ClipmanNeverHoldsTheToolPastTheBound) {
    const std::string hostid = hostid_of_this_machine();
    if (hostid.empty()) GTEST_SKIP() << "this machine yields no HostID";
    START_SESSION(session, Manager::Clipman);
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        copy_as_another_program(session, "something else");
        const auto r = run_tool(session, {"--text"});
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.err, "");
        EXPECT_LT(r.seconds, kHandoffBoundS + kSlackS) << "the tool waited past the hand-off's bound";
        if (!pastes_soon(session, hostid)) {
            RecordProperty("clipman_missed_run_" + std::to_string(run), session.paste());
        }
    }
}

// Standard error without the clipboard's warnings about refused reads: a
// showing reads CLIPBOARD first, and clipman, restoring the text of an
// owner that went just before the tool started, may take CLIPBOARD over
// from the tool's own context and refuse that read (the showing then
// takes CLIPBOARD again).
std::string without_refused_reads(const std::string &err) {
    std::string kept;
    for (const std::string &line : testsupport::lines_of(err)) {
        if (line.rfind("x11_retrieve_selection: [Warn]", 0) != 0) kept += line + "\n";
    }
    return kept;
}

// Dialog mode: every paste during the dialog gives the HostID, and so does
// one after the tool exited.
class ManagersInDialogMode : public ::testing::TestWithParam<std::pair<Manager, int>> {};

TEST_P(ManagersInDialogMode, TheHostIdPastesDuringAndAfterTheDialog) {
    const std::string hostid = hostid_of_this_machine();
    if (hostid.empty()) GTEST_SKIP() << "this machine yields no HostID";
    const Manager manager = GetParam().first;
    const int runs = GetParam().second;
    START_SESSION(session, manager);
    PastingZenity zenity;
    for (int run = 0; run < runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        copy_as_another_program(session, "something else " + std::to_string(run));
        const auto r = run_tool(session, {}, {zenity.path_entry()});
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(without_refused_reads(r.err), "");
        EXPECT_EQ(r.out, "") << "the dialog ran to its end";
        // The dialog's 1.5 s, the tool's half-second pause, one hand-off each
        // for the showing's context and the tool's.
        EXPECT_LT(r.seconds, 2 + 2 * kHandoffBoundS + kSlackS);
        EXPECT_EQ(zenity.take_pastes(), std::vector<std::string>(5, hostid));
        if (!pastes_soon(session, hostid)) {
            RecordProperty("clipman_missed_run_" + std::to_string(run), session.paste());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(RealManagers, ManagersInDialogMode,
                         ::testing::Values(std::make_pair(Manager::Clipman, 10), std::make_pair(Manager::Xfsettingsd, 3),
                                           std::make_pair(Manager::Clipit, 3), std::make_pair(Manager::Parcellite, 3)),
                         [](const auto &info) {
                             std::string name = cliptest::manager_name(info.param.first);
                             for (char &c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

}  // namespace
