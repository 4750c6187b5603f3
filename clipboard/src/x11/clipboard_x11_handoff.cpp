// The hand-off: the context converts CLIPBOARD_MANAGER to SAVE_TARGETS with
// a property on its own window listing the targets to save. The manager
// then fetches those targets from CLIPBOARD (the event thread serves it),
// takes CLIPBOARD over once we are gone, and answers the conversion.
#include "clipboard_x11_handoff.h"

#include <pthread.h>

#include "clipboard_x11_internal.h"

namespace {

// True when the context owns CLIPBOARD and holds a text for it.
bool owns_clipboard_text(x11_clipboard_c *cb) {
    MutexLock lock(&cb->mu);
    const selection_c &sel = cb->selections[LCB_CLIPBOARD];
    return lock.locked() && sel.has_ownership && sel.text;
}

// True when some client owns CLIPBOARD_MANAGER.
bool manager_present(x11_clipboard_c *cb) {
    xcb_get_selection_owner_cookie_t cookie = xcb_get_selection_owner(cb->xc, std_atom(cb, X_ATOM_CLIPBOARD_MANAGER));
    xcb_ptr<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(cb->xc, cookie, nullptr));
    return owner && owner->owner != XCB_NONE;
}

}  // namespace

void x11_handoff_to_manager(x11_clipboard_c *cb) {
    if (!owns_clipboard_text(cb) || !manager_present(cb)) return;
    const xcb_atom_t save_targets = std_atom(cb, X_ATOM_SAVE_TARGETS);
    const xcb_atom_t targets[] = {std_atom(cb, X_ATOM_UTF8_STRING)};
    xcb_change_property(cb->xc, XCB_PROP_MODE_REPLACE, cb->xw, save_targets, XCB_ATOM_ATOM, 32, 1, targets);

    MutexLock lock(&cb->mu);
    if (!lock.locked()) return;
    cb->handoff.waiting = true;
    cb->handoff.answered = false;
    xcb_convert_selection(cb->xc, cb->xw, std_atom(cb, X_ATOM_CLIPBOARD_MANAGER), save_targets, save_targets,
                          XCB_CURRENT_TIME);
    xcb_flush(cb->xc);
    const timespec deadline = x11_deadline_after(x11_monotonic_now(), kX11HandoffTimeoutMs);
    int rc = 0;
    while (rc == 0 && !cb->handoff.answered) rc = pthread_cond_timedwait(&cb->cond, &cb->mu, &deadline);
    cb->handoff.waiting = false;
}

bool x11_handoff_answered(x11_clipboard_c *cb, const xcb_selection_notify_event_t *e) {
    if (e->selection != std_atom(cb, X_ATOM_CLIPBOARD_MANAGER)) return false;
    MutexLock lock(&cb->mu);
    if (lock.locked() && cb->handoff.waiting) {
        cb->handoff.answered = true;
        pthread_cond_broadcast(&cb->cond);
    }
    return true;
}
