// A text shared, immutable, by a selection's entry and every transfer that
// sends it: one copy whatever the number of requestors, released by its
// last holder (the entry when the text is replaced, or the last transfer).
#pragma once

#include <stddef.h>

#include <atomic>

#include "clipboard.h"

struct shared_text_c {
    std::atomic<size_t> refs;
    // Right after this record (a copy), or a block of its own from the
    // context's allocator (an adopted text). Not terminated.
    unsigned char *bytes;
    size_t length;
    size_t allocated;  // bytes of an adopted block at `bytes`, at least `length`; `length` for a copy
    clipboard_free_fn free;
};

// A shared text holding a copy of `length` bytes of `src`, in one block
// with its bookkeeping, with one reference; null when the block cannot be
// allocated.
shared_text_c *shared_text_copy(clipboard_malloc_fn malloc_fn, clipboard_free_fn free_fn, const char *src,
                                size_t length);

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
