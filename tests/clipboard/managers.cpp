/*
 * Runs a real clipboard manager on a private X server for a test, or records in skip_reason_ why
 * it cannot. The constructor checks that the manager's programs are executable and that the server
 * runs. It then builds a private folder tree and environment, starts a tray first for
 * xfce4-clipman, and spawns the manager in its own process group under dbus-run-session. Last, it
 * waits for the manager to settle and to keep a probe text whose owner has gone. Each failing step
 * sets skip_reason_ and returns, so later steps never run on a half-built session; the destructor
 * ends every spawned group newest first, stops the server and removes the folder.
 */
#include "managers.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "clipboard.h"
#include "process.h"
#include "x11_peers.h"

namespace cliptest {
namespace {

namespace fs = std::filesystem;

// Checked with access(X_OK), so a missing file and a non-executable one both count as not
// installed.
bool installed(const std::string &path) { return access(path.c_str(), X_OK) == 0; }

// The programs a manager's session needs, the manager first.
std::vector<std::string> programs_of(Manager m) {
    // The list order decides which missing program the skip reason names: for Clipman a missing
    // xfce4-clipman is reported before a missing trayer.
    switch (m) {
        case Manager::Xfsettingsd: return {"/usr/bin/xfsettingsd", "/usr/bin/dbus-run-session"};
        case Manager::Clipman: return {"/usr/bin/xfce4-clipman", "/usr/bin/trayer", "/usr/bin/dbus-run-session"};
        case Manager::Clipit: return {"/usr/bin/clipit.real", "/usr/bin/dbus-run-session"};
        case Manager::Parcellite: return {"/usr/bin/parcellite", "/usr/bin/dbus-run-session"};
    }
    return {};
}

// The manager's command line, run under a session bus of its own.
std::vector<std::string> command_of(Manager m) {
    switch (m) {
        case Manager::Xfsettingsd: return {"dbus-run-session", "--", "xfsettingsd", "-D"};
        case Manager::Clipman: return {"dbus-run-session", "--", "xfce4-clipman"};
        case Manager::Clipit: return {"dbus-run-session", "--", "clipit.real", "-n"};
        case Manager::Parcellite: return {"dbus-run-session", "--", "parcellite", "-n"};
    }
    return {};
}

// Ends a process group: SIGTERM, SIGKILL after two seconds; reaps the leader.
void end_group(pid_t leader) {
    // A negative pid signals the whole group; spawn made each child lead a group whose id is its
    // own pid, so this reaches the bus daemon as well as the manager.
    kill(-leader, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int status;
    // Polls every 10 ms, giving the leader up to two seconds to exit on SIGTERM.
    while (waitpid(leader, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(-leader, SIGKILL);  // the session bus and anything else the manager started
    // Blocks until the leader is reaped; if the loop already reaped it, this returns at once with
    // an error.
    waitpid(leader, &status, 0);
}

}  // namespace

// Used in skip reasons; for Clipit this is clipit, although the program run is clipit.real.
const char *manager_name(Manager m) {
    switch (m) {
        case Manager::Xfsettingsd: return "xfsettingsd";
        case Manager::Clipman: return "xfce4-clipman";
        case Manager::Clipit: return "clipit";
        case Manager::Parcellite: return "parcellite";
    }
    return "?";
}

ManagerSession::ManagerSession(Manager m) : manager_(m) {
    for (const std::string &p : programs_of(m)) {
        if (!installed(p)) {
            skip_reason_ = p + " is not installed (scripts/install-deps.sh lists it)";
            return;
        }
    }
    if (!server_.running()) {
        skip_reason_ = "Xvfb could not start: " + server_.error();
        return;
    }
    // mkdtemp replaces the trailing XXXXXX in place, so tmpl then holds the created folder's path.
    std::string tmpl = (fs::temp_directory_path() / "cliptest-manager.XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
        skip_reason_ = "no temporary folder";
        return;
    }
    dir_ = tmpl;
    // Every XDG folder lives under dir_, so the manager's settings and history stay there;
    // create_directories also makes /home before its children.
    for (const char *sub : {"/home", "/runtime", "/home/.config", "/home/.cache", "/home/.local/share"}) {
        fs::create_directories(dir_ + sub);
    }
    chmod((dir_ + "/runtime").c_str(), 0700);
    // Only these entries, plus PATH, reach the spawned programs; spawn passes no other variable of
    // this process.
    env_ = {"DISPLAY=" + server_.display(),
            "HOME=" + dir_ + "/home",
            "XDG_RUNTIME_DIR=" + dir_ + "/runtime",
            "XDG_CONFIG_HOME=" + dir_ + "/home/.config",
            "XDG_CACHE_HOME=" + dir_ + "/home/.cache",
            "XDG_DATA_HOME=" + dir_ + "/home/.local/share",
            // No accessibility bus: it would outlive the session's own bus.
            "NO_AT_BRIDGE=1",
            "GTK_A11Y=none"};
    // The tray starts before the manager, and its group is pushed first, so the destructor ends it
    // last.
    if (m == Manager::Clipman && !start_tray()) {
        skip_reason_ = "trayer did not take the system tray within 20 s";
        return;
    }
    // A failed spawn pushes -1, which the destructor skips.
    groups_.push_back(spawn(command_of(m)));
    if (!settled()) {
        skip_reason_ = std::string(manager_name(m)) + " did not start within 20 s";
        return;
    }
    if (!keeps_a_text_whose_owner_went()) {
        skip_reason_ = std::string(manager_name(m)) + " did not start keeping texts within 30 s";
    }
}

ManagerSession::~ManagerSession() {
    // Reverse order ends the manager before the tray it shows its icon in.
    for (auto it = groups_.rbegin(); it != groups_.rend(); ++it) {
        if (*it > 0) end_group(*it);
    }
    server_.stop();
    std::error_code ec;
    // The error_code overload keeps a removal failure from throwing out of the destructor.
    if (!dir_.empty()) fs::remove_all(dir_, ec);
}

// Managers that own CLIPBOARD_MANAGER do so once they are up; a text
// offered while xfce4-clipman is still starting can leave it keeping none.
// Others get a moment to start.
bool ManagerSession::settled() {
    // For these two, ownership of CLIPBOARD_MANAGER marks readiness; wait_until polls for it up to
    // its default 20 s.
    if (manager_ == Manager::Xfsettingsd || manager_ == Manager::Clipman) {
        XConnection x(server_.display());
        if (!x.ok()) return false;
        const xcb_atom_t manager = x.atom("CLIPBOARD_MANAGER");
        if (!wait_until([&] { return x.selection_owner(manager) != XCB_NONE; })) return false;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return true;
}

// clipman keeps no texts while it has no tray to show its icon in.
bool ManagerSession::start_tray() {
    // The tray's group is kept even if the wait below fails, so the destructor still ends it.
    groups_.push_back(spawn({"trayer"}));
    XConnection x(server_.display());
    if (!x.ok()) return false;
    const xcb_atom_t tray = x.atom("_NET_SYSTEM_TRAY_S0");
    return wait_until([&] { return x.selection_owner(tray) != XCB_NONE; });
}

pid_t ManagerSession::spawn(const std::vector<std::string> &argv) {
    // The child's three standard streams are dup2 copies of /dev/null; O_CLOEXEC keeps this
    // descriptor itself out of the child.
    const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {0, 1, 2}) posix_spawn_file_actions_adddup2(&actions, null_fd, fd);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Group 0 makes the child lead a new group whose id is its pid, which end_group relies on; the
    // empty mask keeps signals blocked here from staying blocked in the child.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    std::vector<std::string> args = argv, envs = env_;
    // Lets posix_spawnp find dbus-run-session and trayer by name, and dbus-run-session find the
    // manager.
    if (const char *path = getenv("PATH")) envs.push_back(std::string("PATH=") + path);
    std::vector<char *> cargs, cenv;
    for (auto &a : args) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    for (auto &e : envs) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, cargs[0], &actions, &attr, cargs.data(), cenv.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(null_fd);
    return pid;
}

std::string ManagerSession::paste() const {
    testsupport::RunOptions opts;
    opts.env_set = env_;
    opts.timeout_s = 10;
    // Only standard output is used; an xclip that fails or times out yields whatever output run
    // collected.
    return testsupport::run({"xclip", "-o", "-selection", "clipboard"}, opts).out;
}

// A manager is at work once a text outlives its owner: a context offers a
// probe text for a second (parcellite polls), then goes.
bool ManagerSession::keeps_a_text_whose_owner_went() {
    // Each round takes at least the one-second hold; a new round starts while the 30 s deadline
    // has not passed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int n = 0; std::chrono::steady_clock::now() < deadline; ++n) {
        // A fresh number each round, so a text kept from an earlier round cannot match: round 3
        // offers "probe 3".
        const std::string probe = "probe " + std::to_string(n);
        clipboard_opts opts{};
        const std::string display = server_.display();
        opts.x11.display_name = display.c_str();
        clipboard_c *cb = clipboard_new(&opts);
        if (!cb) return false;
        clipboard_set_text(cb, probe.c_str());
        // The hold gives a polling manager time to read the text before its owner goes.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        clipboard_free(cb);
        // The context is freed before this wait of up to 2 s, so only a manager's copy can still
        // answer the paste.
        if (wait_until([&] { return paste() == probe; }, 2)) return true;
    }
    return false;
}

}  // namespace cliptest
