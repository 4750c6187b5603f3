// Launcher for external programs.
//
// The tool forks while clipboard event threads are running, so everything
// that may allocate or lock (splitting the command, building the argument
// array, opening files) happens in the parent before fork. Between fork and
// exec the child makes only async-signal-safe calls: setpgid, sigprocmask,
// dup2, close / close_range, chdir, execvp and _exit.
#include "ext_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ext_program_internal.h"
#include "hostid_result.h"

namespace {

// Entries the argument array starts with and grows by.
constexpr int kArgsChunk = 100;
// Exit status of a child that could not run its program.
constexpr int kChildFailedStatus = 255;
// Highest descriptor the fallback loop closes when the soft limit is unlimited.
constexpr int kFallbackCloseLimit = 1 << 20;

// Owns a descriptor; closes it on destruction.
class unique_fd {
  public:
    unique_fd() = default;
    explicit unique_fd(int fd) : fd_(fd) {}
    ~unique_fd() { reset(); }
    unique_fd(unique_fd &&other) noexcept : fd_(other.release()) {}
    unique_fd &operator=(unique_fd &&other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    unique_fd(const unique_fd &) = delete;
    unique_fd &operator=(const unique_fd &) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

// Releases malloc'ed memory.
struct free_deleter {
    void operator()(void *p) const { std::free(p); }
};
using malloc_text = std::unique_ptr<char, free_deleter>;
using malloc_args = std::unique_ptr<char *[], free_deleter>;

// Everything the child needs, prepared by the parent.
struct child_plan {
    int stdin_fd = -1;
    int stdout_fd = -1;
    int stderr_fd = -1;
    bool new_group = false;
    const char *workdir = nullptr;
    char *const *argv = nullptr;
    int fallback_close_limit = 0;
};

// Moves `fd` above the standard descriptors, so that dup2 onto 0..2 in the
// child always makes a fresh descriptor without close-on-exec.
unique_fd above_standard_streams(unique_fd fd) {
    if (!fd.valid() || fd.get() > STDERR_FILENO) return fd;
    return unique_fd(fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
}

// Opens "/dev/null" for reading and writing, close-on-exec.
unique_fd open_dev_null() {
    return above_standard_streams(unique_fd(open("/dev/null", O_RDWR | O_CLOEXEC)));
}

// Replaces the file named by *path_var with a new one for the child's output.
unique_fd open_output_file(char *const *path_var) {
    if (*path_var == nullptr) return unique_fd();
    if (std::remove(*path_var) != 0 && errno != ENOENT) return unique_fd();
    return above_standard_streams(unique_fd(open(*path_var, O_RDWR | O_CREAT | O_CLOEXEC, 0644)));
}

// Stores `word` at `index`, growing the array first when it is full.
bool store_argument(malloc_args &args, int &capacity, int index, char *word) {
    if (index + 1 >= capacity) {
        char **grown = realloc_execvp_args(args.get(), &capacity, kArgsChunk);
        if (grown == nullptr) return false;
        (void)args.release();
        args.reset(grown);
    }
    args[index] = word;
    return true;
}

// Turns the separators of the quoting rule into tabs: a double quote
// toggles quoting, a space outside quotes separates.
void mark_separators(char *text) {
    bool quoted = false;
    for (char *c = text; *c != '\0'; ++c) {
        if (*c == '"') {
            *c = '\t';
            quoted = !quoted;
        } else if (*c == ' ' && !quoted) {
            *c = '\t';
        }
    }
}

// Splits `text` in place into the argument array (null-terminated).
bool split_command(char *text, malloc_args &args, int &capacity) {
    mark_separators(text);
    char *save = nullptr;
    int count = 0;
    for (char *word = strtok_r(text, "\t\n\r", &save); word != nullptr; word = strtok_r(nullptr, "\t\n\r", &save)) {
        if (!store_argument(args, capacity, count, word)) return false;
        ++count;
    }
    return true;
}

// Soft limit on open files, the bound of the descriptor-closing fallback.
int fallback_close_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > INT_MAX)
        return kFallbackCloseLimit;
    return static_cast<int>(limit.rlim_cur);
}

// Closes every descriptor from 3 up (child side; async-signal-safe).
void close_inherited_descriptors(int fallback_limit) {
    if (close_range(STDERR_FILENO + 1, ~0U, 0) == 0 || errno != ENOSYS) return;
    for (int fd = STDERR_FILENO + 1; fd < fallback_limit; ++fd) close(fd);
}

// Child side: sets up the process and runs the program; never returns.
[[noreturn]] void run_child(const child_plan &plan) {
    if (plan.new_group) setpgid(0, 0);
    // The program starts with no signal blocked, whatever the caller held
    // (the tool holds SIGTERM and SIGCHLD while a dialog runs), so that it
    // can be ended.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (dup2(plan.stdin_fd, STDIN_FILENO) < 0 || dup2(plan.stdout_fd, STDOUT_FILENO) < 0 ||
        dup2(plan.stderr_fd, STDERR_FILENO) < 0)
        _exit(kChildFailedStatus);
    close_inherited_descriptors(plan.fallback_close_limit);
    if (plan.workdir != nullptr && chdir(plan.workdir) != 0) _exit(kChildFailedStatus);
    if (plan.argv[0] != nullptr) execvp(plan.argv[0], plan.argv);
    _exit(kChildFailedStatus);
}

// The descriptors the child's standard streams come from.
struct stream_sources {
    unique_fd dev_null;
    unique_fd pipe_read;
    unique_fd out_file;
    unique_fd err_file;
    int stdin_fd = -1;
    int stdout_fd = -1;
    int stderr_fd = -1;
};

// Creates the pipe into prog->pipe_fds, both ends close-on-exec.
bool create_pipe(ext_program *prog, stream_sources &s) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    unique_fd read_end = above_standard_streams(unique_fd(fds[0]));
    unique_fd write_end = above_standard_streams(unique_fd(fds[1]));
    if (!read_end.valid() || !write_end.valid()) return false;
    prog->pipe_fds[0] = read_end.get();
    prog->pipe_fds[1] = write_end.release();
    s.pipe_read = std::move(read_end);
    return true;
}

// Opens the files and the pipe that become the child's standard streams.
bool prepare_streams(ext_program *prog, stream_sources &s) {
    const bool need_dev_null = !(prog->use_pipe && prog->stdout_path && prog->stderr_path);
    if (need_dev_null && !(s.dev_null = open_dev_null()).valid()) return false;
    if (prog->stdout_path && !(s.out_file = open_output_file(prog->stdout_path)).valid()) return false;
    if (prog->stderr_path && prog->stderr_path != prog->stdout_path &&
        !(s.err_file = open_output_file(prog->stderr_path)).valid())
        return false;
    if (prog->use_pipe && !create_pipe(prog, s)) return false;

    s.stdin_fd = prog->use_pipe ? s.pipe_read.get() : s.dev_null.get();
    s.stdout_fd = prog->stdout_path ? s.out_file.get() : s.dev_null.get();
    if (prog->stderr_path == nullptr)
        s.stderr_fd = s.dev_null.get();
    else if (prog->stderr_path == prog->stdout_path)
        s.stderr_fd = s.out_file.get();
    else
        s.stderr_fd = s.err_file.get();
    return true;
}

// Closes the caller's end of a pipe whose child was never created.
void drop_pipe(ext_program *prog) {
    if (!prog->use_pipe) return;
    if (prog->pipe_fds[1] >= 0) close(prog->pipe_fds[1]);
    prog->pipe_fds[0] = -1;
    prog->pipe_fds[1] = -1;
}

}  // namespace

extern "C" int ext_program_split(char *text, char ***args, int *capacity) {
    if (text == nullptr || args == nullptr || capacity == nullptr) return 0;
    malloc_args owned(*args);
    *args = nullptr;
    const bool ok = split_command(text, owned, *capacity);
    *args = owned.release();
    return ok ? 1 : 0;
}

extern "C" char **realloc_execvp_args(char **args, int *capacity, int count) {
    if (capacity == nullptr || count < 0 || *capacity < 0 || (args == nullptr && *capacity != 0)) return nullptr;
    if (*capacity > INT_MAX - count) return nullptr;
    const size_t old_entries = static_cast<size_t>(*capacity);
    const size_t new_entries = old_entries + static_cast<size_t>(count);
    auto *grown = static_cast<char **>(std::realloc(args, (new_entries == 0 ? 1 : new_entries) * sizeof(char *)));
    if (grown == nullptr) return nullptr;
    for (size_t i = old_entries; i < new_entries; ++i) grown[i] = nullptr;
    *capacity = static_cast<int>(new_entries);
    return grown;
}

extern "C" int ext_program_exe(ext_program *prog, int *status) {
    int ignored = 0;
    int &result = status ? *status : ignored;
    result = 0;
    if (prog == nullptr) return 0;

    int capacity = 0;
    malloc_args args(realloc_execvp_args(nullptr, &capacity, kArgsChunk));
    malloc_text words(strdup(prog->command ? prog->command : ""));
    if (!args || !words || !split_command(words.get(), args, capacity)) {
        result = EXT_PROGRAM_NO_MEMORY;
        return 0;
    }

    // Values left from an earlier launch of the record are not ours to close.
    if (prog->use_pipe) prog->pipe_fds[0] = prog->pipe_fds[1] = -1;
    stream_sources streams;
    if (!prepare_streams(prog, streams)) {
        drop_pipe(prog);
        result = EXT_PROGRAM_IO_FAILED;
        return 0;
    }

    child_plan plan;
    plan.stdin_fd = streams.stdin_fd;
    plan.stdout_fd = streams.stdout_fd;
    plan.stderr_fd = streams.stderr_fd;
    plan.new_group = prog->new_group != 0;
    plan.workdir = prog->workdir;
    plan.argv = args.get();
    plan.fallback_close_limit = fallback_close_limit();

    const pid_t pid = fork();
    if (pid == 0) run_child(plan);
    if (pid < 0) {
        drop_pipe(prog);
        result = EXT_PROGRAM_FORK_FAILED;
        return 0;
    }
    // Set on both sides, so the group exists as soon as fork returns here;
    // it fails harmlessly once the child has done it and run its program.
    if (plan.new_group) setpgid(pid, pid);
    // The child holds its own copies now; the parent keeps only the pipe's
    // write end (the stream sources close as they go out of scope).
    if (prog->use_pipe) prog->pipe_fds[0] = -1;
    prog->pid = pid;
    return pid;
}

extern "C" int ext_program_wait(ext_program *prog, int flags) {
    // waitpid with a pid of 0 or less would wait for some other child.
    if (prog == nullptr || prog->pid <= 0) return -1;
    int wstatus = 0;
    pid_t got;
    do {
        got = waitpid(prog->pid, &wstatus, flags);
    } while (got < 0 && errno == EINTR);
    if (flags != 0 || got != prog->pid || !WIFEXITED(wstatus)) return -1;
    return WEXITSTATUS(wstatus);
}
