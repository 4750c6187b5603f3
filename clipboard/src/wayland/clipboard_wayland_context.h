// The Wayland back end's context and what its files share. The back end
// speaks a compositor's data-control protocol (ext_data_control_v1, else
// wlr_data_control_unstable_v1), which needs no surface and no keyboard
// focus: the selection is set and read on behalf of a seat.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "clipboard.h"
#include "clipboard_backend.h"
#include "wayland_client_lib.h"

// The interfaces of one data-control protocol. ext_data_control_v1 and
// zwlr_data_control_unstable_v1 have the same requests and events under the
// same opcodes, so one set of listeners serves both.
struct wayland_protocol_c {
    const char *manager_name;
    const wl_interface *manager;
    const wl_interface *device;
    const wl_interface *source;
    const wl_interface *offer;
    uint32_t max_version;      // newest manager version this back end speaks
    uint32_t primary_version;  // first manager version with the primary selection
};

// Opcodes shared by both protocols (checked against the generated headers
// in clipboard_wayland_protocol.cpp).
enum wayland_opcode : uint32_t {
    MANAGER_CREATE_DATA_SOURCE = 0,
    MANAGER_GET_DATA_DEVICE = 1,
    MANAGER_DESTROY = 2,
    DEVICE_SET_SELECTION = 0,
    DEVICE_DESTROY = 1,
    DEVICE_SET_PRIMARY_SELECTION = 2,
    SOURCE_OFFER = 0,
    SOURCE_DESTROY = 1,
    OFFER_RECEIVE = 0,
    OFFER_DESTROY = 1,
};

// A text set through the context, shared by its selection entry and the
// threads serving it; freed through the context's allocator when the last
// holder lets go (under `mu`). The bytes follow the header, then a zero byte.
struct wayland_text_c {
    size_t holders;
    size_t length;
    unsigned char *bytes() { return reinterpret_cast<unsigned char *>(this + 1); }
};

// MIME types an offer carries that this back end reads, as bits.
enum wayland_mime_bits : unsigned {
    MIME_TEXT_UTF8 = 1u << 0,  // text/plain;charset=utf-8
    MIME_UTF8_STRING = 1u << 1,
    MIME_TEXT_PLAIN = 1u << 2,
};

// An offer the compositor introduced; the proxy's user data points here.
struct wayland_offer_c {
    wl_proxy *proxy;
    unsigned mime_types;  // wayland_mime_bits
    wayland_offer_c *next;
};

// The state of one selection; guarded by `mu`.
struct wayland_selection_c {
    bool has_ownership;
    wayland_text_c *text;    // what this context offers; null when it lost or failed to copy
    wl_proxy *source;        // the data source standing for `text`
    wayland_offer_c *offer;  // the compositor's current selection, or null (none)
};

// One thread writing a text into a requestor's pipe.
struct wayland_writer_c {
    pthread_t thread;
    bool done;  // the thread has finished its work and may be joined (under mu)
    struct wayland_clipboard_c *cb;
    wayland_text_c *text;
    int fd;
    wayland_writer_c *next;
};

struct wayland_clipboard_c : clipboard_c {
    const wayland_lib_c *wl;
    int32_t action_timeout;
    wl_display *display;
    wl_proxy *registry;
    wl_proxy *seat;
    wl_proxy *manager;
    wl_proxy *device;
    const wayland_protocol_c *protocol;
    bool primary;  // the manager's version has the primary selection
    // Globals found while the registry is read at creation.
    uint32_t seat_name;
    uint32_t manager_names[2];     // by index into the protocol table; 0: not offered
    uint32_t manager_versions[2];
    bool device_finished;  // the compositor withdrew the device (the seat went)
    bool connection_lost;  // the event thread saw the connection break

    pthread_mutex_t mu;  // guards the entries, the offers, the writers; held while events are dispatched
    bool mu_initted;
    int wake_fd;  // eventfd: wakes the event thread (new requests to flush, or stop); -1 when none
    int stop_fd;  // eventfd: readable once the context is being freed; ends the writers; -1 when none
    bool stopping;
    pthread_t event_loop;
    bool event_loop_initted;

    wayland_selection_c selections[LCB_MODE_END];
    wayland_offer_c *offers;  // every offer still alive
    wayland_writer_c *writers;
    size_t writer_count;
};

inline wayland_clipboard_c *wayland_context(clipboard_c *cb) { return static_cast<wayland_clipboard_c *>(cb); }

// Milliseconds a read waits, and a writer waits for its reader: `requested`,
// or 1500 when it is 0 or less.
int32_t wayland_effective_timeout(int32_t requested);

// Starts a thread with every asynchronous signal blocked (so a write to a
// reader that went away gives EPIPE, not SIGPIPE) and the fault signals open.
bool wayland_start_thread(pthread_t *thread, void *(*body)(void *), void *arg);

// clipboard_wayland_protocol.cpp: the registry, the device, the offers and
// the sources. The listeners run with `mu` held.
extern const wayland_protocol_c g_wayland_protocols[2];
// Asks for the registry and records the globals of interest.
bool wayland_listen_registry(wayland_clipboard_c *cb);
// Binds the seat and the best data-control manager found, and gets the
// seat's data device. False when the compositor offers none.
bool wayland_bind_device(wayland_clipboard_c *cb);
// Offers `text` on the selection of `mode` through a new data source.
bool wayland_offer_text(wayland_clipboard_c *cb, clipboard_mode mode);
// Asks the compositor to leave the selection of `mode` empty.
void wayland_clear_selection(wayland_clipboard_c *cb, clipboard_mode mode);
// Destroys every proxy of the context (the display stays).
void wayland_destroy_proxies(wayland_clipboard_c *cb);
// Lets go of a shared text (mu held, or no other thread alive).
void wayland_release_text(wayland_clipboard_c *cb, wayland_text_c *text);

// clipboard_wayland_serve.cpp: one thread per transfer to a requestor.
// Starts writing the entry's text into `fd` (taken over); refuses (closes
// it) when too many transfers run already or the thread cannot start.
void wayland_serve(wayland_clipboard_c *cb, wayland_text_c *text, int fd);
// Joins writers that have finished (mu held).
void wayland_reap_writers(wayland_clipboard_c *cb);
// Tells every writer to stop and joins them all (mu not held).
void wayland_stop_writers(wayland_clipboard_c *cb);

// clipboard_wayland_read.cpp: reading the current selection's text.
// The MIME type to ask an offer for, or null when it carries no text.
const char *wayland_text_mime(unsigned mime_types);
// A new NUL-terminated copy of the text another client offers on the
// selection of `mode`, or null (no selection, no text type, time-out).
char *wayland_read_offer(wayland_clipboard_c *cb, clipboard_mode mode, int *length);
