// libwayland-client, loaded with dlopen the first time a context finds a
// Wayland session: a short-lived program that never meets a compositor
// (the tool in text mode, an X11 session) pays nothing for it.
//
// Requests are sent through wl_proxy_marshal_array_flags rather than the
// scanner's inline wrappers, whose variadic marshal call would need the
// library at link time.
#pragma once

#include <stdint.h>
#include <wayland-client-core.h>

struct wayland_lib_c {
    wl_display *(*display_connect)(const char *name);
    void (*display_disconnect)(wl_display *display);
    int (*display_get_fd)(wl_display *display);
    int (*display_dispatch_pending)(wl_display *display);
    int (*display_prepare_read)(wl_display *display);
    int (*display_read_events)(wl_display *display);
    void (*display_cancel_read)(wl_display *display);
    int (*display_flush)(wl_display *display);
    int (*display_get_error)(wl_display *display);
    wl_proxy *(*proxy_marshal_array_flags)(wl_proxy *proxy, uint32_t opcode, const wl_interface *interface,
                                           uint32_t version, uint32_t flags, wl_argument *args);
    int (*proxy_add_listener)(wl_proxy *proxy, void (**implementation)(void), void *data);
    void (*proxy_destroy)(wl_proxy *proxy);
    uint32_t (*proxy_get_version)(wl_proxy *proxy);
    void *(*proxy_get_user_data)(wl_proxy *proxy);
};

// The library's entry points, loaded on the first call; null when
// libwayland-client cannot be loaded or lacks one of them. The library
// stays loaded for the rest of the process.
const wayland_lib_c *wayland_lib();

// Sends request `opcode` on `proxy` with `args`; the new object when the
// request creates one of `interface`. `destroy` ends the proxy with it.
wl_proxy *wayland_request(const wayland_lib_c *wl, wl_proxy *proxy, uint32_t opcode, const wl_interface *interface,
                          wl_argument *args, bool destroy = false);

// The display as the proxy its requests go through.
inline wl_proxy *display_proxy(wl_display *display) { return reinterpret_cast<wl_proxy *>(display); }

// An object argument.
inline wl_argument object_arg(wl_proxy *proxy) {
    wl_argument arg{};
    arg.o = reinterpret_cast<wl_object *>(proxy);
    return arg;
}
