// Reference counting of shared texts: the caller's thread replaces an
// entry's text while the event thread may still be sending it, so the
// count is atomic; the bytes themselves never change.
#include "clipboard_x11_text.h"

#include <new>

shared_text_c *shared_text_adopt(clipboard_malloc_fn malloc_fn, clipboard_free_fn free_fn, unsigned char *bytes,
                                 size_t length, size_t allocated) {
    void *block = malloc_fn(sizeof(shared_text_c));
    if (!block) {
        free_fn(bytes);
        return nullptr;
    }
    auto *text = new (block) shared_text_c{{1}, bytes, length, allocated, free_fn};
    return text;
}

shared_text_c *shared_text_ref(shared_text_c *text) {
    text->refs.fetch_add(1, std::memory_order_relaxed);
    return text;
}

void shared_text_unref(shared_text_c *text) {
    if (!text || text->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    clipboard_free_fn release = text->free;
    if (text->bytes) release(text->bytes);
    text->~shared_text_c();
    release(text);
}
