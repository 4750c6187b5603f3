// Wayland back end of the clipboard: each context has its own connection to
// the compositor, a data device on the first seat through the data-control
// protocol, and an event thread that dispatches the compositor's events
// (requests for the text, selections changing hands) while the caller's
// thread goes on. It is tried first and steps aside, silently and quickly,
// when no compositor is named or the compositor offers no data-control
// manager (GNOME's mutter), so the X11 back end takes over.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client-protocol.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "clipboard_backend.h"
#include "clipboard_lock.h"
#include "clipboard_wayland_context.h"

namespace {

constexpr int32_t kDefaultTimeoutMs = 1500;

// Milliseconds on the monotonic clock, the clock of every deadline here.
long long monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Wakes the event thread, so it sees `stopping`.
void wake(int fd) {
    const uint64_t one = 1;
    if (write(fd, &one, sizeof one) < 0) {
        // Fails only when the counter is full, and then the thread wakes anyway.
    }
}

// Sends the requests a caller queued now; what the socket cannot take yet
// the woken event thread sends when it can.
void send_requests(wayland_clipboard_c *cb) {
    cb->wl->display_flush(cb->display);
    wake(cb->wake_fd);
}

// ---------------------------------------------------------------------------
// Round trips while the context is built (no other thread yet)

// The compositor has handled everything sent before the sync request.
void on_sync_done(void *data, wl_callback *, uint32_t) { *static_cast<bool *>(data) = true; }
const wl_callback_listener g_sync_listener = {on_sync_done};

// Reads and dispatches events until `*done` or `deadline_ms` passes; false
// on time-out or a broken connection. A compositor that does not answer
// cannot hold the caller longer than the deadline.
bool pump_until(wayland_clipboard_c *cb, const bool *done, long long deadline_ms) {
    const wayland_lib_c *wl = cb->wl;
    while (!*done) {
        while (wl->display_prepare_read(cb->display) != 0) {
            if (wl->display_dispatch_pending(cb->display) < 0) return false;
        }
        if (wl->display_flush(cb->display) < 0 && errno != EAGAIN) {
            wl->display_cancel_read(cb->display);
            return false;
        }
        const long long left = deadline_ms - monotonic_ms();
        pollfd p{wl->display_get_fd(cb->display), POLLIN, 0};
        const int ready = left > 0 ? poll(&p, 1, static_cast<int>(left)) : 0;
        if (ready <= 0) {
            wl->display_cancel_read(cb->display);
            if (ready < 0 && errno == EINTR) continue;
            return false;
        }
        if (wl->display_read_events(cb->display) < 0) return false;
        if (wl->display_dispatch_pending(cb->display) < 0) return false;
    }
    return true;
}

// Waits until the compositor has handled every request sent so far and its
// answers have been dispatched.
bool roundtrip(wayland_clipboard_c *cb) {
    bool done = false;
    wl_argument args[1] = {object_arg(nullptr)};
    wl_proxy *callback =
        wayland_request(cb->wl, display_proxy(cb->display), WL_DISPLAY_SYNC, &wl_callback_interface, args);
    if (!callback) return false;
    auto *listener = const_cast<wl_callback_listener *>(&g_sync_listener);
    cb->wl->proxy_add_listener(callback, reinterpret_cast<void (**)(void)>(listener), &done);
    const bool ok = pump_until(cb, &done, monotonic_ms() + cb->action_timeout);
    cb->wl->proxy_destroy(callback);
    return ok;
}

// ---------------------------------------------------------------------------
// Event thread

// Dispatches what has been read (mu held); false when the connection broke.
bool dispatch_locked(wayland_clipboard_c *cb) {
    if (cb->wl->display_dispatch_pending(cb->display) < 0) return false;
    wayland_reap_writers(cb);
    return true;
}

// One pass: dispatch, flush, wait for the compositor or a wake-up, read.
// Returns 1 to go on, 0 when the context is ending, -1 when the connection broke.
int event_pass(wayland_clipboard_c *cb) {
    const wayland_lib_c *wl = cb->wl;
    {
        MutexLock lock(&cb->mu);
        if (cb->stopping) return 0;
        while (wl->display_prepare_read(cb->display) != 0) {
            if (!dispatch_locked(cb)) return -1;
        }
    }
    const bool backlog = wl->display_flush(cb->display) < 0;
    if (backlog && errno != EAGAIN) {
        wl->display_cancel_read(cb->display);
        return -1;
    }
    pollfd fds[2] = {{wl->display_get_fd(cb->display), static_cast<short>(POLLIN | (backlog ? POLLOUT : 0)), 0},
                     {cb->wake_fd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) {
        wl->display_cancel_read(cb->display);
        return -1;
    }
    if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
        if (wl->display_read_events(cb->display) < 0) return -1;
    } else {
        wl->display_cancel_read(cb->display);
    }
    if (fds[1].revents & POLLIN) {
        uint64_t count;
        if (read(cb->wake_fd, &count, sizeof count) < 0) {
            // Drained by an earlier pass; nothing to do.
        }
    }
    MutexLock lock(&cb->mu);
    return dispatch_locked(cb) ? 1 : -1;
}

// The event thread: dispatches the compositor's events until the context
// ends or the connection breaks.
void *wayland_event_loop(void *arg) {
    auto *cb = static_cast<wayland_clipboard_c *>(arg);
    int state = 1;
    while (state > 0) state = event_pass(cb);
    if (state < 0) {
        fputs("wayland_event_loop: [Warn] the connection to the compositor broke\n", stderr);
        MutexLock lock(&cb->mu);
        cb->connection_lost = true;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Creation and release

// The compositor to connect to: the option, else WAYLAND_DISPLAY; null when
// neither names one, or when a relative name has no XDG_RUNTIME_DIR to be
// found in (libwayland would print a complaint).
const char *compositor_name(const clipboard_opts &opts) {
    const char *name = opts.wayland.display_name;
    if (!name || !*name) name = getenv("WAYLAND_DISPLAY");
    if (!name || !*name) return nullptr;
    if (name[0] != '/') {
        const char *runtime_dir = getenv("XDG_RUNTIME_DIR");
        if (!runtime_dir || !*runtime_dir) return nullptr;
    }
    return name;
}

// Builds everything a context holds after its allocation; false at the
// first step that fails, with the context recording what exists.
bool build_context(wayland_clipboard_c *cb, const char *name) {
    cb->mu_initted = pthread_mutex_init(&cb->mu, nullptr) == 0;
    if (!cb->mu_initted) return false;
    cb->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    cb->stop_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (cb->wake_fd < 0 || cb->stop_fd < 0) return false;

    cb->display = cb->wl->display_connect(name);
    if (!cb->display) return false;
    // The globals, then the device, then its first selection events: a read
    // right after creation sees the selection the compositor holds now.
    if (!wayland_listen_registry(cb) || !roundtrip(cb)) return false;
    if (!wayland_bind_device(cb) || !roundtrip(cb)) return false;
    cb->event_loop_initted = wayland_start_thread(&cb->event_loop, wayland_event_loop, cb);
    return cb->event_loop_initted;
}

// Releases exactly the resources the context records, built fully or half-way.
void release_context(wayland_clipboard_c *cb) {
    if (cb->event_loop_initted) {
        {
            MutexLock lock(&cb->mu);
            cb->stopping = true;
        }
        wake(cb->wake_fd);
        pthread_join(cb->event_loop, nullptr);
    }
    if (cb->stop_fd >= 0) wayland_stop_writers(cb);
    if (cb->display) {
        // Disconnecting gives up the selections this context set.
        wayland_destroy_proxies(cb);
        cb->wl->display_disconnect(cb->display);
    }
    for (int fd : {cb->wake_fd, cb->stop_fd}) {
        if (fd >= 0) close(fd);
    }
    if (cb->mu_initted) pthread_mutex_destroy(&cb->mu);
    for (auto &sel : cb->selections) wayland_release_text(cb, sel.text);
    clipboard_free_fn release = cb->free;
    release(cb);
}

// A context on the compositor the options or WAYLAND_DISPLAY name, or null.
clipboard_c *wayland_create(const clipboard_opts &opts, const clipboard_hooks_c &hooks) {
    const char *name = compositor_name(opts);
    if (!name) return nullptr;
    const wayland_lib_c *wl = wayland_lib();
    if (!wl) return nullptr;
    auto *cb = static_cast<wayland_clipboard_c *>(hooks.calloc(1, sizeof(wayland_clipboard_c)));
    if (!cb) return nullptr;
    clipboard_adopt(cb, &g_wayland_backend, hooks);
    cb->wl = wl;
    cb->action_timeout = wayland_effective_timeout(opts.x11.action_timeout);
    cb->wake_fd = cb->stop_fd = -1;
    if (!build_context(cb, name)) {
        release_context(cb);
        return nullptr;
    }
    return cb;
}

// Ends the context: joins its threads, disconnects, frees it.
void wayland_destroy(clipboard_c *cb) { release_context(wayland_context(cb)); }

// ---------------------------------------------------------------------------
// Ownership and reading

// Whether the selection of `mode` can be set and read on this compositor.
bool mode_supported(const wayland_clipboard_c *cb, clipboard_mode mode) {
    return mode == LCB_CLIPBOARD || cb->primary;
}

// Asks the compositor to leave the selection empty.
void wayland_clear(clipboard_c *base, clipboard_mode mode) {
    wayland_clipboard_c *cb = wayland_context(base);
    MutexLock lock(&cb->mu);
    if (!lock.locked() || !mode_supported(cb, mode)) return;
    wayland_clear_selection(cb, mode);
    send_requests(cb);
}

// Whether the context's text is still the selection.
bool wayland_has_ownership(clipboard_c *base, clipboard_mode mode) {
    wayland_clipboard_c *cb = wayland_context(base);
    MutexLock lock(&cb->mu);
    return lock.locked() && cb->selections[mode].has_ownership;
}

// A new shared text holding a copy of `size` bytes of `src`, or null.
wayland_text_c *copy_text(wayland_clipboard_c *cb, const char *src, size_t size) {
    if (size > SIZE_MAX - sizeof(wayland_text_c) - 1) return nullptr;
    auto *text = static_cast<wayland_text_c *>(cb->malloc(sizeof(wayland_text_c) + size + 1));
    if (!text) return nullptr;
    text->holders = 1;
    text->length = size;
    memcpy(text->bytes(), src, size);
    text->bytes()[size] = 0;
    return text;
}

// Takes the selection with a copy of the text.
bool wayland_set_text(clipboard_c *base, const char *src, size_t size, clipboard_mode mode) {
    wayland_clipboard_c *cb = wayland_context(base);
    MutexLock lock(&cb->mu);
    if (!lock.locked() || !mode_supported(cb, mode)) return false;
    wayland_selection_c *sel = &cb->selections[mode];
    wayland_release_text(cb, sel->text);
    sel->text = copy_text(cb, src, size);
    if (!sel->text) return false;  // still the owner, without a text: requests are refused
    sel->has_ownership = true;
    // As on X11, a connection that broke does not fail the call.
    wayland_offer_text(cb, mode);
    send_requests(cb);
    return true;
}

// The context's own text, or the text of the selection's current owner.
char *wayland_text(clipboard_c *base, int *length, clipboard_mode mode) {
    wayland_clipboard_c *cb = wayland_context(base);
    {
        MutexLock lock(&cb->mu);
        if (!lock.locked() || !mode_supported(cb, mode)) return nullptr;
        const wayland_selection_c *sel = &cb->selections[mode];
        if (sel->has_ownership) {
            if (!sel->text) return nullptr;
            auto *copy = static_cast<char *>(cb->malloc(sel->text->length + 1));
            if (!copy) return nullptr;
            memcpy(copy, sel->text->bytes(), sel->text->length + 1);
            if (length) *length = static_cast<int>(sel->text->length);
            return copy;
        }
    }
    return wayland_read_offer(cb, mode, length);
}

}  // namespace

int32_t wayland_effective_timeout(int32_t requested) { return requested > 0 ? requested : kDefaultTimeoutMs; }

bool wayland_start_thread(pthread_t *thread, void *(*body)(void *), void *arg) {
    sigset_t blocked, previous;
    sigfillset(&blocked);
    static const int kFaults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};
    for (int fault : kFaults) sigdelset(&blocked, fault);
    pthread_sigmask(SIG_SETMASK, &blocked, &previous);
    const bool started = pthread_create(thread, nullptr, body, arg) == 0;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return started;
}

const clipboard_backend_c g_wayland_backend = {
    "wayland", wayland_create, wayland_destroy, wayland_clear, wayland_has_ownership, wayland_set_text, wayland_text,
};
