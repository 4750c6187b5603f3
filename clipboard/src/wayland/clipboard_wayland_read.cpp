// Reading the text another client offers: the current offer of the
// selection is asked to write it into a pipe, which is read to its end.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "clipboard_wayland_context.h"

namespace {

constexpr size_t kReadStep = 65536;

// Closes a descriptor when it goes out of scope.
struct fd_owner {
    int fd = -1;
    ~fd_owner() {
        if (fd >= 0) close(fd);
    }
};

// Asks the selection's current offer for its text into a new pipe; the read
// end, or -1 when there is no offer with a text type.
int request_text(wayland_clipboard_c *cb, clipboard_mode mode) {
    if (pthread_mutex_lock(&cb->mu) != 0) return -1;
    int read_end = -1;
    const wayland_offer_c *offer = cb->selections[mode].offer;
    const char *mime_type = offer ? wayland_text_mime(offer->mime_types) : nullptr;
    int fds[2];
    if (mime_type && pipe2(fds, O_CLOEXEC) == 0) {
        wl_argument args[2];
        args[0].s = mime_type;
        args[1].h = fds[1];
        // libwayland keeps a duplicate of the descriptor until it is sent.
        wayland_request(cb->wl, offer->proxy, OFFER_RECEIVE, nullptr, args);
        cb->wl->display_flush(cb->display);
        close(fds[1]);
        read_end = fds[0];
    }
    pthread_mutex_unlock(&cb->mu);
    return read_end;
}

// Reads `fd` to its end into a buffer from the context's allocator; null
// when the writer stalls for action_timeout milliseconds, the text would
// not fit an int, or memory runs out.
unsigned char *read_to_end(wayland_clipboard_c *cb, int fd, size_t *collected) {
    unsigned char *buffer = nullptr;
    size_t capacity = 0;
    *collected = 0;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, cb->action_timeout);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        const size_t needed = *collected + kReadStep + 1;
        if (needed > static_cast<size_t>(INT_MAX)) break;
        if (capacity < needed) {
            // Doubling keeps the copies of a growing text linear in its size.
            size_t grown_size = capacity * 2 > needed ? capacity * 2 : needed;
            if (grown_size > static_cast<size_t>(INT_MAX)) grown_size = INT_MAX;
            void *grown = cb->realloc(buffer, grown_size);
            if (!grown) break;
            buffer = static_cast<unsigned char *>(grown);
            capacity = grown_size;
        }
        const ssize_t n = read(fd, buffer + *collected, kReadStep);
        if (n == 0) return buffer;  // the writer closed its end: the text is whole
        if (n > 0) {
            *collected += static_cast<size_t>(n);
        } else if (errno != EINTR && errno != EAGAIN) {
            break;
        }
    }
    if (buffer) cb->free(buffer);
    return nullptr;
}

}  // namespace

const char *wayland_text_mime(unsigned mime_types) {
    if (mime_types & MIME_TEXT_UTF8) return "text/plain;charset=utf-8";
    if (mime_types & MIME_UTF8_STRING) return "UTF8_STRING";
    if (mime_types & MIME_TEXT_PLAIN) return "text/plain";
    return nullptr;
}

char *wayland_read_offer(wayland_clipboard_c *cb, clipboard_mode mode, int *length) {
    fd_owner pipe_end;
    pipe_end.fd = request_text(cb, mode);
    if (pipe_end.fd < 0) return nullptr;
    size_t collected = 0;
    unsigned char *text = read_to_end(cb, pipe_end.fd, &collected);
    if (!text) return nullptr;
    text[collected] = 0;  // read_to_end keeps a byte spare
    if (length) *length = static_cast<int>(collected);
    return reinterpret_cast<char *>(text);
}
