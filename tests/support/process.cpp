/*
 * Spawns a child with posix_spawnp, its three standard streams on pipes. A single poll loop feeds
 * standard input and collects output and errors until both output pipes close or the deadline
 * passes. The child's environment is the parent's, with the options' removals and additions
 * applied. After the loop the child is reaped, and its exit code or terminating signal and the
 * elapsed wall time are recorded. find_on_path, bin_path and is_root are small helpers for
 * locating programs and checking privilege.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>

extern char **environ;

namespace testsupport {
namespace {

// Entries are keyed by the text before the first '=', so env_set replaces a variable instead of
// adding a duplicate. Unsets apply before sets, so a name in both ends up set. An entry without
// '=' is keyed by its whole text.
std::vector<std::string> build_environment(const RunOptions &options) {
    std::map<std::string, std::string> vars;
    for (char **e = environ; *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        vars[entry.substr(0, eq)] = entry;
    }
    for (const auto &name : options.env_unset) vars.erase(name);
    for (const auto &entry : options.env_set) vars[entry.substr(0, entry.find('='))] = entry;
    std::vector<std::string> out;
    for (auto &kv : vars) out.push_back(kv.second);
    return out;
}

// The pointers point into `strings`, which must outlive the result and must not be resized. The
// trailing null ends the array as exec expects.
std::vector<char *> c_strings(std::vector<std::string> &strings) {
    std::vector<char *> out;
    for (auto &s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

RunResult run(const std::vector<std::string> &argv_in, const RunOptions &options) {
    RunResult result;
    int in_pipe[2], out_pipe[2], err_pipe[2];
    // Every pipe end is close-on-exec; the dup2 actions clear that flag only on the child's copies
    // at 0, 1 and 2.
    if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC)) {
        result.err = "pipe failed";
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Own process group, so a time-out can kill the whole tree.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t empty;
    sigemptyset(&empty);
    // With an empty mask, the child starts with no signals blocked, whatever the calling thread
    // blocks.
    posix_spawnattr_setsigmask(&attr, &empty);

    // These are copies because c_strings needs mutable strings and the input is const.
    std::vector<std::string> argv_copy = argv_in;
    std::vector<std::string> env_copy = build_environment(options);
    auto argv = c_strings(argv_copy);
    auto envp = c_strings(env_copy);

    auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The parent closes the child's ends so that its reads see end of file once the child and its
    // descendants close theirs.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (rc != 0) {
        close(in_pipe[1]);
        close(out_pipe[0]);
        close(err_pipe[0]);
        result.err = std::string("spawn failed: ") + strerror(rc);
        return result;
    }

    // With SIGPIPE ignored, writing to a child that stopped reading fails with an error instead of
    // ending the test process. This setting stays for the whole process.
    signal(SIGPIPE, SIG_IGN);
    size_t written = 0;
    int in_fd = in_pipe[1];
    // Empty input closes standard input at once, so the child sees end of file instead of waiting.
    if (options.stdin_data.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    // The deadline counts from before the spawn: timeout_s 0.5 allows 500 ms for the whole run,
    // not per poll.
    auto deadline = start + std::chrono::duration<double>(options.timeout_s);
    bool out_open = true, err_open = true;
    char buf[65536];
    while (out_open || err_open) {
        pollfd fds[3];
        int n = 0;
        if (out_open) fds[n++] = {out_pipe[0], POLLIN, 0};
        if (err_open) fds[n++] = {err_pipe[0], POLLIN, 0};
        if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            // A negative pid signals the process group made at spawn, so grandchildren are killed
            // too.
            kill(-pid, SIGKILL);
            break;
        }
        int ready = poll(fds, n, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            // Each write sends only what the pipe accepts. A write error closes the input end and
            // the rest of the data is dropped.
            if (fds[i].fd == in_fd) {
                ssize_t w = write(in_fd, options.stdin_data.data() + written, options.stdin_data.size() - written);
                if (w > 0) written += static_cast<size_t>(w);
                if (w < 0 || written == options.stdin_data.size()) {
                    close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            // A zero read, or a failure other than EINTR, marks that stream closed.
            ssize_t r = read(fds[i].fd, buf, sizeof buf);
            if (r > 0) {
                (fds[i].fd == out_pipe[0] ? result.out : result.err).append(buf, static_cast<size_t>(r));
            } else if (r == 0 || errno != EINTR) {
                (fds[i].fd == out_pipe[0] ? out_open : err_open) = false;
            }
        }
    }
    if (in_fd >= 0) close(in_fd);
    close(out_pipe[0]);
    close(err_pipe[0]);

    int status = 0;
    // The child is reaped even after a time-out kill; the wait is retried when a signal interrupts
    // it.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // exit_code stays -1 when a signal ended the child.
    if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.term_signal = WTERMSIG(status);
    }
    return result;
}

RunResult run_shell(const std::string &command, const RunOptions &options) {
    return run({"/bin/sh", "-c", command}, options);
}

std::string find_on_path(const std::string &name) {
    const char *path = getenv("PATH");
    // With PATH unset, a fixed default list of directories is searched.
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // The <= test lets the element after the last ':' be tried. For "a:", "a" is tried first, then
    // "" as ".".
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        // An empty PATH element stands for the current directory.
        if (dir.empty()) dir = ".";
        std::string candidate = dir + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

std::string bin_path(const std::string &name) { return std::string(HOSTID_BIN_DIR) + "/" + name; }

bool is_root() { return geteuid() == 0; }

}  // namespace testsupport
