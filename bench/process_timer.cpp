// Starts two commands alternately, many times each, the same way (posix_spawn,
// no shell, output to /dev/null), and prints the median wall time of each and
// the ratio of the second to the first. Alternating keeps a change in the
// machine's load from favouring one command.
//
//   bench_process_timer RUNS -- COMMAND1... -- COMMAND2...
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char **environ;

namespace {

// Runs argv once with standard output and error on /dev/null; returns the
// wall time in microseconds, or a negative value when it could not start.
double time_one_run(const std::vector<char *> &argv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::micro>(end - start).count();
}

// The median of a sample (which it sorts).
double median(std::vector<double> &sample) {
    std::sort(sample.begin(), sample.end());
    const size_t n = sample.size();
    return n % 2 ? sample[n / 2] : (sample[n / 2 - 1] + sample[n / 2]) / 2;
}

// Joins argv for display.
std::string joined(const std::vector<char *> &argv) {
    std::string out;
    for (char *a : argv) {
        if (!a) break;
        if (!out.empty()) out += ' ';
        out += a;
    }
    return out;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 5 || std::strcmp(argv[2], "--") != 0) {
        std::fprintf(stderr, "usage: %s RUNS -- COMMAND1... -- COMMAND2...\n", argv[0]);
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    std::vector<char *> commands[2];
    int which = 0;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0 && which == 0) {
            which = 1;
            continue;
        }
        commands[which].push_back(argv[i]);
    }
    if (runs <= 0 || commands[0].empty() || commands[1].empty()) {
        std::fprintf(stderr, "%s: need a positive RUNS and two commands\n", argv[0]);
        return 2;
    }
    commands[0].push_back(nullptr);
    commands[1].push_back(nullptr);

    std::vector<double> times[2];
    const int warmup = std::min(runs, 10);
    for (int i = 0; i < warmup + runs; ++i) {
        for (int c = 0; c < 2; ++c) {
            const double us = time_one_run(commands[c]);
            if (us < 0) {
                std::fprintf(stderr, "%s: cannot start %s\n", argv[0], commands[c][0]);
                return 1;
            }
            if (i >= warmup) times[c].push_back(us);
        }
    }
    const double m0 = median(times[0]);
    const double m1 = median(times[1]);
    std::printf("%d runs each, alternating\n", runs);
    std::printf("median %8.0f us  %s\n", m0, joined(commands[0]).c_str());
    std::printf("median %8.0f us  %s\n", m1, joined(commands[1]).c_str());
    std::printf("ratio %.2fx\n", m1 / m0);
    return 0;
}
