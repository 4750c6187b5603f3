// Test program started through the launcher: reports what it received
// (arguments, open descriptors, standard input, working directory, process
// group) into a report file named by its second argument, because its own
// standard streams are what is being examined.
//
//   ext_program_probe args REPORT ARG...  one argument per line
//   ext_program_probe fds REPORT          "N TARGET" per open descriptor
//   ext_program_probe stdin REPORT        standard input, copied
//   ext_program_probe pwd REPORT          working directory
//   ext_program_probe group REPORT        "leader" or "member"
//   ext_program_probe emit REPORT         "out" on stdout, "err" on stderr
#include <dirent.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Lists this process's open descriptors with what they refer to.
std::string list_descriptors() {
    std::string out;
    DIR *dir = opendir("/proc/self/fd");
    if (!dir) return "opendir failed\n";
    const int own = dirfd(dir);
    while (dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.' || std::atoi(e->d_name) == own) continue;
        char target[PATH_MAX] = {0};
        std::string link = std::string("/proc/self/fd/") + e->d_name;
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n < 0) n = 0;
        target[n] = '\0';
        out += std::string(e->d_name) + " " + target + "\n";
    }
    closedir(dir);
    return out;
}

// Reads all of standard input.
std::string read_stdin() {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(STDIN_FILENO, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
}

// Builds the report for `mode`.
std::string report_for(const std::string &mode, int argc, char **argv) {
    if (mode == "args") {
        std::string out;
        for (int i = 3; i < argc; ++i) out += std::string(argv[i]) + "\n";
        return out;
    }
    if (mode == "fds") return list_descriptors();
    if (mode == "stdin") return read_stdin();
    if (mode == "pwd") {
        char cwd[PATH_MAX];
        return getcwd(cwd, sizeof cwd) ? std::string(cwd) + "\n" : "getcwd failed\n";
    }
    if (mode == "group") return getpgid(0) == getpid() ? "leader\n" : "member\n";
    if (mode == "emit") {
        std::fputs("out", stdout);
        std::fflush(stdout);
        std::fputs("err", stderr);
        return "emitted\n";
    }
    return "unknown mode\n";
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) return 2;
    const std::string report = report_for(argv[1], argc, argv);
    FILE *f = std::fopen(argv[2], "w");
    if (!f) return 3;
    std::fwrite(report.data(), 1, report.size(), f);
    std::fclose(f);
    return 0;
}
