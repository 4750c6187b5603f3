// Reading another client's text, for the X11 back end: the conversion
// request and the wait on the caller's thread, the answer (whole, or
// incremental as ICCCM section 2.7.2 describes) on the event thread.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <time.h>
#include <xcb/xcb.h>

#include "clipboard.h"

struct x11_clipboard_c;

// The read a selection's entry waits for; guarded by the context's `mu`.
struct selection_read_c {
    // Sequence number of the conversion request of the read in progress;
    // only an answer the server delivered after it can be that request's.
    uint32_t request;
    bool pending;       // true until the answer is stored or refused, or the reader gave up
    uint32_t progress;  // counts the chunks of an incremental answer; each starts a new step
};

// An incremental answer being received; used by the event thread only.
struct incr_incoming_c {
    bool active;
    uint32_t request;     // the read it answers (selection_read_c::request)
    uint32_t start;       // sequence number of our deletion of the INCR property
    xcb_atom_t property;  // on our own window
    xcb_atom_t type;
    unsigned char *bytes;  // from the context's allocator
    size_t collected;
    size_t capacity;  // bytes allocated for `bytes`
    timespec deadline;  // CLOCK_MONOTONIC; the owner must write each chunk before it
};

// clipboard_text_ex of the back end.
char *x11_text(clipboard_c *cb, int *length, clipboard_mode mode);

// SelectionNotify: the answer to this context's own conversion request.
void x11_retrieve_selection(x11_clipboard_c *cb, const xcb_selection_notify_event_t *e, uint32_t event_sequence);

// PropertyNotify on our own window: may bring a chunk of an incremental answer.
void x11_read_property_notify(x11_clipboard_c *cb, const xcb_property_notify_event_t *e, uint32_t event_sequence);

// Whether an incremental answer is being received.
bool x11_read_receiving(const x11_clipboard_c *cb);

// Drops the incremental answers whose owner let a step's deadline pass
// (call it with every queued event handled) and those nobody waits for.
void x11_read_expire(x11_clipboard_c *cb);

// Milliseconds until the earliest deadline of an incremental answer, at most `max_ms`.
int x11_read_wait_ms(const x11_clipboard_c *cb, int max_ms);

// Releases every incremental answer being received.
void x11_read_drop_all(x11_clipboard_c *cb);
