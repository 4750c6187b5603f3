// The X11 back end's context and the small owners its files share.
#pragma once

#include <pthread.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

#include "clipboard.h"
#include "clipboard_backend.h"
#include "clipboard_lock.h"
#include "clipboard_x11_incr.h"
#include "clipboard_x11_read.h"
#include "clipboard_x11_text.h"

// Owns whatever libxcb hands out (replies, events, errors): libxcb allocates
// them with the system's malloc, whatever the context's allocator hooks are.
struct FreeDeleter {
    void operator()(void *p) const noexcept { std::free(p); }
};
template <class T>
using xcb_ptr = std::unique_ptr<T, FreeDeleter>;

// The atoms every context interns at creation, indexing g_std_atom_names.
enum std_x_atoms {
    X_ATOM_TARGETS,
    X_ATOM_MULTIPLE,
    X_ATOM_TIMESTAMP,
    X_ATOM_INCR,
    X_ATOM_CLIPBOARD,
    X_ATOM_UTF8_STRING,
    X_ATOM_CLIPBOARD_MANAGER,  // the clipboard manager's selection
    X_ATOM_SAVE_TARGETS,       // the hand-off to it (and its property on xw)
    X_ATOM_ATOM_PAIR,          // the type of a MULTIPLE request's list
    X_ATOM_NULL,               // the type of a side-effect target's empty answer
    X_ATOM_END
};

// A slot holds its intern request's cookie until the reply is read, then the atom.
union atom_c {
    xcb_atom_t atom;
    xcb_intern_atom_cookie_t cookie;
};
static_assert(sizeof(atom_c) == 4, "an atom slot is 32 bits");

// The state of one selection; every member but `xmode` is guarded by `mu`.
struct selection_c {
    bool has_ownership;
    // The context's own text, or the last text read from another owner;
    // shared with the transfers still sending it.
    shared_text_c *text;
    xcb_atom_t target;
    xcb_atom_t xmode;
    // Sequence number of this context's latest SetSelectionOwner for the
    // selection; a SelectionClear the server generated before that request
    // is stale (see x11_clear_selection).
    uint32_t owner_request;
    selection_read_c read;
};

struct x11_clipboard_c : clipboard_c {
    xcb_connection_t *xc;
    xcb_screen_t *xs;
    atom_c std_atoms[X_ATOM_END];
    xcb_window_t xw;
    int32_t action_timeout;
    uint32_t transfer_size;
    pthread_t event_loop;
    bool event_loop_initted;
    pthread_mutex_t mu;
    bool mu_initted;
    pthread_cond_t cond;  // waits run on CLOCK_MONOTONIC
    bool cond_initted;
    selection_c selections[LCB_MODE_END];
    // Incremental sending of large texts; set up and used by the event thread only.
    incr_sender_c incr;
    // Incremental answers being received, one per entry; event thread only.
    incr_incoming_c incoming[LCB_MODE_END];
    // The hand-off to a clipboard manager at release, guarded by `mu`:
    // `waiting` while clipboard_free waits, `answered` once the manager has.
    struct {
        bool waiting;
        bool answered;
    } handoff;
};

// Owns a buffer from the context's allocator hooks.
struct HookFree {
    clipboard_free_fn release;
    void operator()(void *p) const noexcept {
        if (p) release(p);
    }
};
using hook_buffer = std::unique_ptr<unsigned char, HookFree>;

// The back end's own context behind a context the public calls hand over.
inline x11_clipboard_c *x11_context(clipboard_c *cb) { return static_cast<x11_clipboard_c *>(cb); }

// The interned atom at `index`.
inline xcb_atom_t std_atom(const x11_clipboard_c *cb, std_x_atoms index) { return cb->std_atoms[index].atom; }

// The entry whose X selection is `selection`, or null.
inline selection_c *find_selection(x11_clipboard_c *cb, xcb_atom_t selection) {
    for (auto &sel : cb->selections) {
        if (sel.xmode == selection) return &sel;
    }
    return nullptr;
}

// Lets go of an entry's text; transfers still sending it keep it alive.
inline void drop_selection_data(x11_clipboard_c *, selection_c *sel) {
    shared_text_unref(sel->text);
    sel->text = nullptr;
}
