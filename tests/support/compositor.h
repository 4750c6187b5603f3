// A private Wayland compositor for tests, headless, with XWayland:
//
//   sway   - WLR_BACKENDS=headless, a config with `xwayland force`. sway
//            refuses to run as root, so under root it and its clients run
//            as the unprivileged user 65534 (setpriv), in a runtime
//            directory of the test's own.
//   kwin   - kwin_wayland --virtual --xwayland under dbus-run-session,
//            started from a plain copy of the binary (the installed one
//            carries a file capability that a sandbox may refuse).
//   weston - the x11 back end on a private Xvfb, with --xwayland.
//   mutter - --headless --wayland with a virtual monitor under
//            dbus-run-session; its XWayland wants the XAUTHORITY it makes.
//            A headless mutter has no keyboard, so Wayland clients that
//            need focus (wl-paste) get nothing from it.
//
//   testsupport::Compositor c(testsupport::CompositorKind::Sway);
//   if (!c.running()) GTEST_SKIP() << c.error();
//   c.run_client({"wl-paste", "-n"});          // as the compositor's user
//   clipboard_opts o{}; o.wayland.display_name = c.socket().c_str();
//
// The compositor and everything it starts run in a process group of their
// own, which stop() (or the destructor) ends; it is also told to end when
// the thread that started it ends, so a test killed by a time-out leaves
// no compositor behind.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "process.h"

namespace testsupport {

class Xvfb;

enum class CompositorKind { Sway, Kwin, Weston, Mutter };

class Compositor {
  public:
    explicit Compositor(CompositorKind kind, double start_timeout_s = 30);
    ~Compositor();
    Compositor(const Compositor &) = delete;
    Compositor &operator=(const Compositor &) = delete;

    bool running() const { return pid_ > 0; }
    // Why the compositor did not start, as a sentence; empty when it did.
    const std::string &error() const { return error_; }
    // Absolute path of the compositor's Wayland socket.
    const std::string &socket() const { return socket_; }
    // XWayland's display (":N"); empty until known or when there is none.
    const std::string &x_display() const { return x_display_; }
    const std::string &runtime_dir() const { return runtime_dir_; }
    // True while the compositor's own process has not exited.
    bool alive();

    // The environment a client of this compositor needs.
    std::vector<std::string> client_env() const;
    // Runs `argv` as a client of the compositor, as the user it runs as.
    RunResult run_client(const std::vector<std::string> &argv, RunOptions options = {}) const;
    // `argv` prefixed so that it runs as the compositor's user.
    std::vector<std::string> as_user(const std::vector<std::string> &argv) const;

    // Ends the compositor's process group (SIGTERM, then SIGKILL) and reaps it.
    void stop();
    // Kills the compositor process alone at once with SIGKILL, for tests
    // that want a client's connection to break under it.
    void kill_now();

  private:
    void start(double start_timeout_s);
    bool spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env);
    bool wait_for_socket(double timeout_s);
    void wait_for_x_display(double timeout_s);

    CompositorKind kind_;
    pid_t pid_ = -1;
    bool unprivileged_ = false;  // runs as user 65534
    std::string error_;
    std::string runtime_dir_;
    std::string socket_;
    std::string x_display_;
    std::string x_authority_;
    std::string log_;
    std::unique_ptr<Xvfb> host_x_;  // weston's host display
};

// A sentence saying why the compositor kind cannot be tried here, or empty
// when its programs are installed.
std::string compositor_unavailable(CompositorKind kind);

}  // namespace testsupport
