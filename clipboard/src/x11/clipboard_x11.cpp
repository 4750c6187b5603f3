// X11 back end of the clipboard: each context has its own libxcb
// connection, an unmapped window that owns its selections and receives
// conversions, and an event thread that answers the server's selection
// events while the caller's thread goes on.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

#include "clipboard.h"
#include "clipboard_backend.h"
#include "clipboard_x11_connect.h"
#include "clipboard_x11_context.h"
#include "clipboard_x11_handoff.h"
#include "clipboard_x11_incr.h"
#include "clipboard_x11_internal.h"
#include "clipboard_x11_read.h"
#include "clipboard_x11_multiple.h"

// ---------------------------------------------------------------------------
// Constants

static const char *const g_std_atom_names[X_ATOM_END] = {
    "TARGETS", "MULTIPLE", "TIMESTAMP", "INCR", "CLIPBOARD", "UTF8_STRING",
    "CLIPBOARD_MANAGER", "SAVE_TARGETS", "ATOM_PAIR", "NULL",
};

namespace {

constexpr int32_t kDefaultActionTimeoutMs = 1500;
constexpr uint32_t kDefaultTransferSize = 0x100000;
// The core protocol guarantees at least this maximum request length (units).
constexpr uint32_t kMinMaxRequestUnits = 4096;
// Size of an INCR chunk when the server allows larger ones. Every requestor
// takes it in one property read (xsel reads at most 4000000 bytes), and the
// server's work per byte grows with the request: with 4 MiB chunks Xvfb
// spent eight times the processor time of 1 MiB chunks on one paste.
constexpr uint32_t kLargestChunk = 0x100000;
// While INCR transfers are pending the event thread polls the connection
// instead of blocking in xcb_wait_for_event, so it can drop stalled ones.
// Another thread reading a reply may move an event into libxcb's queue
// without waking the poll; this bounds how late such an event is seen.
constexpr int kPendingTransferPollMs = 50;

}  // namespace

// ---------------------------------------------------------------------------
// Pure helpers

int32_t x11_effective_action_timeout(int32_t requested) {
    return requested > 0 ? requested : kDefaultActionTimeoutMs;
}

uint32_t x11_effective_transfer_size(uint32_t requested) {
    uint32_t rounded = requested & ~UINT32_C(3);
    return rounded ? rounded : kDefaultTransferSize;
}

uint32_t x11_incr_chunk_size(uint32_t max_request_units) {
    // units * 4 bytes per request, a quarter of that for the text: leaves
    // ample room for the request header and keeps each step short.
    uint32_t units = max_request_units < kMinMaxRequestUnits ? kMinMaxRequestUnits : max_request_units;
    uint32_t quarter = units & ~UINT32_C(3);
    return quarter < kLargestChunk ? quarter : kLargestChunk;
}

timespec x11_deadline_after(timespec now, int32_t ms) {
    now.tv_sec += ms / 1000;
    now.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (now.tv_nsec > 999999999L) {
        now.tv_sec += now.tv_nsec / 1000000000L;
        now.tv_nsec %= 1000000000L;
    }
    return now;
}

// ---------------------------------------------------------------------------
// Creation and release

// Interns `count` atoms in one round trip: all requests first, then all
// replies. False when a reply is missing or comes after `deadline`; cookies
// not yet read stay in place.
static bool x11_intern_atoms(xcb_connection_t *xc, atom_c *atoms, const char *const *names, int count,
                             const timespec &deadline) {
    for (int i = 0; i < count; ++i) {
        atoms[i].cookie = xcb_intern_atom(xc, 0, static_cast<uint16_t>(strlen(names[i])), names[i]);
    }
    for (int i = 0; i < count; ++i) {
        xcb_ptr<xcb_intern_atom_reply_t> reply(
            static_cast<xcb_intern_atom_reply_t *>(x11_reply_before(xc, atoms[i].cookie.sequence, deadline)));
        if (!reply) return false;
        atoms[i].atom = reply->atom;
    }
    return true;
}

// The screen numbered `screen` in the connection's setup, or null.
static xcb_screen_t *x11_get_screen(xcb_connection_t *xc, int screen) {
    for (xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(xc)); it.rem; --screen, xcb_screen_next(&it)) {
        if (screen == 0) return it.data;
    }
    return nullptr;
}

// Initialises the condition variable on the monotonic clock, so that a
// change of the system time neither shortens nor lengthens a read.
static bool init_monotonic_cond(pthread_cond_t *cond) {
    pthread_condattr_t attr;
    if (pthread_condattr_init(&attr) != 0) return false;
    bool ok = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0 && pthread_cond_init(cond, &attr) == 0;
    pthread_condattr_destroy(&attr);
    return ok;
}

// Creates the context's unmapped window and waits for the server's verdict
// until `deadline`.
static bool create_window(x11_clipboard_c *cb, const timespec &deadline) {
    const uint32_t event_mask = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    cb->xw = xcb_generate_id(cb->xc);
    xcb_void_cookie_t cookie = xcb_create_window_checked(cb->xc, XCB_COPY_FROM_PARENT, cb->xw, cb->xs->root, 0, 0, 10, 10, 0,
                                                         XCB_WINDOW_CLASS_INPUT_OUTPUT, cb->xs->root_visual,
                                                         XCB_CW_EVENT_MASK, &event_mask);
    // After a later request's answer the check below no longer waits.
    const bool answered = x11_sync_before(cb->xc, deadline);
    xcb_ptr<xcb_generic_error_t> error(answered ? xcb_request_check(cb->xc, cookie) : nullptr);
    if (!answered || error) {
        cb->xw = 0;  // nothing to destroy
        return false;
    }
    return true;
}

static void *x11_event_loop(void *arg);

// Starts the event thread with every asynchronous signal blocked, so the
// application's handlers run on its own threads and a write to a broken
// server returns EPIPE to this thread instead of raising SIGPIPE. The
// signals of a fault stay open: blocked, a fault would kill the process
// without running the application's (or a sanitizer's) handler.
static bool start_event_thread(x11_clipboard_c *cb) {
    sigset_t blocked, previous;
    sigfillset(&blocked);
    static const int kFaults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};
    for (int fault : kFaults) sigdelset(&blocked, fault);
    pthread_sigmask(SIG_SETMASK, &blocked, &previous);
    cb->event_loop_initted = pthread_create(&cb->event_loop, nullptr, x11_event_loop, cb) == 0;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return cb->event_loop_initted;
}

// Builds everything a context holds after its allocation; false at the
// first step that fails, with the flags recording what exists. Every step
// that waits for the server gives up action_timeout after the start, so a
// server that never answers cannot hold the caller up.
static bool build_context(x11_clipboard_c *cb, const char *display_name) {
    cb->mu_initted = pthread_mutex_init(&cb->mu, nullptr) == 0;
    if (!cb->mu_initted) return false;
    cb->cond_initted = init_monotonic_cond(&cb->cond);
    if (!cb->cond_initted) return false;

    const timespec deadline = x11_deadline_after(x11_monotonic_now(), cb->action_timeout);
    int preferred_screen = 0;
    cb->xc = x11_connect_before(display_name, &preferred_screen, deadline);
    if (!cb->xc) return false;

    cb->xs = x11_get_screen(cb->xc, preferred_screen);
    if (!cb->xs) return false;
    if (!x11_intern_atoms(cb->xc, cb->std_atoms, g_std_atom_names, X_ATOM_END, deadline)) return false;
    cb->selections[LCB_CLIPBOARD].xmode = std_atom(cb, X_ATOM_CLIPBOARD);
    cb->selections[LCB_SELECTION].xmode = XCB_ATOM_PRIMARY;

    if (!create_window(cb, deadline)) return false;
    return start_event_thread(cb);
}

// Releases exactly the resources the context records, built fully or half-way.
static void release_context(x11_clipboard_c *cb) {
    if (cb->event_loop_initted) {
        x11_handoff_to_manager(cb);
        // The DestroyNotify for xw (or a broken connection) ends the thread.
        xcb_destroy_window(cb->xc, cb->xw);
        xcb_flush(cb->xc);
        pthread_join(cb->event_loop, nullptr);
    } else if (cb->xw) {
        xcb_destroy_window(cb->xc, cb->xw);
    }
    if (cb->xc) xcb_disconnect(cb->xc);
    if (cb->cond_initted) pthread_cond_destroy(&cb->cond);
    if (cb->mu_initted) pthread_mutex_destroy(&cb->mu);
    for (auto &sel : cb->selections) drop_selection_data(cb, &sel);
    clipboard_free_fn release = cb->free;
    release(cb);
}

static clipboard_c *x11_create(const clipboard_opts &opts, const clipboard_hooks_c &hooks) {
    auto *cb = static_cast<x11_clipboard_c *>(hooks.calloc(1, sizeof(x11_clipboard_c)));
    if (!cb) return nullptr;
    clipboard_adopt(cb, &g_x11_backend, hooks);
    cb->action_timeout = x11_effective_action_timeout(opts.x11.action_timeout);
    cb->transfer_size = x11_effective_transfer_size(opts.x11.transfer_size);

    if (!build_context(cb, opts.x11.display_name)) {
        release_context(cb);
        return nullptr;
    }
    return cb;
}

static void x11_destroy(clipboard_c *cb) { release_context(x11_context(cb)); }

// ---------------------------------------------------------------------------
// Ownership

static void x11_clear(clipboard_c *base, clipboard_mode mode) {
    x11_clipboard_c *cb = x11_context(base);
    xcb_set_selection_owner(cb->xc, XCB_NONE, cb->selections[mode].xmode, XCB_CURRENT_TIME);
    xcb_flush(cb->xc);
}

static bool x11_has_ownership(clipboard_c *base, clipboard_mode mode) {
    x11_clipboard_c *cb = x11_context(base);
    MutexLock lock(&cb->mu);
    return lock.locked() && cb->selections[mode].has_ownership;
}

static bool x11_set_text(clipboard_c *base, const char *src, size_t size, clipboard_mode mode) {
    x11_clipboard_c *cb = x11_context(base);
    MutexLock lock(&cb->mu);
    if (!lock.locked()) return false;
    selection_c *sel = &cb->selections[mode];
    drop_selection_data(cb, sel);

    sel->text = shared_text_copy(cb->malloc, cb->free, src, size);
    if (!sel->text) return false;
    sel->has_ownership = true;
    sel->target = std_atom(cb, X_ATOM_UTF8_STRING);
    sel->owner_request = xcb_set_selection_owner(cb->xc, cb->xw, sel->xmode, XCB_CURRENT_TIME).sequence;
    xcb_flush(cb->xc);
    return true;
}

// ---------------------------------------------------------------------------
// Serving requests (event thread)

// Replaces `property` on `window` with `count` items of `format` bits.
static xcb_void_cookie_t write_property(x11_clipboard_c *cb, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                                        uint8_t format, uint32_t count, const void *data) {
    return xcb_change_property(cb->xc, XCB_PROP_MODE_REPLACE, window, property, type, format, count, data);
}

// Serves the text of the requested selection as UTF8_STRING: in one property
// change when it fits, else through an INCR transfer. False when the context
// does not own that selection or holds no text for it.
static bool serve_text(x11_clipboard_c *cb, const xcb_selection_request_event_t *req) {
    shared_text_c *text = nullptr;
    {
        MutexLock lock(&cb->mu);
        if (!lock.locked()) return false;
        selection_c *sel = find_selection(cb, req->selection);
        if (!sel || !sel->has_ownership || !sel->text || sel->target != req->target) return false;
        if (sel->text->length <= cb->incr.chunk_size) {
            write_property(cb, req->requestor, req->property, req->target, 8,
                           static_cast<uint32_t>(sel->text->length), sel->text->bytes);
            return true;
        }
        text = shared_text_ref(sel->text);
    }
    return x11_incr_start(&cb->incr, req->requestor, req->property, req->target, text);
}

// Writes the list of targets this module converts to.
static bool serve_targets(x11_clipboard_c *cb, const xcb_selection_request_event_t *req) {
    const xcb_atom_t targets[] = {std_atom(cb, X_ATOM_TIMESTAMP), std_atom(cb, X_ATOM_TARGETS),
                                  std_atom(cb, X_ATOM_MULTIPLE), std_atom(cb, X_ATOM_UTF8_STRING)};
    write_property(cb, req->requestor, req->property, XCB_ATOM_ATOM, 32, 4, targets);
    return true;
}

// Writes the acquisition timestamp, always 0 here.
static bool serve_timestamp(x11_clipboard_c *cb, const xcb_selection_request_event_t *req) {
    const uint32_t zero = 0;
    write_property(cb, req->requestor, req->property, XCB_ATOM_INTEGER, 32, 1, &zero);
    return true;
}

// Answers a conversion request by writing the requested form on the
// requestor's window; false (refused) for targets other than those served.
bool x11_transmit_selection(x11_clipboard_c *cb, xcb_selection_request_event_t *req) {
    using server = bool (*)(x11_clipboard_c *, const xcb_selection_request_event_t *);
    static const struct {
        std_x_atoms target;
        server serve;
    } servers[] = {
        {X_ATOM_TARGETS, serve_targets},
        {X_ATOM_TIMESTAMP, serve_timestamp},
        {X_ATOM_UTF8_STRING, serve_text},
        {X_ATOM_MULTIPLE, x11_serve_multiple},
        {X_ATOM_SAVE_TARGETS, x11_serve_save_targets},
    };
    // Obsolete requestors pass None and expect the target's name (ICCCM section 2.2).
    if (req->property == XCB_NONE) req->property = req->target;
    // A chunk of a transfer given up must not land in this answer.
    x11_incr_abandon(&cb->incr, req->requestor, req->property);
    for (const auto &entry : servers) {
        if (req->target == std_atom(cb, entry.target)) return entry.serve(cb, req);
    }
    return false;
}

// Tells the requestor the outcome of its request. The event mask is empty so
// that the event goes to the client that created the requestor window, as
// ICCCM section 2.2 asks, whatever events that client selected.
static void send_selection_notify(x11_clipboard_c *cb, const xcb_selection_request_event_t *req, bool served) {
    union {
        xcb_selection_notify_event_t event;
        char bytes[32];
    } notify;
    memset(&notify, 0, sizeof notify);
    notify.event.response_type = XCB_SELECTION_NOTIFY;
    notify.event.time = XCB_CURRENT_TIME;
    notify.event.requestor = req->requestor;
    notify.event.selection = req->selection;
    notify.event.target = req->target;
    notify.event.property = served ? req->property : XCB_NONE;
    xcb_send_event(cb->xc, 0, req->requestor, XCB_EVENT_MASK_NO_EVENT, notify.bytes);
    xcb_flush(cb->xc);
}

// Empties the entry of a selection the server says this context lost,
// unless the event predates the context's latest acquisition of it.
static void x11_clear_selection(x11_clipboard_c *cb, const xcb_selection_clear_event_t *e, uint32_t event_sequence) {
    if (e->owner != cb->xw) return;
    selection_c *sel = find_selection(cb, e->selection);
    if (!sel) return;
    MutexLock lock(&cb->mu);
    if (!lock.locked()) return;
    // The server stamps an event with the last of our requests it had
    // processed; one older than our SetSelectionOwner is a leftover of an
    // ownership we gave up before taking the selection again.
    if (sel->has_ownership && x11_sequence_before(event_sequence, sel->owner_request)) return;
    drop_selection_data(cb, sel);
    sel->has_ownership = false;
    sel->target = XCB_NONE;
}

// ---------------------------------------------------------------------------
// Event thread

// One event handler; false ends the event thread.
using event_handler = bool (*)(x11_clipboard_c *, xcb_generic_event_t *);

// Ends the thread when the context's own window is destroyed; the window of
// a requestor ends its transfer.
static bool on_destroy_notify(x11_clipboard_c *cb, xcb_generic_event_t *e) {
    const xcb_window_t window = reinterpret_cast<xcb_destroy_notify_event_t *>(e)->window;
    if (window == cb->xw) return false;
    x11_incr_window_gone(&cb->incr, window);
    return true;
}

// SelectionClear: this context lost a selection.
static bool on_selection_clear(x11_clipboard_c *cb, xcb_generic_event_t *e) {
    x11_clear_selection(cb, reinterpret_cast<xcb_selection_clear_event_t *>(e), e->full_sequence);
    return true;
}

// SelectionRequest: another client asks for a selection's text.
static bool on_selection_request(x11_clipboard_c *cb, xcb_generic_event_t *e) {
    auto *req = reinterpret_cast<xcb_selection_request_event_t *>(e);
    bool served = x11_transmit_selection(cb, req);
    send_selection_notify(cb, req, served);
    return true;
}

// SelectionNotify: the answer to this context's own conversion request.
static bool on_selection_notify(x11_clipboard_c *cb, xcb_generic_event_t *e) {
    auto *notify = reinterpret_cast<xcb_selection_notify_event_t *>(e);
    if (!x11_handoff_answered(cb, notify)) x11_retrieve_selection(cb, notify, e->full_sequence);
    return true;
}

// PropertyNotify: may pace an INCR transfer or bring a chunk of an
// incremental answer; anything else is ignored.
static bool on_property_notify(x11_clipboard_c *cb, xcb_generic_event_t *e) {
    auto *notify = reinterpret_cast<xcb_property_notify_event_t *>(e);
    if (notify->window == cb->xw) {
        x11_read_property_notify(cb, notify, e->full_sequence);
    } else {
        x11_incr_property_notify(&cb->incr, notify, e->full_sequence);
    }
    return true;
}

static const struct {
    uint8_t response_type;
    event_handler handle;
} g_event_handlers[] = {
    {XCB_DESTROY_NOTIFY, on_destroy_notify},       {XCB_SELECTION_CLEAR, on_selection_clear},
    {XCB_SELECTION_REQUEST, on_selection_request}, {XCB_SELECTION_NOTIFY, on_selection_notify},
    {XCB_PROPERTY_NOTIFY, on_property_notify},
};

// Routes one event to its handler; false when the thread should end.
static bool dispatch_event(x11_clipboard_c *cb, xcb_generic_event_t *e) {
    if (e->response_type == 0) {
        auto *error = reinterpret_cast<xcb_generic_error_t *>(e);
        fprintf(stderr, "x11_event_loop: [Warn] Received X11 error: %d\n", static_cast<int>(error->error_code));
        // A requestor that destroyed its window before we wrote to it.
        if (error->error_code == XCB_WINDOW) x11_incr_window_gone(&cb->incr, error->resource_id);
        return true;
    }
    const uint8_t type = e->response_type & 0x7f;  // 0x80 marks events sent by other clients
    for (const auto &entry : g_event_handlers) {
        if (entry.response_type == type) return entry.handle(cb, e);
    }
    return true;
}

// The next event; null when the connection broke. While INCR transfers are
// pending it wakes up now and then to drop those that stalled, but only
// once every event already received has been handled: a peer is judged on
// what it failed to do, not on what this thread has not read yet.
static xcb_ptr<xcb_generic_event_t> next_event(x11_clipboard_c *cb) {
    for (;;) {
        xcb_ptr<xcb_generic_event_t> e(xcb_poll_for_event(cb->xc));
        if (e || xcb_connection_has_error(cb->xc)) return e;
        x11_incr_expire(&cb->incr);
        x11_read_expire(cb);
        if (!cb->incr.transfers && !x11_read_receiving(cb)) {
            return xcb_ptr<xcb_generic_event_t>(xcb_wait_for_event(cb->xc));
        }
        int wait_ms = x11_read_wait_ms(cb, x11_incr_wait_ms(&cb->incr, kPendingTransferPollMs));
        pollfd p{xcb_get_file_descriptor(cb->xc), POLLIN, 0};
        poll(&p, 1, wait_ms);
    }
}

// The event thread: answers the server's selection events until the
// context's window is destroyed or the connection breaks.
static void *x11_event_loop(void *arg) {
    auto *cb = static_cast<x11_clipboard_c *>(arg);
    cb->incr.xc = cb->xc;
    cb->incr.own_window = cb->xw;
    cb->incr.incr_atom = std_atom(cb, X_ATOM_INCR);
    cb->incr.step_timeout = cb->action_timeout;
    // Asked here rather than in clipboard_new, whose caller should not wait
    // for it; it enables BIG-REQUESTS when the server has them.
    cb->incr.chunk_size = x11_incr_chunk_size(xcb_get_maximum_request_length(cb->xc));
    cb->incr.calloc = cb->calloc;
    cb->incr.free = cb->free;
    for (;;) {
        xcb_ptr<xcb_generic_event_t> e = next_event(cb);
        if (!e) {
            fputs("x11_event_loop: [Warn] xcb_wait_for_event returned NULL\n", stderr);
            break;
        }
        if (!dispatch_event(cb, e.get())) break;
    }
    x11_incr_drop_all(&cb->incr);
    x11_read_drop_all(cb);
    return nullptr;
}

const clipboard_backend_c g_x11_backend = {
    "x11", x11_create, x11_destroy, x11_clear, x11_has_ownership, x11_set_text, x11_text,
};
