// Reading a property of the context's own window, where the answers to its
// conversion requests arrive, for the X11 back end's reading (event thread).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <xcb/xcb.h>

struct x11_clipboard_c;
struct selection_c;

// A property's value collected so far.
struct property_read_c {
    unsigned char *bytes;  // from the context's allocator; the caller releases it
    size_t collected;      // bytes in `bytes`, possibly from earlier properties
    // Bytes allocated for `bytes` when it grows ahead (`capacity` not 0):
    // an incremental answer doubles it, since growing a large block by each
    // chunk moves the whole text again and again. Otherwise it grows by
    // exactly each piece.
    size_t capacity;
    xcb_atom_t type;       // of the first piece read into `bytes`
    uint8_t format;
    size_t value_length;     // bytes of this property's value read
    uint32_t last_request;   // sequence number of the last read (the one that deleted the property)
};

// Reads the whole value of `property` of our window in reads of
// transfer_size bytes, each asking the server to delete the property once
// it has been read to its end, and appends it to `r`. The reads after the
// first are sent ahead of their replies (the first tells the size). False
// on any failure (reported); nothing is appended for a missing property.
// The entry `sel`, when not null, hears of the progress of a long read.
bool x11_read_property(x11_clipboard_c *cb, xcb_atom_t property, property_read_c *r, selection_c *sel);
