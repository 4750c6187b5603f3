/*
 * Loads libwayland-client at run time and fills one process-wide table of function pointers with
 * its entry points. `wayland_lib` runs the load on its first call, and every later call returns
 * that same outcome. `wayland_request` sends each request through the resolved marshal entry
 * point.
 */
#include "wayland_client_lib.h"

#include <dlfcn.h>

namespace {

// Resolves every entry point of `lib`; false when one is missing.
bool resolve(void *handle, wayland_lib_c *lib) {
    // Pairs each exported symbol name with the field of `lib` that receives its address.
    struct entry {
        const char *name;
        void **slot;
    };
    const entry entries[] = {
        {"wl_display_connect", reinterpret_cast<void **>(&lib->display_connect)},
        {"wl_display_disconnect", reinterpret_cast<void **>(&lib->display_disconnect)},
        {"wl_display_get_fd", reinterpret_cast<void **>(&lib->display_get_fd)},
        {"wl_display_dispatch_pending", reinterpret_cast<void **>(&lib->display_dispatch_pending)},
        {"wl_display_prepare_read", reinterpret_cast<void **>(&lib->display_prepare_read)},
        {"wl_display_read_events", reinterpret_cast<void **>(&lib->display_read_events)},
        {"wl_display_cancel_read", reinterpret_cast<void **>(&lib->display_cancel_read)},
        {"wl_display_flush", reinterpret_cast<void **>(&lib->display_flush)},
        {"wl_display_get_error", reinterpret_cast<void **>(&lib->display_get_error)},
        {"wl_proxy_marshal_array_flags", reinterpret_cast<void **>(&lib->proxy_marshal_array_flags)},
        {"wl_proxy_add_listener", reinterpret_cast<void **>(&lib->proxy_add_listener)},
        {"wl_proxy_destroy", reinterpret_cast<void **>(&lib->proxy_destroy)},
        {"wl_proxy_get_version", reinterpret_cast<void **>(&lib->proxy_get_version)},
        {"wl_proxy_get_user_data", reinterpret_cast<void **>(&lib->proxy_get_user_data)},
    };
    for (const entry &e : entries) {
        *e.slot = dlsym(handle, e.name);
        // Stops at the first missing symbol; slots filled so far stay set, but `load` then returns
        // null, so the table is never handed out.
        if (!*e.slot) return false;
    }
    return true;
}

// Loads the library once; the handle is never closed, since contexts of any
// thread may use it until the process ends.
const wayland_lib_c *load() {
    static wayland_lib_c lib;
    void *handle = dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!handle) return nullptr;
    if (!resolve(handle, &lib)) {
        // A library lacking an entry point is closed again.
        dlclose(handle);
        return nullptr;
    }
    return &lib;
}

}  // namespace

const wayland_lib_c *wayland_lib() {
    // The static initialiser runs `load` once, even when threads make the first call together; a
    // failure is kept as well, so later calls return null without trying again.
    static const wayland_lib_c *const lib = load();
    return lib;
}

wl_proxy *wayland_request(const wayland_lib_c *wl, wl_proxy *proxy, uint32_t opcode, const wl_interface *interface,
                          wl_argument *args, bool destroy) {
    // Requests without arguments still hand the marshal call a valid array.
    wl_argument none[1] = {};
    // Passing the proxy's own version gives any object the request creates the version of its
    // parent.
    return wl->proxy_marshal_array_flags(proxy, opcode, interface, wl->proxy_get_version(proxy),
                                         destroy ? WL_MARSHAL_FLAG_DESTROY : 0, args ? args : none);
}
