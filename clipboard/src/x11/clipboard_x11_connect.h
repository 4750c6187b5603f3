// Connection set-up and round trips of the X11 back end that give up at a
// deadline, so a server that accepts connections but never answers (stopped,
// frozen, a stale forwarded display) cannot hold clipboard_new up.
#pragma once

#include <time.h>
#include <xcb/xcb.h>

// Connects to `display_name` (null: DISPLAY) and reads the server's set-up
// before `deadline` (CLOCK_MONOTONIC). Stores the screen number the name
// gives in `*screen`. Null on any failure, the deadline included; nothing is
// left open then. Display names of a form this code does not parse itself
// go to xcb_connect unchanged, whose set-up is not bounded.
xcb_connection_t *x11_connect_before(const char *display_name, int *screen, const timespec &deadline);

// Waits for the reply (or error) of request `sequence` until `deadline`;
// the reply, or null on an error, a broken connection or the deadline. For
// connections no other thread reads from.
void *x11_reply_before(xcb_connection_t *xc, unsigned int sequence, const timespec &deadline);

// Waits until the server has processed every request sent so far, or until
// `deadline`; false when it has not answered by then.
bool x11_sync_before(xcb_connection_t *xc, const timespec &deadline);
