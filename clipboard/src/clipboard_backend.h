// The seam between the window-system-neutral public calls
// (clipboard_common.cpp) and the back ends that own selections on a window
// system (x11/, and any other beside it).
#pragma once

#include <stddef.h>

#include "clipboard.h"

struct clipboard_backend_c;

// The part of a context every back end shares. A back end's own context
// type derives from it, is allocated through `calloc` and released by the
// back end's `destroy`.
struct clipboard_c {
    const clipboard_backend_c *backend;
    clipboard_malloc_fn malloc;
    clipboard_calloc_fn calloc;
    clipboard_realloc_fn realloc;
    clipboard_free_fn free;
};

// The allocator a context uses: the caller's hooks, or the system's functions.
struct clipboard_hooks_c {
    clipboard_malloc_fn malloc;
    clipboard_calloc_fn calloc;
    clipboard_realloc_fn realloc;
    clipboard_free_fn free;
};

// Fills in the shared part of a back end's newly allocated context.
inline void clipboard_adopt(clipboard_c *cb, const clipboard_backend_c *backend, const clipboard_hooks_c &hooks) {
    cb->backend = backend;
    cb->malloc = hooks.malloc;
    cb->calloc = hooks.calloc;
    cb->realloc = hooks.realloc;
    cb->free = hooks.free;
}

// One back end. The public calls have checked the context, the mode and the
// text before they reach it.
struct clipboard_backend_c {
    const char *name;
    // A new context, or null (nothing printed) when the window system cannot
    // be reached or any step of building the context fails.
    clipboard_c *(*create)(const clipboard_opts &opts, const clipboard_hooks_c &hooks);
    // Gives up the context's selections, joins its threads, frees it.
    void (*destroy)(clipboard_c *cb);
    void (*clear)(clipboard_c *cb, clipboard_mode mode);
    bool (*has_ownership)(clipboard_c *cb, clipboard_mode mode);
    // Takes the selection with a copy of `length` bytes of `src`.
    bool (*set_text)(clipboard_c *cb, const char *src, size_t length, clipboard_mode mode);
    // A new NUL-terminated copy of the selection's text from the context's
    // allocator, or null; `*length` set only on success.
    char *(*text)(clipboard_c *cb, int *length, clipboard_mode mode);
};

extern const clipboard_backend_c g_x11_backend;
extern const clipboard_backend_c g_wayland_backend;
