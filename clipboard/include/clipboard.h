/* Clipboard: owns the CLIPBOARD and PRIMARY selections from a connection
 * and event thread of its own (X11, or a Wayland compositor's data-control
 * protocol), serves them to other clients for as long as the context lives,
 * and reads the text other clients hold.
 *
 * Operations answer with bool or null; warnings and errors of the back end
 * go to standard error, each line beginning with the function's name. */
#ifndef CLIPBOARD_H
#define CLIPBOARD_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum clipboard_mode {
    LCB_CLIPBOARD = 0, /* the "CLIPBOARD" selection */
    LCB_SELECTION = 1, /* the PRIMARY selection */
    LCB_MODE_END = 2   /* number of modes; not a valid mode */
} clipboard_mode;

typedef void *(*clipboard_malloc_fn)(size_t size);
typedef void *(*clipboard_calloc_fn)(size_t count, size_t size);
typedef void *(*clipboard_realloc_fn)(void *ptr, size_t size);
typedef void (*clipboard_free_fn)(void *ptr);

typedef struct clipboard_opts_x11 {
    /* Milliseconds a read waits for another owner's answer, and the longest
     * clipboard_new waits for the server; <= 0 means 1500. */
    int32_t action_timeout;
    /* Bytes fetched per property read, rounded down to a multiple of 4;
     * 0 after rounding means 1048576. */
    uint32_t transfer_size;
    /* X display to connect to; null means DISPLAY. */
    const char *display_name;
} clipboard_opts_x11;

typedef struct clipboard_opts_win32 {
    int32_t max_retries;
    int32_t retry_delay;
} clipboard_opts_win32;

/* Which window system a context uses. */
typedef enum clipboard_backend {
    LCB_BACKEND_AUTO = 0, /* CLIPBOARD_BACKEND if set, else the best one found */
    LCB_BACKEND_X11 = 1,
    LCB_BACKEND_WAYLAND = 2
} clipboard_backend;

typedef struct clipboard_opts_wayland {
    /* Wayland display to connect to; null means WAYLAND_DISPLAY. The
     * Wayland back end takes its time-outs from x11.action_timeout. */
    const char *display_name;
} clipboard_opts_wayland;

typedef struct clipboard_opts {
    clipboard_opts_x11 x11;
    clipboard_opts_win32 win32;
    /* Optional allocator hooks; a null member means the system's function. */
    clipboard_malloc_fn user_malloc_fn;
    clipboard_calloc_fn user_calloc_fn;
    clipboard_realloc_fn user_realloc_fn;
    clipboard_free_fn user_free_fn;
    /* Added members; zero-filled options keep the earlier behaviour. */
    clipboard_backend backend;
    clipboard_opts_wayland wayland;
} clipboard_opts;

typedef struct clipboard_c clipboard_c;

/* A new context, or null on any failure (nothing is printed). A null
 * `cb_opts` means the defaults. */
clipboard_c *clipboard_new(clipboard_opts *cb_opts);
/* Ends the context: its selections are given up and its thread joined.
 * When it owns CLIPBOARD with a text and a clipboard manager runs, the text
 * is first handed to the manager (ICCCM SAVE_TARGETS), waiting at most one
 * second for its answer. A null context is accepted. */
void clipboard_free(clipboard_c *cb);
/* Asks the server to leave the selection of `mode` without an owner. */
void clipboard_clear(clipboard_c *cb, clipboard_mode mode);
/* Whether this context set a text on the selection and has not lost it. */
bool clipboard_has_ownership(clipboard_c *cb, clipboard_mode mode);
/* Offers a copy of `length` bytes of `src` (strlen when negative) as
 * UTF8_STRING on the selection of `mode`. */
bool clipboard_set_text_ex(clipboard_c *cb, const char *src, int length, clipboard_mode mode);
/* clipboard_set_text_ex(cb, src, -1, LCB_CLIPBOARD) */
bool clipboard_set_text(clipboard_c *cb, const char *src);
/* A new NUL-terminated copy of the selection's text, or null. When a copy is
 * returned and `length` is not null, its length is stored there. Release the
 * copy with the context's free function. */
char *clipboard_text_ex(clipboard_c *cb, int *length, clipboard_mode mode);
/* clipboard_text_ex(cb, null, LCB_CLIPBOARD) */
char *clipboard_text(clipboard_c *cb);

#ifdef __cplusplus
}
#endif

#endif /* CLIPBOARD_H */
