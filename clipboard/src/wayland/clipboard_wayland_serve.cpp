// Serving the context's text to requestors: each request brings the write
// end of the requestor's pipe, and a thread of its own writes the whole
// text into it. A requestor that stops reading for action_timeout
// milliseconds is dropped, and so is every transfer when the context ends.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "clipboard_wayland_context.h"

namespace {

// Transfers running at once; a request beyond that is refused, so that a
// client asking in a loop cannot make the context start threads without end.
constexpr size_t kMaxWriters = 16;
// Bytes written per call: small enough to notice a stop between writes.
constexpr size_t kWriteStep = 65536;

// Writes `length` bytes into the non-blocking `fd`; gives up when the reader
// closes its end, makes no progress for `timeout_ms`, or `stop_fd` turns
// readable. A reader that went away gives EPIPE: the thread runs with
// SIGPIPE blocked.
void write_all(int fd, const unsigned char *bytes, size_t length, int stop_fd, int timeout_ms) {
    size_t written = 0;
    while (written < length) {
        pollfd fds[2] = {{fd, POLLOUT, 0}, {stop_fd, POLLIN, 0}};
        const int ready = poll(fds, 2, timeout_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || fds[1].revents) return;  // stalled, or the context is ending
        if (fds[0].revents & (POLLERR | POLLNVAL)) return;
        const size_t step = length - written < kWriteStep ? length - written : kWriteStep;
        const ssize_t n = write(fd, bytes + written, step);
        if (n > 0) {
            written += static_cast<size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return;
        }
    }
}

void *writer_main(void *arg) {
    auto *w = static_cast<wayland_writer_c *>(arg);
    wayland_clipboard_c *cb = w->cb;
    const int flags = fcntl(w->fd, F_GETFL);
    if (flags >= 0 && fcntl(w->fd, F_SETFL, flags | O_NONBLOCK) == 0) {
        write_all(w->fd, w->text->bytes(), w->text->length, cb->stop_fd, cb->action_timeout);
    }
    close(w->fd);  // end of file tells the requestor the text is whole
    pthread_mutex_lock(&cb->mu);
    wayland_release_text(cb, w->text);
    w->text = nullptr;
    w->done = true;
    pthread_mutex_unlock(&cb->mu);
    return nullptr;
}

}  // namespace

void wayland_serve(wayland_clipboard_c *cb, wayland_text_c *text, int fd) {
    wayland_reap_writers(cb);
    if (cb->stopping || cb->writer_count >= kMaxWriters) {
        close(fd);
        return;
    }
    auto *w = static_cast<wayland_writer_c *>(cb->calloc(1, sizeof(wayland_writer_c)));
    if (!w) {
        close(fd);
        return;
    }
    w->cb = cb;
    w->text = text;
    w->fd = fd;
    ++text->holders;
    if (!wayland_start_thread(&w->thread, writer_main, w)) {
        --text->holders;
        cb->free(w);
        close(fd);
        return;
    }
    w->next = cb->writers;
    cb->writers = w;
    ++cb->writer_count;
}

void wayland_reap_writers(wayland_clipboard_c *cb) {
    for (wayland_writer_c **link = &cb->writers; *link;) {
        wayland_writer_c *w = *link;
        if (!w->done) {
            link = &w->next;
            continue;
        }
        *link = w->next;
        pthread_join(w->thread, nullptr);  // it has let go of mu and is returning
        cb->free(w);
        --cb->writer_count;
    }
}

void wayland_stop_writers(wayland_clipboard_c *cb) {
    const uint64_t one = 1;
    if (write(cb->stop_fd, &one, sizeof one) < 0) {
        // An eventfd write fails only on overflow, when it is readable anyway.
    }
    pthread_mutex_lock(&cb->mu);
    wayland_writer_c *writers = cb->writers;
    cb->writers = nullptr;
    cb->writer_count = 0;
    pthread_mutex_unlock(&cb->mu);
    while (writers) {
        wayland_writer_c *w = writers;
        writers = w->next;
        pthread_join(w->thread, nullptr);
        cb->free(w);
    }
}
