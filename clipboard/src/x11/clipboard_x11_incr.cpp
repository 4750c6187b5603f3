// Incremental (INCR) sending, ICCCM section 2.7.2: the owner writes an INCR
// property, then one chunk of the text each time the requestor deletes the
// property, and a zero-length chunk at the end. A requestor that does not
// delete a property within a step's time-out after the server reported our
// write to it is dropped, so one stopped client never holds the others up;
// a requestor whose window goes away is dropped at once.
#include "clipboard_x11_incr.h"

#include <time.h>

#include "clipboard_x11_internal.h"

// One transfer to a requestor.
struct incr_transfer_c {
    incr_transfer_c *next;
    xcb_window_t requestor;
    xcb_atom_t property;
    xcb_atom_t type;
    shared_text_c *text;  // a reference: a new text cannot pull it away
    size_t sent;
    // Sequence number of our latest write to the property; only a deletion
    // the server made after it asks for the next chunk.
    uint32_t last_write;
    // The step starts when the server reports our write (PropertyNotify
    // NewValue): until then the requestor has not seen it, however long the
    // server takes to reach it under load.
    bool step_started;
    timespec deadline;  // CLOCK_MONOTONIC, once the step started
};

// Replaces `property` of the transfer's requestor with `count` items of
// `format` bits; the request's sequence number.
static uint32_t write_property(incr_sender_c *s, const incr_transfer_c *t, xcb_atom_t type, uint8_t format,
                               uint32_t count, const void *data) {
    return xcb_change_property(s->xc, XCB_PROP_MODE_REPLACE, t->requestor, t->property, type, format, count, data)
        .sequence;
}

// Selects (or stops selecting) the events of a requestor's window that pace
// a transfer: its property changes, and its destruction. Our own window
// keeps its mask.
static void watch_requestor(incr_sender_c *s, xcb_window_t window, bool watch) {
    if (window == s->own_window) return;
    const uint32_t mask = watch ? XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY : XCB_EVENT_MASK_NO_EVENT;
    xcb_change_window_attributes(s->xc, window, XCB_CW_EVENT_MASK, &mask);
}

// Unlinks a transfer, releases it, and, when `unwatch`, stops watching its window.
static void end_transfer(incr_sender_c *s, incr_transfer_c *transfer, bool unwatch) {
    for (incr_transfer_c **link = &s->transfers; *link; link = &(*link)->next) {
        if (*link == transfer) {
            *link = transfer->next;
            break;
        }
    }
    if (unwatch) watch_requestor(s, transfer->requestor, false);
    shared_text_unref(transfer->text);
    s->free(transfer);
}

// The pending transfer to `requestor`, or null.
static incr_transfer_c *find_transfer(const incr_sender_c *s, xcb_window_t requestor) {
    for (incr_transfer_c *t = s->transfers; t; t = t->next) {
        if (t->requestor == requestor) return t;
    }
    return nullptr;
}

// Writes the next chunk of a transfer (a zero-length one at the end, which
// completes it) and ends the transfer after the last.
static void send_next_chunk(incr_sender_c *s, incr_transfer_c *t) {
    size_t chunk = t->text->length - t->sent;
    if (chunk > s->chunk_size) chunk = s->chunk_size;
    t->last_write = write_property(s, t, t->type, 8, static_cast<uint32_t>(chunk), t->text->bytes + t->sent);
    if (chunk == 0) {
        // Stop watching in the same flush: the requestor may destroy its
        // window as soon as it sees the end.
        end_transfer(s, t, true);
        xcb_flush(s->xc);
        return;
    }
    xcb_flush(s->xc);
    t->sent += chunk;
    t->step_started = false;
}

bool x11_incr_start(incr_sender_c *s, xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type,
                    shared_text_c *text) {
    bool watched = false;
    if (incr_transfer_c *old = find_transfer(s, requestor)) {
        end_transfer(s, old, false);
        watched = true;
    }
    auto *t = static_cast<incr_transfer_c *>(s->calloc(1, sizeof(incr_transfer_c)));
    if (!t) {
        if (watched) watch_requestor(s, requestor, false);
        shared_text_unref(text);
        return false;
    }
    t->requestor = requestor;
    t->property = property;
    t->type = type;
    t->text = text;
    t->next = s->transfers;
    s->transfers = t;

    // Watch before writing, so no deletion of the INCR property is missed.
    if (!watched) watch_requestor(s, requestor, true);
    const uint32_t lower_bound = text->length > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(text->length);
    t->last_write = write_property(s, t, s->incr_atom, 32, 1, &lower_bound);
    return true;
}

void x11_incr_abandon(incr_sender_c *s, xcb_window_t requestor, xcb_atom_t property) {
    incr_transfer_c *t = find_transfer(s, requestor);
    if (t && t->property == property) end_transfer(s, t, true);
}

void x11_incr_property_notify(incr_sender_c *s, const xcb_property_notify_event_t *e, uint32_t event_sequence) {
    incr_transfer_c *t = find_transfer(s, e->window);
    if (!t || t->property != e->atom) return;
    // An event the server made before our latest write is a leftover of an
    // earlier step or of a transfer this one replaced.
    if (x11_sequence_before(event_sequence, t->last_write)) return;
    if (e->state == XCB_PROPERTY_DELETE) {
        send_next_chunk(s, t);
    } else if (!t->step_started) {
        t->step_started = true;
        t->deadline = x11_deadline_after(x11_monotonic_now(), s->step_timeout);
    }
}

void x11_incr_window_gone(incr_sender_c *s, xcb_window_t window) {
    if (incr_transfer_c *t = find_transfer(s, window)) end_transfer(s, t, false);
}

void x11_incr_expire(incr_sender_c *s) {
    if (!s->transfers) return;
    const timespec now = x11_monotonic_now();
    bool dropped = false;
    for (incr_transfer_c *t = s->transfers; t;) {
        incr_transfer_c *next = t->next;
        if (t->step_started && x11_time_reached(now, t->deadline)) {
            end_transfer(s, t, true);
            dropped = true;
        }
        t = next;
    }
    if (dropped) xcb_flush(s->xc);
}

int x11_incr_wait_ms(const incr_sender_c *s, int max_ms) {
    int wait_ms = max_ms;
    const timespec now = x11_monotonic_now();
    for (const incr_transfer_c *t = s->transfers; t; t = t->next) {
        if (!t->step_started) continue;
        int left = x11_millis_until(now, t->deadline);
        if (left < wait_ms) wait_ms = left;
    }
    return wait_ms;
}

void x11_incr_drop_all(incr_sender_c *s) {
    while (s->transfers) end_transfer(s, s->transfers, false);
}
