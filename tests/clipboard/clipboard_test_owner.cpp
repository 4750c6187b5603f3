// Owns CLIPBOARD with a patterned text of the size given as argument (see
// cliptest::fill_patterned) until SIGTERM, so that a test can watch the
// memory of an owning process of its own. The caller's buffer is released
// once the context holds its copy.
#include <signal.h>
#include <sys/prctl.h>

#include <cstdio>
#include <cstdlib>

#include "clipboard.h"
#include "x11_peers.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s SIZE\n", argv[0]);
        return 2;
    }
    const long size = strtol(argv[1], nullptr, 10);
    if (size <= 0 || size > (1L << 30)) return 2;
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    // A test killed by its time-out takes this owner with it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);

    clipboard_c *cb = clipboard_new(nullptr);
    if (!cb) return 1;
    char *text = static_cast<char *>(malloc(static_cast<size_t>(size)));
    if (!text) return 1;
    cliptest::fill_patterned(text, static_cast<size_t>(size));
    const bool set = clipboard_set_text_ex(cb, text, static_cast<int>(size), LCB_CLIPBOARD);
    free(text);
    if (set) {
        int sig = 0;
        sigwait(&stop, &sig);
    }
    clipboard_free(cb);
    return set ? 0 : 1;
}
