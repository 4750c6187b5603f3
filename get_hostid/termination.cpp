// Ending the tool, its dialog program and its clipboard on SIGTERM, SIGHUP
// or SIGINT. See termination.h for the design.
#include "termination.h"

#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace {

constexpr int kTerminationSignals[] = {SIGTERM, SIGHUP, SIGINT};
constexpr int kMaxTracked = 4;
// How long the dialog program gets to end after SIGTERM, and again after
// SIGKILL, before the tool ends without it.
constexpr int kGroupEndMs = 2000;
// Longest single wait for SIGCHLD before the child is looked at again.
constexpr int kChildCheckMs = 1000;

clipboard_c *tracked[kMaxTracked];

// The termination signals that the starter did not leave ignored.
sigset_t termination_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : kTerminationSignals) {
        struct sigaction current {};
        if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
        sigaddset(&set, sig);
    }
    return set;
}

// The termination signals and SIGCHLD, ignored or not.
sigset_t held_set() {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : kTerminationSignals) sigaddset(&set, sig);
    sigaddset(&set, SIGCHLD);
    return set;
}

// Milliseconds from now to `deadline` on the monotonic clock, at least 0.
long millis_until(const timespec &deadline) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long ms = (deadline.tv_sec - now.tv_sec) * 1000 + (deadline.tv_nsec - now.tv_nsec) / 1000000;
    return ms > 0 ? ms : 0;
}

// The monotonic time `ms` milliseconds from now.
timespec deadline_in(long ms) {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += ms / 1000;
    t.tv_nsec += (ms % 1000) * 1000000;
    if (t.tv_nsec >= 1000000000) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000;
    }
    return t;
}

// Takes a pending signal of `set`, waiting at most `ms` milliseconds; 0
// when none came.
int take_signal(const sigset_t &set, long ms) {
    const timespec wait{ms / 1000, (ms % 1000) * 1000000};
    siginfo_t info{};
    const int sig = sigtimedwait(&set, &info, &wait);
    return sig > 0 ? sig : 0;
}

// True when child `pid` has ended (it stays to be collected) or is not a
// child of ours to wait for.
bool child_ended(pid_t pid) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno != EINTR;
    return info.si_pid == pid;
}

// Waits up to `ms` for child `pid` to end; true when it has.
bool wait_child_end(pid_t pid, long ms) {
    sigset_t chld;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    const timespec deadline = deadline_in(ms);
    while (!child_ended(pid)) {
        const long left = millis_until(deadline);
        if (left == 0) return false;
        take_signal(chld, left < kChildCheckMs ? left : kChildCheckMs);
    }
    return true;
}

// Ends process group `group` (its leader is our child): SIGTERM, then
// SIGKILL when the leader has not ended in time.
void end_group(pid_t group) {
    if (kill(-group, SIGTERM) != 0) kill(group, SIGTERM);
    if (wait_child_end(group, kGroupEndMs)) return;
    if (kill(-group, SIGKILL) != 0) kill(group, SIGKILL);
    wait_child_end(group, kGroupEndMs);
}

// Frees every tracked clipboard context, the newest first.
void free_tracked_clipboards() {
    for (int i = kMaxTracked - 1; i >= 0; --i) {
        clipboard_c *cb = tracked[i];
        tracked[i] = nullptr;
        clipboard_free(cb);
    }
}

// Ends the process as killed by `sig`, which is what its starter expects
// to see (a shell, for one, stops a script whose command died by SIGINT).
[[noreturn]] void die_by(int sig) {
    signal(sig, SIG_DFL);
    raise(sig);  // pending while held
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    _exit(128 + sig);  // not reached: the default action ends the process
}

}  // namespace

extern "C" void termination_track_clipboard(clipboard_c *cb) {
    if (cb == nullptr) return;
    for (clipboard_c *&slot : tracked) {
        if (slot == nullptr) {
            slot = cb;
            return;
        }
    }
}

extern "C" void termination_untrack_clipboard(clipboard_c *cb) {
    if (cb == nullptr) return;
    for (clipboard_c *&slot : tracked) {
        if (slot == cb) slot = nullptr;
    }
}

termination_signals_held::termination_signals_held() {
    const sigset_t held = held_set();
    pthread_sigmask(SIG_BLOCK, &held, &saved_);
}

termination_signals_held::~termination_signals_held() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

dialog_watch::dialog_watch(clipboard_c *showing) : terminations_(termination_set()), showing_(showing) {
    const sigset_t held = held_set();
    pthread_sigmask(SIG_BLOCK, &held, &saved_);
    termination_track_clipboard(showing_);
}

dialog_watch::~dialog_watch() {
    group_ = 0;  // collected: its id may already name another process
    const int sig = take_signal(terminations_, 0);
    if (sig != 0) terminate(sig);
    termination_untrack_clipboard(showing_);
    // SIGCHLD of the collected program may be pending: with the default
    // action it is discarded when unblocked.
    pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

void dialog_watch::pause(int ms) {
    const timespec deadline = deadline_in(ms);
    for (long left = ms; left > 0; left = millis_until(deadline)) {
        const int sig = take_signal(terminations_, left);
        if (sig != 0) terminate(sig);
    }
}

void dialog_watch::await_end() {
    if (group_ <= 0) return;
    sigset_t wanted = terminations_;
    sigaddset(&wanted, SIGCHLD);
    // SIGCHLD can reach only this thread, but the child is looked at again
    // now and then all the same, so a lost signal cannot stall the tool.
    while (!child_ended(group_)) {
        const int sig = take_signal(wanted, kChildCheckMs);
        if (sig != 0 && sig != SIGCHLD) terminate(sig);
    }
}

void dialog_watch::terminate(int sig) {
    if (group_ > 0) end_group(group_);
    free_tracked_clipboards();
    die_by(sig);
}
