// Cost of starting a program through the launcher (fork, close_range, exec,
// wait) next to a plain posix_spawn of the same program, with the soft
// limit on open files raised towards 1048576 (as far as the hard limit and
// the process's privileges allow; neither launcher depends on it). A third
// case closes descriptors 3 to 1048575 one call at a time after fork, the
// cost that a loop up to a soft limit of 1048576 would add to every launch
// and that close_range saves.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "ext_program.h"

extern char **environ;

namespace {

constexpr rlim_t kWantedOpenFiles = 1048576;
char kProgram[] = "/bin/true";

// Raises the soft limit on open files (and the hard one, where allowed).
rlim_t raise_open_file_limit() {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    rlimit wanted{kWantedOpenFiles, kWantedOpenFiles > limit.rlim_max ? kWantedOpenFiles : limit.rlim_max};
    if (setrlimit(RLIMIT_NOFILE, &wanted) != 0) {
        wanted = {limit.rlim_max, limit.rlim_max};
        setrlimit(RLIMIT_NOFILE, &wanted);
    }
    getrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur;
}

void BM_ext_program_exe_and_wait(benchmark::State &state) {
    for (auto _ : state) {
        ext_program prog{};
        prog.command = kProgram;
        int status = 0;
        if (ext_program_exe(&prog, &status) == 0 || ext_program_wait(&prog, 0) != 0) state.SkipWithError("launch failed");
    }
}
BENCHMARK(BM_ext_program_exe_and_wait)->UseRealTime();

void BM_posix_spawn_and_waitpid(benchmark::State &state) {
    char *argv[] = {kProgram, nullptr};
    for (auto _ : state) {
        pid_t pid = 0;
        int wstatus = 0;
        if (posix_spawn(&pid, kProgram, nullptr, nullptr, argv, environ) != 0 || waitpid(pid, &wstatus, 0) != pid)
            state.SkipWithError("spawn failed");
    }
}
BENCHMARK(BM_posix_spawn_and_waitpid)->UseRealTime();

void BM_fork_close_each_descriptor_exec(benchmark::State &state) {
    const int top = static_cast<int>(kWantedOpenFiles) - 1;
    char *argv[] = {kProgram, nullptr};
    for (auto _ : state) {
        const pid_t pid = fork();
        if (pid == 0) {
            for (int fd = top; fd > 2; --fd) close(fd);
            execv(kProgram, argv);
            _exit(255);
        }
        int wstatus = 0;
        waitpid(pid, &wstatus, 0);
    }
}
BENCHMARK(BM_fork_close_each_descriptor_exec)->UseRealTime()->Iterations(5);

// Console output, plus the real time per iteration of every run by name.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto &run : runs)
            if (run.run_type == Run::RT_Iteration) seconds_[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    double time_of(const std::string &name) const {
        auto it = seconds_.find(name);
        return it == seconds_.end() ? 0 : it->second;
    }

  private:
    std::map<std::string, double> seconds_;
};

}  // namespace

int main(int argc, char **argv) {
    const rlim_t soft = raise_open_file_limit();
    std::printf("RLIMIT_NOFILE soft limit: %llu\n", static_cast<unsigned long long>(soft));
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double launcher = reporter.time_of("BM_ext_program_exe_and_wait");
    const double spawn = reporter.time_of("BM_posix_spawn_and_waitpid");
    const double loop = reporter.time_of("BM_fork_close_each_descriptor_exec");
    if (launcher > 0 && spawn > 0)
        std::printf("ratio ext_program_exe+wait / posix_spawn+waitpid: %.2f\n", launcher / spawn);
    if (loop > 0 && launcher > 0)
        std::printf("ratio close-each-descriptor loop / ext_program_exe+wait: %.1f\n", loop / launcher);
    benchmark::Shutdown();
    return 0;
}
