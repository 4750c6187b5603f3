// Incremental (INCR) sending of texts larger than one chunk, ICCCM section
// 2.7.2, for the X11 back end. A context's event thread is the only user of
// its sender.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <xcb/xcb.h>

#include "clipboard.h"
#include "clipboard_x11_text.h"

struct incr_transfer_c;

// The pending transfers of one context and what sending them takes.
struct incr_sender_c {
    xcb_connection_t *xc;
    xcb_window_t own_window;  // the context's window: its event mask is never changed here
    xcb_atom_t incr_atom;
    int32_t step_timeout;  // milliseconds a requestor has for each step
    uint32_t chunk_size;   // texts longer than this go out in chunks of this size
    clipboard_calloc_fn calloc;
    clipboard_free_fn free;
    incr_transfer_c *transfers;  // at most one per requestor window
};

// Starts sending `text` as `type` into `property` of `requestor`: watches
// the window and writes the INCR property; the caller then sends the
// SelectionNotify. Takes over one reference to `text`. Replaces a transfer
// still pending for that window. False (reference dropped) when the
// bookkeeping cannot be allocated.
bool x11_incr_start(incr_sender_c *s, xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type,
                    shared_text_c *text);

// Ends the transfer pending into `property` of `requestor`, if there is one:
// a requestor reuses that property only once it has given the transfer up.
void x11_incr_abandon(incr_sender_c *s, xcb_window_t requestor, xcb_atom_t property);

// Paces the transfers on the PropertyNotify events of watched windows: the
// server's report of our own write starts the requestor's step, and the
// requestor's deletion of it asks for the next chunk. `event_sequence` is
// the event's full sequence number.
void x11_incr_property_notify(incr_sender_c *s, const xcb_property_notify_event_t *e, uint32_t event_sequence);

// Ends the transfer to `window` without further requests: the window was
// destroyed, or the server refused a request on it as no longer existing.
void x11_incr_window_gone(incr_sender_c *s, xcb_window_t window);

// Drops the transfers whose requestor let its step's deadline pass. Call
// it only with every queued event handled, so that a requestor is judged
// on what it failed to do, never on events not yet read.
void x11_incr_expire(incr_sender_c *s);

// Milliseconds until the earliest deadline of a pending transfer, at most
// `max_ms`.
int x11_incr_wait_ms(const incr_sender_c *s, int max_ms);

// Releases every pending transfer, without further requests.
void x11_incr_drop_all(incr_sender_c *s);
