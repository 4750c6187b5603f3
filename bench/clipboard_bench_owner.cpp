// Owns CLIPBOARD with the text given as argument until SIGTERM or SIGINT,
// as the owner whose paste latency bench_clipboard_paste.sh measures.
#include <signal.h>

#include <cstdio>

#include "clipboard.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s TEXT\n", argv[0]);
        return 2;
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
    if (clipboard_set_text(cb, argv[1])) {
        int sig = 0;
        sigwait(&stop, &sig);
    } else {
        status = 1;
    }
    clipboard_free(cb);
    return status;
}
