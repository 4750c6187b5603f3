// Owns CLIPBOARD with a text until SIGTERM or SIGINT, as the owner whose
// paste latency the clipboard benchmarks measure. The text is the argument,
// or standard input when the argument is "-" (large texts do not fit an
// argument).
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "clipboard.h"

// Everything on standard input; false on a read error.
static bool read_stdin(std::string *out) {
    char buf[1 << 16];
    for (;;) {
        ssize_t r = read(0, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (r == 0) return true;
        out->append(buf, static_cast<size_t>(r));
    }
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s TEXT|-\n", argv[0]);
        return 2;
    }
    std::string text;
    if (strcmp(argv[1], "-") == 0) {
        if (!read_stdin(&text)) return 1;
    } else {
        text = argv[1];
    }
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigprocmask(SIG_BLOCK, &stop, nullptr);

    clipboard_c *cb = clipboard_new(nullptr);
    if (!cb) {
        fputs("clipboard_bench_owner: no X display\n", stderr);
        return 1;
    }
    int status = 0;
    if (!text.empty() && clipboard_set_text_ex(cb, text.data(), static_cast<int>(text.size()), LCB_CLIPBOARD)) {
        int sig = 0;
        sigwait(&stop, &sig);
    } else {
        status = 1;
    }
    clipboard_free(cb);
    return status;
}
