// A text shared, immutable, by a selection's entry and every transfer that
// sends it: one copy whatever the number of requestors, released by its
// last holder (the entry when the text is replaced, or the last transfer).
#pragma once

#include <stddef.h>

#include <atomic>

#include "clipboard.h"

struct shared_text_c {
    std::atomic<size_t> refs;
    unsigned char *bytes;  // from the context's allocator; no terminator is kept
    size_t length;
    size_t allocated;  // bytes allocated at `bytes`, at least `length`
    clipboard_free_fn free;
};

// A shared text holding the `length` first of the `allocated` bytes at
// `bytes` (a block from the context's allocator, taken over) with one
// reference; null, with `bytes` released, when the bookkeeping cannot be
// allocated.
shared_text_c *shared_text_adopt(clipboard_malloc_fn malloc_fn, clipboard_free_fn free_fn, unsigned char *bytes,
                                 size_t length, size_t allocated);

// A further reference to `text` (not null).
shared_text_c *shared_text_ref(shared_text_c *text);

// Drops a reference; the last one releases the text. Null is accepted.
void shared_text_unref(shared_text_c *text);
