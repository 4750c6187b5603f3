#include "xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "process.h"

namespace testsupport {
namespace {

// Closes a descriptor when it goes out of scope.
struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    ~Fd() {
        if (fd >= 0) close(fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int release() {
        int f = fd;
        fd = -1;
        return f;
    }
};

// Sleeps for `ms` milliseconds.
void sleep_ms(long ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) < 0 && errno == EINTR) {
    }
}

// Reads the display number that Xvfb writes to its -displayfd pipe, up to
// the newline; empty on time-out or when the pipe closes first.
std::string read_display_number(int fd, double timeout_s) {
    using clock = std::chrono::steady_clock;
    auto deadline = clock::now() + std::chrono::duration<double>(timeout_s);
    std::string got;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0) return {};
        pollfd p{fd, POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return {};
        char buf[32];
        ssize_t r = read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return {};
        got.append(buf, static_cast<size_t>(r));
        size_t nl = got.find('\n');
        if (nl != std::string::npos) return got.substr(0, nl);
    }
}

std::unique_ptr<Xvfb> g_shared_server;
std::string g_shared_skip_reason = "Xvfb was not started (register testsupport::XvfbEnvironment)";

}  // namespace

Xvfb::Xvfb(std::vector<std::string> screen_args, double start_timeout_s) {
    start(screen_args, start_timeout_s);
}

Xvfb::~Xvfb() { stop(); }

void Xvfb::start(const std::vector<std::string> &screen_args, double start_timeout_s) {
    std::string exe = find_on_path("Xvfb");
    if (exe.empty()) {
        error_ = "Xvfb is not installed (package xvfb)";
        return;
    }
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        error_ = std::string("pipe failed: ") + strerror(errno);
        return;
    }
    Fd read_end(pipe_fds[0]), write_end(pipe_fds[1]);
    Fd null_fd(open("/dev/null", O_RDWR | O_CLOEXEC));

    // Everything the child needs is prepared here: after fork() in a
    // threaded process only async-signal-safe calls are allowed.
    // -noreset: by default the server resets when its last client leaves and
    // drops connections that arrive meanwhile, which tests that connect and
    // disconnect in quick succession would hit at random.
    std::vector<std::string> args = {exe, "-displayfd", std::to_string(write_end.fd), "-nolisten", "tcp", "-noreset"};
    if (screen_args.empty()) {
        args.insert(args.end(), {"-screen", "0", "1024x768x24"});
    } else {
        args.insert(args.end(), screen_args.begin(), screen_args.end());
    }
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t parent = getpid();

    pid_t pid = fork();
    if (pid < 0) {
        error_ = std::string("fork failed: ") + strerror(errno);
        return;
    }
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (null_fd.fd >= 0) {
            dup2(null_fd.fd, 0);
            dup2(null_fd.fd, 1);
            dup2(null_fd.fd, 2);
        }
        fcntl(write_end.fd, F_SETFD, 0);  // the server writes its display number here
        execv(argv[0], argv.data());
        _exit(127);
    }
    pid_ = pid;
    // Only the server may hold the write end, so that the pipe closes if it dies.
    close(write_end.release());

    std::string number = read_display_number(read_end.fd, start_timeout_s);
    if (number.empty()) {
        error_ = "Xvfb did not report a display within " + std::to_string(static_cast<int>(start_timeout_s)) +
                 " s (it may have failed to start)";
        kill_now();
        return;
    }
    display_ = ":" + number;
}

void Xvfb::reap(double timeout_s) {
    using clock = std::chrono::steady_clock;
    auto deadline = clock::now() + std::chrono::duration<double>(timeout_s);
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_ || (r < 0 && errno != EINTR)) break;
        if (clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        sleep_ms(10);
    }
    pid_ = -1;
}

void Xvfb::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    reap(5);
}

void Xvfb::kill_now() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    reap(5);
}

void XvfbEnvironment::SetUp() {
    g_shared_server = std::make_unique<Xvfb>();
    if (!g_shared_server->running()) {
        g_shared_skip_reason = "no private X server for this test: " + g_shared_server->error();
        g_shared_server.reset();
        return;
    }
    g_shared_skip_reason.clear();
    const char *old = getenv("DISPLAY");
    had_display_ = old != nullptr;
    saved_display_ = old ? old : "";
    setenv("DISPLAY", g_shared_server->display().c_str(), 1);
}

void XvfbEnvironment::TearDown() {
    if (!g_shared_server) return;
    g_shared_server.reset();
    if (had_display_) {
        setenv("DISPLAY", saved_display_.c_str(), 1);
    } else {
        unsetenv("DISPLAY");
    }
    g_shared_skip_reason = "the test executable's Xvfb has been stopped";
}

std::string XvfbEnvironment::display() { return g_shared_server ? g_shared_server->display() : std::string(); }

std::string XvfbEnvironment::skip_reason() { return g_shared_skip_reason; }

}  // namespace testsupport
