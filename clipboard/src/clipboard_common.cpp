// The public calls: argument checks, the allocator, and the choice of back
// end; everything that touches a window system is behind clipboard_backend_c.
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "clipboard.h"
#include "clipboard_backend.h"

// True for LCB_CLIPBOARD and LCB_SELECTION. A C caller may pass any int; its
// bytes are read as an integer, since loading a value outside the enum's
// range as the enum type is undefined in C++.
static bool valid_mode(const clipboard_mode &mode) {
    std::underlying_type_t<clipboard_mode> raw;
    static_assert(sizeof raw == sizeof mode, "the mode is passed as its underlying integer");
    memcpy(&raw, &mode, sizeof raw);
    return raw == LCB_CLIPBOARD || raw == LCB_SELECTION;
}

// The caller's allocator hooks, the system's functions where one is null.
static clipboard_hooks_c resolve_hooks(const clipboard_opts &opts) {
    return clipboard_hooks_c{
        opts.user_malloc_fn ? opts.user_malloc_fn : std::malloc,
        opts.user_calloc_fn ? opts.user_calloc_fn : std::calloc,
        opts.user_realloc_fn ? opts.user_realloc_fn : std::realloc,
        opts.user_free_fn ? opts.user_free_fn : std::free,
    };
}

// Back ends in the order they are tried when the caller leaves the choice
// open. Wayland's comes first: under a compositor with data-control it
// reaches native programs whatever window has the focus, which the X11
// selection, passed on by XWayland, does not; it steps aside at once where
// there is no such compositor.
static const clipboard_backend_c *const g_backends[] = {&g_wayland_backend, &g_x11_backend};

// The back end named `name` ("x11", ...), or null.
static const clipboard_backend_c *backend_named(const char *name) {
    for (const clipboard_backend_c *backend : g_backends) {
        if (strcmp(backend->name, name) == 0) return backend;
    }
    return nullptr;
}

// The name of the back end the caller forces ("" for a choice out of
// range), or null when the choice is left open: the option first, then the
// environment's CLIPBOARD_BACKEND ("x11", "wayland").
static const char *forced_backend_name(const clipboard_opts &opts) {
    std::underlying_type_t<clipboard_backend> raw;
    static_assert(sizeof raw == sizeof opts.backend, "the back end is passed as its underlying integer");
    memcpy(&raw, &opts.backend, sizeof raw);
    switch (raw) {
        case LCB_BACKEND_AUTO: {
            const char *env = getenv("CLIPBOARD_BACKEND");
            return env && *env ? env : nullptr;
        }
        case LCB_BACKEND_X11: return "x11";
        case LCB_BACKEND_WAYLAND: return "wayland";
        default: return "";
    }
}

clipboard_c *clipboard_new(clipboard_opts *cb_opts) {
    const clipboard_opts opts = cb_opts ? *cb_opts : clipboard_opts{};
    const clipboard_hooks_c hooks = resolve_hooks(opts);
    if (const char *name = forced_backend_name(opts)) {
        const clipboard_backend_c *backend = backend_named(name);
        return backend ? backend->create(opts, hooks) : nullptr;
    }
    for (const clipboard_backend_c *backend : g_backends) {
        if (clipboard_c *cb = backend->create(opts, hooks)) return cb;
    }
    return nullptr;
}

void clipboard_free(clipboard_c *cb) {
    if (cb) cb->backend->destroy(cb);
}

void clipboard_clear(clipboard_c *cb, clipboard_mode mode) {
    if (cb && valid_mode(mode)) cb->backend->clear(cb, mode);
}

bool clipboard_has_ownership(clipboard_c *cb, clipboard_mode mode) {
    return cb && valid_mode(mode) && cb->backend->has_ownership(cb, mode);
}

bool clipboard_set_text_ex(clipboard_c *cb, const char *src, int length, clipboard_mode mode) {
    if (!cb || !src || length == 0 || !valid_mode(mode)) return false;
    const size_t size = length < 0 ? strlen(src) : static_cast<size_t>(length);
    return cb->backend->set_text(cb, src, size, mode);
}

bool clipboard_set_text(clipboard_c *cb, const char *src) {
    return clipboard_set_text_ex(cb, src, -1, LCB_CLIPBOARD);
}

char *clipboard_text_ex(clipboard_c *cb, int *length, clipboard_mode mode) {
    if (!cb || !valid_mode(mode)) return nullptr;
    return cb->backend->text(cb, length, mode);
}

char *clipboard_text(clipboard_c *cb) { return clipboard_text_ex(cb, nullptr, LCB_CLIPBOARD); }
