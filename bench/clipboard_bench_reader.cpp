// Reads the CLIPBOARD text once with clipboard_text_ex and writes it to
// standard output, as the reader that bench_clipboard_large.sh measures
// against `xclip -o`.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "clipboard.h"

int main() {
    clipboard_opts opts{};
    opts.x11.action_timeout = 5000;
    clipboard_c *cb = clipboard_new(&opts);
    if (!cb) {
        fputs("clipboard_bench_reader: no X display\n", stderr);
        return 1;
    }
    int length = 0;
    char *text = clipboard_text_ex(cb, &length, LCB_CLIPBOARD);
    int status = text ? 0 : 1;
    for (ssize_t done = 0; text && done < length;) {
        ssize_t w = write(1, text + done, static_cast<size_t>(length - done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            status = 1;
            break;
        }
        done += w;
    }
    free(text);
    clipboard_free(cb);
    return status;
}
