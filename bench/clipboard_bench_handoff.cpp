// Times clipboard_free of a context that owns CLIPBOARD with a text, the
// step that hands the text to a clipboard manager when one runs:
// `clipboard_bench_handoff TEXT RUNS` prints the mean and the largest time
// in milliseconds, and how many runs left the text pasteable afterwards
// (read back through a second context).
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "clipboard.h"

namespace {

double now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Whether CLIPBOARD gives `text` after our owner is gone.
bool pasteable(const char *text) {
    clipboard_c *reader = clipboard_new(nullptr);
    if (!reader) return false;
    char *got = clipboard_text(reader);
    const bool same = got && std::strcmp(got, text) == 0;
    std::free(got);
    clipboard_free(reader);
    return same;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s TEXT RUNS\n", argv[0]);
        return 2;
    }
    const int runs = std::atoi(argv[2]);
    double total = 0, worst = 0;
    int kept = 0;
    for (int i = 0; i < runs; ++i) {
        clipboard_c *cb = clipboard_new(nullptr);
        if (!cb || !clipboard_set_text(cb, argv[1])) {
            std::fputs("clipboard_bench_handoff: no X display\n", stderr);
            clipboard_free(cb);
            return 1;
        }
        // The owner is in place once a read through the context answers.
        std::free(clipboard_text(cb));
        const double start = now_ms();
        clipboard_free(cb);
        const double took = now_ms() - start;
        total += took;
        if (took > worst) worst = took;
        kept += pasteable(argv[1]) ? 1 : 0;
    }
    std::printf("%.3f %.3f %d\n", runs ? total / runs : 0.0, worst, kept);
    return 0;
}
