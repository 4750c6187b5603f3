// Reading another client's text. The caller's thread asks the owner for a
// conversion and waits on the condition variable; the event thread fetches
// the answer from a property of our window, in one piece or, for an INCR
// answer (ICCCM section 2.7.2), chunk by chunk as the owner writes them,
// and stores it in the entry only for the read it answers. The reader gets
// the whole text or null, never a part: each step of an incremental answer
// must come within action_timeout.
#include "clipboard_x11_read.h"

#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "clipboard_x11_context.h"
#include "clipboard_x11_internal.h"
#include "clipboard_x11_property.h"

// Whether an answer the server delivered with `event_sequence` can be the
// one the entry's read waits for (mu held): the entry is not ours, a read
// is waiting, and the answer came after its request.
static bool answers_pending_read(const selection_c *sel, uint32_t event_sequence) {
    return !sel->has_ownership && sel->read.pending && !x11_sequence_before(event_sequence, sel->read.request);
}

// Stores `text` as the entry's answer when it is still wanted by read
// `request` (mu held); the text is released otherwise.
static void store_answer(x11_clipboard_c *cb, selection_c *sel, uint32_t request, shared_text_c *text) {
    if (text && !sel->has_ownership && sel->read.pending && sel->read.request == request) {
        drop_selection_data(cb, sel);
        sel->text = text;
        sel->read.pending = false;
    } else {
        shared_text_unref(text);
    }
    pthread_cond_broadcast(&cb->cond);
}

// Ends read `request` of the entry without a text (mu held).
static void refuse_read(x11_clipboard_c *cb, selection_c *sel, uint32_t request) {
    if (sel->read.pending && sel->read.request == request) {
        sel->read.pending = false;
        pthread_cond_broadcast(&cb->cond);
    }
}

// The entry's index in `selections`.
static size_t entry_index(const x11_clipboard_c *cb, const selection_c *sel) {
    return static_cast<size_t>(sel - cb->selections);
}

// Forgets an incremental answer and its bytes.
static void drop_incoming(x11_clipboard_c *cb, incr_incoming_c *in) {
    if (in->bytes) cb->free(in->bytes);
    *in = incr_incoming_c{};
}

// Starts receiving an incremental answer into the entry's slot: the INCR
// property has just been deleted by the read whose sequence number is
// `deleted_by`, which tells the owner to write the first chunk.
static void start_incoming(x11_clipboard_c *cb, selection_c *sel, uint32_t request, uint32_t deleted_by) {
    incr_incoming_c *in = &cb->incoming[entry_index(cb, sel)];
    drop_incoming(cb, in);
    in->active = true;
    in->request = request;
    in->start = deleted_by;
    in->property = sel->xmode;
    in->type = XCB_NONE;
    in->capacity = 1;  // grows ahead
    in->deadline = x11_deadline_after(x11_monotonic_now(), cb->action_timeout);
}

void x11_retrieve_selection(x11_clipboard_c *cb, const xcb_selection_notify_event_t *e, uint32_t event_sequence) {
    if (e->property != XCB_ATOM_PRIMARY && e->property != std_atom(cb, X_ATOM_CLIPBOARD)) {
        fprintf(stderr, "x11_retrieve_selection: [Warn] Unknown selection property returned: %d\n",
                static_cast<int>(e->property));
        return;
    }
    selection_c *sel = find_selection(cb, e->property);
    bool wanted = false;
    uint32_t request = 0;
    {
        MutexLock lock(&cb->mu);
        if (!lock.locked()) return;
        wanted = sel && answers_pending_read(sel, event_sequence);
        if (sel) request = sel->read.request;
    }
    // Read (and so delete) the property even for an answer nobody waits for.
    property_read_c r{};
    hook_buffer owned(nullptr, HookFree{cb->free});
    const bool ok = x11_read_property(cb, e->property, &r, wanted ? sel : nullptr);
    owned.reset(r.bytes);
    if (!ok) return;
    // The INCR property's value (a lower bound of the size) is not needed;
    // some owners leave it empty.
    if (wanted && r.type == std_atom(cb, X_ATOM_INCR)) {
        start_incoming(cb, sel, request, r.last_request);
        return;
    }
    if (!owned) return;
    shared_text_c *text = nullptr;
    if (sel && r.type == sel->target && wanted) text = shared_text_adopt(cb->malloc, cb->free, owned.release(), r.collected, r.collected);
    if (sel && r.type != sel->target) {
        fprintf(stderr, "x11_retrieve_selection: [Warn] Mismatched selection: actual_type=%d\n", static_cast<int>(r.type));
    }
    MutexLock lock(&cb->mu);
    if (!lock.locked()) {
        shared_text_unref(text);
        return;
    }
    if (sel) store_answer(cb, sel, request, text);
}

// Fails the incremental answer of an entry: the reader gets null now.
static void fail_incoming(x11_clipboard_c *cb, selection_c *sel, incr_incoming_c *in) {
    const uint32_t request = in->request;
    drop_incoming(cb, in);
    MutexLock lock(&cb->mu);
    if (lock.locked()) refuse_read(cb, sel, request);
}

// Whether the entry's read `request` still waits for its answer.
static bool still_waited_for(x11_clipboard_c *cb, const selection_c *sel, uint32_t request) {
    MutexLock lock(&cb->mu);
    return lock.locked() && !sel->has_ownership && sel->read.pending && sel->read.request == request;
}

// Takes the chunk the owner wrote into the property of an incremental
// answer: appends it, or completes the answer on the zero-length chunk.
static void receive_chunk(x11_clipboard_c *cb, selection_c *sel, incr_incoming_c *in) {
    property_read_c r{in->bytes, in->collected, in->capacity, in->type, 8, 0, 0};
    in->bytes = nullptr;
    const bool ok = x11_read_property(cb, in->property, &r, sel);
    in->bytes = r.bytes;
    in->collected = r.collected;
    in->capacity = r.capacity;
    in->type = r.type;
    if (!ok || (r.value_length > 0 && (r.type != sel->target || r.format != 8))) {
        if (ok) fprintf(stderr, "x11_retrieve_selection: [Warn] Mismatched selection: actual_type=%d\n", static_cast<int>(r.type));
        fail_incoming(cb, sel, in);
        return;
    }
    const uint32_t request = in->request;
    if (r.value_length == 0) {
        // The end: the whole text becomes the entry's answer, with room
        // for the terminator the reader adds.
        if (in->capacity < in->collected + 1) {
            void *grown = cb->realloc(in->bytes, in->collected + 1);
            if (!grown) {
                fputs("x11_retrieve_selection: [Err] realloc failed\n", stderr);
                fail_incoming(cb, sel, in);
                return;
            }
            in->bytes = static_cast<unsigned char *>(grown);
            in->capacity = in->collected + 1;
        }
        shared_text_c *text = shared_text_adopt(cb->malloc, cb->free, in->bytes, in->collected, in->capacity);
        in->bytes = nullptr;
        drop_incoming(cb, in);
        MutexLock lock(&cb->mu);
        if (!lock.locked()) {
            shared_text_unref(text);
            return;
        }
        if (text) {
            store_answer(cb, sel, request, text);
        } else {
            refuse_read(cb, sel, request);
        }
        return;
    }
    in->deadline = x11_deadline_after(x11_monotonic_now(), cb->action_timeout);
    bool still_wanted = false;
    {
        MutexLock lock(&cb->mu);
        still_wanted = lock.locked() && !sel->has_ownership && sel->read.pending && sel->read.request == request;
        // A new step for the waiting reader, which looks at it when its
        // own deadline passes: waking it for every chunk would cost a
        // switch of threads per chunk.
        if (still_wanted) ++sel->read.progress;
    }
    if (!still_wanted) drop_incoming(cb, in);
}

void x11_read_property_notify(x11_clipboard_c *cb, const xcb_property_notify_event_t *e, uint32_t event_sequence) {
    if (e->state != XCB_PROPERTY_NEW_VALUE) return;
    selection_c *sel = find_selection(cb, e->atom);
    if (!sel) return;
    incr_incoming_c *in = &cb->incoming[entry_index(cb, sel)];
    // A value written before we deleted the INCR property is no chunk of it.
    if (!in->active || in->property != e->atom || x11_sequence_before(event_sequence, in->start)) return;
    // Once its reader is gone, a value in the property may be the answer to
    // a newer read: leave it to that read.
    if (!still_waited_for(cb, sel, in->request)) {
        drop_incoming(cb, in);
        return;
    }
    receive_chunk(cb, sel, in);
}

bool x11_read_receiving(const x11_clipboard_c *cb) {
    for (const auto &in : cb->incoming) {
        if (in.active) return true;
    }
    return false;
}

void x11_read_expire(x11_clipboard_c *cb) {
    const timespec now = x11_monotonic_now();
    for (auto &sel : cb->selections) {
        incr_incoming_c *in = &cb->incoming[entry_index(cb, &sel)];
        if (!in->active) continue;
        bool wanted = false;
        {
            MutexLock lock(&cb->mu);
            if (!lock.locked()) continue;
            wanted = !sel.has_ownership && sel.read.pending && sel.read.request == in->request;
        }
        if (!wanted) {
            drop_incoming(cb, in);
        } else if (x11_time_reached(now, in->deadline)) {
            fail_incoming(cb, &sel, in);
        }
    }
}

int x11_read_wait_ms(const x11_clipboard_c *cb, int max_ms) {
    int wait_ms = max_ms;
    const timespec now = x11_monotonic_now();
    for (const auto &in : cb->incoming) {
        if (!in.active) continue;
        int left = x11_millis_until(now, in.deadline);
        if (left < wait_ms) wait_ms = left;
    }
    return wait_ms;
}

void x11_read_drop_all(x11_clipboard_c *cb) {
    for (auto &in : cb->incoming) drop_incoming(cb, &in);
}

// ---------------------------------------------------------------------------
// The caller's side

// Hands out a terminated copy of the entry's text (mu held); leaves `*ret`
// null and `*length` untouched when there is none.
static void retrieve_text_selection(x11_clipboard_c *cb, const selection_c *sel, char **ret, int *length) {
    if (!sel->text || sel->target != std_atom(cb, X_ATOM_UTF8_STRING)) return;
    const size_t size = sel->text->length;
    auto *copy = static_cast<char *>(cb->malloc(size + 1));
    if (!copy) return;
    if (size > 0) memcpy(copy, sel->text->bytes, size);
    copy[size] = 0;
    *ret = copy;
    if (length) *length = static_cast<int>(size);
}

// Asks the selection's current owner for its text as UTF8_STRING, to be
// delivered in xw's property named after the selection, and makes that
// request the entry's read in progress (mu held). False when the selection
// has no owner.
static bool request_conversion(x11_clipboard_c *cb, selection_c *sel) {
    xcb_get_selection_owner_cookie_t cookie = xcb_get_selection_owner(cb->xc, sel->xmode);
    xcb_ptr<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(cb->xc, cookie, nullptr));
    if (!owner || owner->owner == XCB_NONE) return false;
    drop_selection_data(cb, sel);
    sel->target = std_atom(cb, X_ATOM_UTF8_STRING);
    sel->read.request =
        xcb_convert_selection(cb->xc, cb->xw, sel->xmode, sel->target, sel->xmode, XCB_CURRENT_TIME).sequence;
    sel->read.pending = true;
    sel->read.progress = 0;
    xcb_flush(cb->xc);
    return true;
}

// Waits (mu held, released while waiting) until read `request` of the
// entry is answered or refused, or action_timeout milliseconds (monotonic
// clock) pass without news. The event thread ends an incremental answer
// whose owner lets a step's time-out pass; here a deadline that passes
// after new chunks came only starts another wait.
static bool wait_for_answer(x11_clipboard_c *cb, selection_c *sel, uint32_t request) {
    timespec deadline = x11_deadline_after(x11_monotonic_now(), cb->action_timeout);
    uint32_t progress = sel->read.progress;
    while (sel->read.request == request && sel->read.pending) {
        if (pthread_cond_timedwait(&cb->cond, &cb->mu, &deadline) == 0) continue;
        if (sel->read.progress == progress) break;
        progress = sel->read.progress;
        deadline = x11_deadline_after(x11_monotonic_now(), cb->action_timeout);
    }
    if (sel->read.request != request) return false;  // a later read took over
    const bool answered = !sel->read.pending && sel->text;
    sel->read.pending = false;  // a late answer is no longer stored
    return answered;
}

// Hands the caller the bytes of the answer just stored (mu held) when
// nothing else holds them and they have room for the terminator, which
// spares a copy of a large text; the entry is left without a text, as the
// next read would leave it anyway. False when a copy must be made.
static bool hand_over_answer(x11_clipboard_c *cb, selection_c *sel, char **ret, int *length) {
    shared_text_c *text = sel->text;
    if (!text->bytes || text->refs.load(std::memory_order_acquire) != 1 || text->allocated <= text->length) return false;
    *ret = reinterpret_cast<char *>(text->bytes);
    (*ret)[text->length] = 0;
    if (length) *length = static_cast<int>(text->length);
    text->bytes = nullptr;
    drop_selection_data(cb, sel);
    return true;
}

char *x11_text(clipboard_c *base, int *length, clipboard_mode mode) {
    x11_clipboard_c *cb = x11_context(base);
    MutexLock lock(&cb->mu);
    if (!lock.locked()) return nullptr;
    selection_c *sel = &cb->selections[mode];
    char *result = nullptr;
    if (!sel->has_ownership) {
        if (!request_conversion(cb, sel)) return nullptr;
        if (!wait_for_answer(cb, sel, sel->read.request)) return nullptr;
        if (hand_over_answer(cb, sel, &result, length)) return result;
    }
    retrieve_text_selection(cb, sel, &result, length);
    return result;
}
