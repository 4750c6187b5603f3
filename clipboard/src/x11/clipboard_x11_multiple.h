// Targets of the X11 back end that stand for other conversions or for an
// action rather than for a form of the text: MULTIPLE and SAVE_TARGETS.
#pragma once

#include <xcb/xcb.h>

#include "clipboard_x11_context.h"

// Answers one conversion request (clipboard_x11.cpp): writes the requested
// form on the requestor's window; false when the request is refused. May
// set the request's property when it was None.
bool x11_transmit_selection(x11_clipboard_c *cb, xcb_selection_request_event_t *req);

// MULTIPLE (ICCCM section 2.6.2): converts each (target, property) pair
// listed in the request's property and writes the list back with None in
// place of the property of each pair refused. False when the list cannot
// be read.
bool x11_serve_multiple(x11_clipboard_c *cb, const xcb_selection_request_event_t *req);

// SAVE_TARGETS asked of an owner that is not a clipboard manager: the empty
// answer of a side-effect target (ICCCM section 2.6.3), a zero-length
// property of type NULL.
bool x11_serve_save_targets(x11_clipboard_c *cb, const xcb_selection_request_event_t *req);
