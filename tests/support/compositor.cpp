/*
 * Runs a headless Wayland compositor with XWayland for tests and lets them start clients on it.
 * The constructor calls start(), which checks the needed programs, makes a private runtime
 * directory, writes a script the compositor runs once XWayland is up, builds the command for the
 * chosen kind and hands it to spawn(). It then polls for the Wayland socket and the X display,
 * which fill socket_, x_display_ and x_authority_ for client_env() and run_client(). Everything
 * shares pid_, the leader of the compositor's process group: alive() reaps it, and stop() or
 * kill_now() end the group.
 */
#include "compositor.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

#include "process.h"
#include "text.h"
#include "xvfb.h"

extern char **environ;

namespace testsupport {
namespace {

constexpr uid_t kUnprivilegedId = 65534;  // nobody / nogroup

using clock_type = std::chrono::steady_clock;

// nanosleep writes the time still left back into ts, so an EINTR resumes only the remainder; for
// example, 1500 ms becomes {1, 500000000}.
void sleep_ms(long ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) < 0 && errno == EINTR) {
    }
}

// Drops real and effective ids and every supplementary group to 65534, and has the child receive
// SIGTERM when its parent dies.
std::vector<std::string> setpriv_prefix() {
    const std::string id = std::to_string(kUnprivilegedId);
    return {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", "--pdeathsig=TERM"};
}

// chmod runs after the write, so the mode is exact whatever the umask; false if either the stream
// or chmod failed.
bool write_text(const std::string &path, const std::string &text, mode_t mode) {
    std::ofstream out(path);
    out << text;
    out.close();
    return out && chmod(path.c_str(), mode) == 0;
}

}  // namespace

// Only the first missing program is named, in list order; setpriv is needed only when sway must be
// moved off root.
std::string compositor_unavailable(CompositorKind kind) {
    std::vector<std::string> needed = {"Xwayland"};
    switch (kind) {
        case CompositorKind::Sway:
            needed.push_back("sway");
            if (geteuid() == 0) needed.push_back("setpriv");
            break;
        case CompositorKind::Kwin: needed.insert(needed.end(), {"kwin_wayland", "dbus-run-session"}); break;
        case CompositorKind::Weston: needed.insert(needed.end(), {"weston", "Xvfb"}); break;
        case CompositorKind::Mutter: needed.insert(needed.end(), {"mutter", "dbus-run-session"}); break;
    }
    for (const std::string &program : needed) {
        if (find_on_path(program).empty()) return program + " is not installed (see scripts/install-deps.sh)";
    }
    return {};
}

// On failure error_ is set and pid_ stays -1, so running() reports false.
Compositor::Compositor(CompositorKind kind, double start_timeout_s) : kind_(kind) { start(start_timeout_s); }

// The compositor is stopped before its runtime directory, which holds its socket and files, is
// removed.
Compositor::~Compositor() {
    stop();
    if (!runtime_dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(runtime_dir_, ignored);
    }
}

bool Compositor::spawn(const std::vector<std::string> &argv_in, const std::vector<std::string> &env_in) {
    // Everything the child needs is prepared here: after fork() in a
    // threaded process only async-signal-safe calls are allowed.
    std::vector<std::string> argv_copy = argv_in, env_copy = env_in;
    std::vector<char *> argv, envp;
    for (auto &a : argv_copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto &e : env_copy) envp.push_back(e.data());
    envp.push_back(nullptr);
    // O_CLOEXEC keeps these descriptors out of the exec'd program except as the dup2 copies on 0,
    // 1 and 2; if an open fails, the child keeps the inherited stream.
    const int log_fd = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        error_ = std::string("fork failed: ") + strerror(errno);
        return false;
    }
    if (pid == 0) {
        // Both sides call setpgid, so the group exists whichever process runs first.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, the death signal would never come, so the
        // child quits instead.
        if (getppid() != parent) _exit(127);
        // The signal mask survives fork and exec; clearing it lets the group's SIGTERM reach the
        // compositor.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (null_fd >= 0) dup2(null_fd, 0);
        if (log_fd >= 0) {
            dup2(log_fd, 1);
            dup2(log_fd, 2);
        }
        execvpe(argv[0], argv.data(), envp.data());
        // Exit status 127 on a failed exec is later seen by alive() as an exited compositor.
        _exit(127);
    }
    if (log_fd >= 0) close(log_fd);
    if (null_fd >= 0) close(null_fd);
    setpgid(pid, pid);  // also from here, so stop() can signal the group at once
    pid_ = pid;
    return true;
}

void Compositor::start(double start_timeout_s) {
    error_ = compositor_unavailable(kind_);
    if (!error_.empty()) return;
    // mkdtemp fills in the XXXXXX in place, giving a fresh directory of mode 0700.
    char dir_template[] = "/tmp/hostid-wayland-XXXXXX";
    if (!mkdtemp(dir_template)) {
        error_ = std::string("mkdtemp failed: ") + strerror(errno);
        return;
    }
    runtime_dir_ = dir_template;
    log_ = runtime_dir_ + "/compositor.log";
    const char *path = getenv("PATH");
    // The compositor gets this environment alone, not the test's, plus what each kind adds below.
    std::vector<std::string> env = {"PATH=" + std::string(path ? path : "/usr/bin:/bin"),
                                    "XDG_RUNTIME_DIR=" + runtime_dir_, "HOME=" + runtime_dir_, "LANG=C.UTF-8"};
    std::vector<std::string> argv;
    std::string socket_name = "wayland-hostid";
    const std::string report = runtime_dir_ + "/report-display";
    // Started by the compositor once XWayland is up: records its DISPLAY.
    // mutter ends with the program it starts, so that one stays until its
    // parent goes.
    const std::string stay = kind_ == CompositorKind::Mutter ? "exec tail -f /dev/null --pid=$PPID\n" : "";
    // The script leaves x-display and x-authority in the runtime directory; wait_for_x_display
    // reads them.
    write_text(report,
               "#!/bin/sh\necho \"$XAUTHORITY\" > \"$XDG_RUNTIME_DIR/x-authority\"\n"
               "echo \"$DISPLAY\" > \"$XDG_RUNTIME_DIR/x-display\"\n" + stay,
               0755);

    switch (kind_) {
        case CompositorKind::Sway: {
            // sway refuses root: the compositor and its clients run as nobody.
            unprivileged_ = geteuid() == 0;
            const std::string config = runtime_dir_ + "/sway.config";
            write_text(config, "xwayland force\nexec " + report + "\n", 0644);
            // Under root the directory goes to 65534, so the unprivileged sway can create its
            // socket there.
            if (unprivileged_ && chown(runtime_dir_.c_str(), kUnprivilegedId, kUnprivilegedId) != 0) {
                error_ = std::string("cannot hand the runtime directory to user 65534: ") + strerror(errno);
                return;
            }
            env.insert(env.end(), {"WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman"});
            argv = as_user({"sway", "-c", config});
            socket_name.clear();  // sway picks "wayland-N" itself
            break;
        }
        case CompositorKind::Kwin: {
            // A plain copy drops the file capability of the installed binary,
            // which a sandbox may refuse to grant ("Operation not permitted").
            const std::string copy = runtime_dir_ + "/kwin_wayland";
            std::error_code failed;
            std::filesystem::copy_file("/usr/bin/kwin_wayland", copy, failed);
            if (failed || chmod(copy.c_str(), 0755) != 0) {
                error_ = "cannot copy kwin_wayland: " + failed.message();
                return;
            }
            argv = {"dbus-run-session", "--", copy, "--virtual", "--xwayland", "--no-lockscreen",
                    "--no-global-shortcuts", "--socket", socket_name, report};
            break;
        }
        case CompositorKind::Mutter:
            argv = {"dbus-run-session", "--", "mutter", "--headless", "--wayland", "--virtual-monitor", "1280x720",
                    "--", report};
            socket_name.clear();  // mutter picks "wayland-N" itself
            break;
        case CompositorKind::Weston: {
            // stop() releases this Xvfb after the compositor, since weston draws into it.
            host_x_ = std::make_unique<Xvfb>();
            if (!host_x_->running()) {
                error_ = "no host X server for weston: " + host_x_->error();
                return;
            }
            env.push_back("DISPLAY=" + host_x_->display());
            argv = {"weston", "--backend=x11-backend.so", "--xwayland", "--socket=" + socket_name,
                    "--log=" + runtime_dir_ + "/weston.log"};
            break;
        }
    }
    if (!spawn(argv, env)) return;
    // With a fixed name the path is known now; an empty socket_ makes wait_for_socket search the
    // directory.
    if (!socket_name.empty()) socket_ = runtime_dir_ + "/" + socket_name;
    if (!wait_for_socket(start_timeout_s)) {
        const std::string log = read_file(log_);
        error_ = "the compositor did not open its socket within " + std::to_string(static_cast<int>(start_timeout_s)) +
                 " s; its log ends with: " + log.substr(log.size() > 600 ? log.size() - 600 : 0);
        stop();
        return;
    }
    // Not finding an X display sets no error: the compositor still runs, with x_display_ empty.
    wait_for_x_display(start_timeout_s);
}

// Returns false at once if the compositor has exited, otherwise polls every 50 ms until the
// deadline.
bool Compositor::wait_for_socket(double timeout_s) {
    const auto deadline = clock_type::now() + std::chrono::duration<double>(timeout_s);
    while (clock_type::now() < deadline) {
        if (!alive()) return false;
        if (socket_.empty()) {
            if (DIR *d = opendir(runtime_dir_.c_str())) {
                while (dirent *e = readdir(d)) {
                    const std::string name = e->d_name;
                    struct stat st {};
                    const std::string full = runtime_dir_ + "/" + name;
                    // The prefix alone would also match files such as wayland-1.lock; S_ISSOCK
                    // keeps only the socket.
                    if (name.rfind("wayland-", 0) == 0 && stat(full.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
                        socket_ = full;
                    }
                }
                closedir(d);
            }
        }
        struct stat st {};
        // The path is checked again each round because a fixed name may be set before the socket
        // exists.
        if (!socket_.empty() && stat(socket_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return true;
        sleep_ms(50);
    }
    return false;
}

// weston reports its display in its own log; the other kinds go through the report script.
// Reaching the deadline returns silently.
void Compositor::wait_for_x_display(double timeout_s) {
    const auto deadline = clock_type::now() + std::chrono::duration<double>(timeout_s);
    const std::regex weston_line("xserver listening on display (:[0-9]+)");
    while (clock_type::now() < deadline && alive()) {
        std::string display;
        if (kind_ == CompositorKind::Weston) {
            std::smatch m;
            const std::string log = read_file(runtime_dir_ + "/weston.log");
            if (std::regex_search(log, m, weston_line)) display = m[1];
        } else {
            const auto lines = lines_of(read_file(runtime_dir_ + "/x-display"));
            if (!lines.empty()) display = lines[0];
        }
        if (!display.empty()) {
            x_display_ = display;
            const auto authority = lines_of(read_file(runtime_dir_ + "/x-authority"));
            if (!authority.empty()) x_authority_ = authority[0];
            return;
        }
        sleep_ms(50);
    }
}

// Non-const because it reaps: once waitpid returns the child, pid_ becomes -1 and the rest of the
// group, such as XWayland, is killed. Any other waitpid result, an error included, counts as
// alive.
bool Compositor::alive() {
    if (pid_ <= 0) return false;
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        pid_ = -1;
        kill(-r, SIGKILL);  // whatever it started
        return false;
    }
    return true;
}

// WAYLAND_DISPLAY gets the absolute socket path; DISPLAY and XAUTHORITY are added only once known.
std::vector<std::string> Compositor::client_env() const {
    std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtime_dir_, "WAYLAND_DISPLAY=" + socket_,
                                    "HOME=" + runtime_dir_};
    if (!x_display_.empty()) env.push_back("DISPLAY=" + x_display_);
    if (!x_authority_.empty()) env.push_back("XAUTHORITY=" + x_authority_);
    return env;
}

std::vector<std::string> Compositor::as_user(const std::vector<std::string> &argv) const {
    if (!unprivileged_) return argv;
    std::vector<std::string> out = setpriv_prefix();
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

RunResult Compositor::run_client(const std::vector<std::string> &argv, RunOptions options) const {
    for (const std::string &e : client_env()) options.env_set.push_back(e);
    // Without XWayland, a DISPLAY inherited from the test process is removed so the client cannot
    // reach another X server.
    if (x_display_.empty()) options.env_unset.push_back("DISPLAY");
    return run(as_user(argv), options);
}

// SIGTERM goes to the group, then up to 5 s of 20 ms polls, then SIGKILL to the group regardless,
// for children that outlived the leader, and finally a blocking reap.
void Compositor::stop() {
    if (pid_ > 0) {
        kill(-pid_, SIGTERM);
        const auto deadline = clock_type::now() + std::chrono::seconds(5);
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0 && clock_type::now() < deadline) sleep_ms(20);
        kill(-pid_, SIGKILL);
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
    host_x_.reset();
}

// Signals the whole group with SIGKILL and reaps the leader; host_x_ and the runtime directory
// remain until stop() or the destructor.
void Compositor::kill_now() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

}  // namespace testsupport
