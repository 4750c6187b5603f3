// The hand-off of CLIPBOARD to a clipboard manager when a context ends
// (ICCCM section 2.6.3 and freedesktop.org's clipboard-manager convention).
#pragma once

#include <xcb/xcb.h>

#include "clipboard_x11_context.h"

// Longest time clipboard_free waits for a manager's answer. Some managers
// (xfce4-clipman) own CLIPBOARD_MANAGER but never answer.
constexpr int32_t kX11HandoffTimeoutMs = 1000;

// When the context owns CLIPBOARD with a text and a client owns
// CLIPBOARD_MANAGER: asks that manager to save the text (SAVE_TARGETS) and
// waits, while the event thread serves the manager's requests, until it
// answers or kX11HandoffTimeoutMs passed. Returns at once otherwise. On the
// caller's thread, before the window is destroyed.
void x11_handoff_to_manager(x11_clipboard_c *cb);

// On the event thread: true when `e` is the manager's answer to the
// hand-off (the waiting caller is then woken); false for any other event.
bool x11_handoff_answered(x11_clipboard_c *cb, const xcb_selection_notify_event_t *e);
