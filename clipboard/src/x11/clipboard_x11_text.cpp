// Reference counting of shared texts: the caller's thread replaces an
// entry's text while the event thread may still be sending it, so the
// count is atomic; the bytes themselves never change.
#include "clipboard_x11_text.h"

#include <cstdint>
#include <cstring>
#include <new>

// Where the bytes of a copy begin: right after its record.
static unsigned char *inline_bytes(shared_text_c *text) { return reinterpret_cast<unsigned char *>(text + 1); }

shared_text_c *shared_text_copy(clipboard_malloc_fn malloc_fn, clipboard_free_fn free_fn, const char *src,
                                size_t length) {
    if (length > SIZE_MAX - sizeof(shared_text_c)) return nullptr;
    void *block = malloc_fn(sizeof(shared_text_c) + length);
    if (!block) return nullptr;
    auto *text = new (block) shared_text_c{{1}, nullptr, length, length, free_fn};
    text->bytes = inline_bytes(text);
    if (length > 0) memcpy(text->bytes, src, length);
    return text;
}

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
    if (text->bytes && text->bytes != inline_bytes(text)) release(text->bytes);
    text->~shared_text_c();
    release(text);
}
