// The data-control objects of a Wayland context: the registry's globals,
// the seat's data device with the offers it announces, and the data sources
// that stand for the context's own texts. Every listener runs on the thread
// that dispatches the connection's events, with `mu` held.
#include <unistd.h>
#include <wayland-client-protocol.h>

#include <cstring>
#include <initializer_list>

#include "clipboard_wayland_context.h"
#include "ext-data-control-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

static_assert(EXT_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE == MANAGER_CREATE_DATA_SOURCE &&
                  ZWLR_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE == MANAGER_CREATE_DATA_SOURCE &&
                  EXT_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE == MANAGER_GET_DATA_DEVICE &&
                  ZWLR_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE == MANAGER_GET_DATA_DEVICE &&
                  EXT_DATA_CONTROL_DEVICE_V1_SET_SELECTION == DEVICE_SET_SELECTION &&
                  ZWLR_DATA_CONTROL_DEVICE_V1_SET_SELECTION == DEVICE_SET_SELECTION &&
                  EXT_DATA_CONTROL_DEVICE_V1_SET_PRIMARY_SELECTION == DEVICE_SET_PRIMARY_SELECTION &&
                  ZWLR_DATA_CONTROL_DEVICE_V1_SET_PRIMARY_SELECTION == DEVICE_SET_PRIMARY_SELECTION &&
                  EXT_DATA_CONTROL_SOURCE_V1_OFFER == SOURCE_OFFER &&
                  ZWLR_DATA_CONTROL_SOURCE_V1_OFFER == SOURCE_OFFER &&
                  EXT_DATA_CONTROL_OFFER_V1_RECEIVE == OFFER_RECEIVE &&
                  ZWLR_DATA_CONTROL_OFFER_V1_RECEIVE == OFFER_RECEIVE &&
                  EXT_DATA_CONTROL_OFFER_V1_DESTROY == OFFER_DESTROY &&
                  ZWLR_DATA_CONTROL_OFFER_V1_DESTROY == OFFER_DESTROY &&
                  EXT_DATA_CONTROL_SOURCE_V1_DESTROY == SOURCE_DESTROY &&
                  ZWLR_DATA_CONTROL_SOURCE_V1_DESTROY == SOURCE_DESTROY,
              "both data-control protocols share their opcodes");

// In order of preference: the standard protocol, then wlroots' original,
// whose version 1 lacks the primary selection.
const wayland_protocol_c g_wayland_protocols[2] = {
    {"ext_data_control_manager_v1", &ext_data_control_manager_v1_interface, &ext_data_control_device_v1_interface,
     &ext_data_control_source_v1_interface, &ext_data_control_offer_v1_interface, 1, 1},
    {"zwlr_data_control_manager_v1", &zwlr_data_control_manager_v1_interface,
     &zwlr_data_control_device_v1_interface, &zwlr_data_control_source_v1_interface,
     &zwlr_data_control_offer_v1_interface, 2, 2},
};

// The MIME types a text is offered under: Wayland programs ask by MIME type,
// X11 programs through XWayland by the ICCCM target names.
static const char *const g_offered_mime_types[] = {
    "text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "TEXT", "STRING",
};

// Listener tables, laid out as the generated ones, with the objects as
// plain proxies so that one table serves both protocols.
struct registry_listener_c {
    void (*global)(void *data, wl_proxy *registry, uint32_t name, const char *interface, uint32_t version);
    void (*global_remove)(void *data, wl_proxy *registry, uint32_t name);
};
struct device_listener_c {
    void (*data_offer)(void *data, wl_proxy *device, wl_proxy *offer);
    void (*selection)(void *data, wl_proxy *device, wl_proxy *offer);
    void (*finished)(void *data, wl_proxy *device);
    void (*primary_selection)(void *data, wl_proxy *device, wl_proxy *offer);
};
struct offer_listener_c {
    void (*offer)(void *data, wl_proxy *offer, const char *mime_type);
};
struct source_listener_c {
    void (*send)(void *data, wl_proxy *source, const char *mime_type, int32_t fd);
    void (*cancelled)(void *data, wl_proxy *source);
};
static_assert(sizeof(registry_listener_c) == sizeof(wl_registry_listener), "registry listener layout");
static_assert(sizeof(device_listener_c) == sizeof(zwlr_data_control_device_v1_listener) &&
                  sizeof(device_listener_c) == sizeof(ext_data_control_device_v1_listener),
              "device listener layout");
static_assert(sizeof(offer_listener_c) == sizeof(zwlr_data_control_offer_v1_listener), "offer listener layout");
static_assert(sizeof(source_listener_c) == sizeof(zwlr_data_control_source_v1_listener), "source listener layout");

// Sets the listener table and user data of a new proxy.
template <class Listener>
static void add_listener(const wayland_lib_c *wl, wl_proxy *proxy, const Listener &listener, void *data) {
    wl->proxy_add_listener(proxy, reinterpret_cast<void (**)(void)>(const_cast<Listener *>(&listener)), data);
}

// ---------------------------------------------------------------------------
// Registry

// A global the compositor offers: the first seat and the data-control managers are kept.
static void on_global(void *data, wl_proxy *, uint32_t name, const char *interface, uint32_t version) {
    auto *cb = static_cast<wayland_clipboard_c *>(data);
    if (strcmp(interface, "wl_seat") == 0) {
        if (!cb->seat_name) cb->seat_name = name;  // the first seat: the one a desktop's clipboard lives on
        return;
    }
    for (size_t i = 0; i < 2; ++i) {
        if (strcmp(interface, g_wayland_protocols[i].manager_name) == 0) {
            cb->manager_names[i] = name;
            cb->manager_versions[i] = version;
        }
    }
}

// A global going away; a withdrawn seat shows as the device's `finished`.
static void on_global_remove(void *, wl_proxy *, uint32_t) {}

static const registry_listener_c g_registry_listener = {on_global, on_global_remove};

bool wayland_listen_registry(wayland_clipboard_c *cb) {
    wl_argument args[1] = {object_arg(nullptr)};
    cb->registry =
        wayland_request(cb->wl, display_proxy(cb->display), WL_DISPLAY_GET_REGISTRY, &wl_registry_interface, args);
    if (!cb->registry) return false;
    add_listener(cb->wl, cb->registry, g_registry_listener, cb);
    return true;
}

// Binds global `name` as `interface` of `version`.
static wl_proxy *bind_global(wayland_clipboard_c *cb, uint32_t name, const wl_interface *interface, uint32_t version) {
    wl_argument args[4];
    args[0].u = name;
    args[1].s = interface->name;
    args[2].u = version;
    args[3] = object_arg(nullptr);
    return cb->wl->proxy_marshal_array_flags(cb->registry, WL_REGISTRY_BIND, interface, version, 0, args);
}

// ---------------------------------------------------------------------------
// Offers announced by the device

// The record of `proxy`, or null.
static wayland_offer_c *find_offer(wayland_clipboard_c *cb, wl_proxy *proxy) {
    for (wayland_offer_c *o = cb->offers; o; o = o->next) {
        if (o->proxy == proxy) return o;
    }
    return nullptr;
}

// Destroys an offer's proxy and record.
static void drop_offer(wayland_clipboard_c *cb, wayland_offer_c *offer) {
    for (wayland_offer_c **link = &cb->offers; *link; link = &(*link)->next) {
        if (*link == offer) {
            *link = offer->next;
            break;
        }
    }
    wayland_request(cb->wl, offer->proxy, OFFER_DESTROY, nullptr, nullptr, true);
    cb->free(offer);
}

// One MIME type of an offer; only the text types this back end reads are kept.
static void on_offer_mime_type(void *data, wl_proxy *proxy, const char *mime_type) {
    auto *cb = static_cast<wayland_clipboard_c *>(data);
    wayland_offer_c *offer = find_offer(cb, proxy);
    if (!offer || !mime_type) return;
    if (strcmp(mime_type, "text/plain;charset=utf-8") == 0) offer->mime_types |= MIME_TEXT_UTF8;
    if (strcmp(mime_type, "UTF8_STRING") == 0) offer->mime_types |= MIME_UTF8_STRING;
    if (strcmp(mime_type, "text/plain") == 0) offer->mime_types |= MIME_TEXT_PLAIN;
}

static const offer_listener_c g_offer_listener = {on_offer_mime_type};

// A new offer, announced before the selection event that names it.
static void on_data_offer(void *data, wl_proxy *, wl_proxy *proxy) {
    auto *cb = static_cast<wayland_clipboard_c *>(data);
    auto *offer = static_cast<wayland_offer_c *>(cb->calloc(1, sizeof(wayland_offer_c)));
    if (!offer) {
        // Without a record the offer is never used: a selection naming it reads as empty.
        wayland_request(cb->wl, proxy, OFFER_DESTROY, nullptr, nullptr, true);
        return;
    }
    offer->proxy = proxy;
    offer->next = cb->offers;
    cb->offers = offer;
    add_listener(cb->wl, proxy, g_offer_listener, cb);
}

// The compositor names the current offer of a selection; the previous one is spent.
static void set_current_offer(wayland_clipboard_c *cb, clipboard_mode mode, wl_proxy *proxy) {
    wayland_selection_c *sel = &cb->selections[mode];
    wayland_offer_c *offer = proxy ? find_offer(cb, proxy) : nullptr;
    if (sel->offer && sel->offer != offer) drop_offer(cb, sel->offer);
    sel->offer = offer;
}

// CLIPBOARD changed hands (a null offer: it is empty).
static void on_selection(void *data, wl_proxy *, wl_proxy *offer) {
    set_current_offer(static_cast<wayland_clipboard_c *>(data), LCB_CLIPBOARD, offer);
}

// PRIMARY changed hands.
static void on_primary_selection(void *data, wl_proxy *, wl_proxy *offer) {
    set_current_offer(static_cast<wayland_clipboard_c *>(data), LCB_SELECTION, offer);
}

// The device is no longer valid (its seat went away).
static void on_device_finished(void *data, wl_proxy *device) {
    auto *cb = static_cast<wayland_clipboard_c *>(data);
    cb->device_finished = true;
    if (device == cb->device) {
        wayland_request(cb->wl, device, DEVICE_DESTROY, nullptr, nullptr, true);
        cb->device = nullptr;
    }
}

static const device_listener_c g_device_listener = {on_data_offer, on_selection, on_device_finished,
                                                    on_primary_selection};

bool wayland_bind_device(wayland_clipboard_c *cb) {
    size_t chosen = 0;
    while (chosen < 2 && !cb->manager_names[chosen]) ++chosen;
    if (chosen == 2 || !cb->seat_name) return false;
    const wayland_protocol_c *protocol = &g_wayland_protocols[chosen];
    const uint32_t offered = cb->manager_versions[chosen];
    const uint32_t version = offered < protocol->max_version ? offered : protocol->max_version;
    cb->protocol = protocol;
    cb->primary = version >= protocol->primary_version;

    cb->seat = bind_global(cb, cb->seat_name, &wl_seat_interface, 1);
    cb->manager = bind_global(cb, cb->manager_names[chosen], protocol->manager, version);
    if (!cb->seat || !cb->manager) return false;
    wl_argument args[2] = {object_arg(nullptr), object_arg(cb->seat)};
    cb->device = wayland_request(cb->wl, cb->manager, MANAGER_GET_DATA_DEVICE, protocol->device, args);
    if (!cb->device) return false;
    add_listener(cb->wl, cb->device, g_device_listener, cb);
    return true;
}

// ---------------------------------------------------------------------------
// Sources standing for the context's texts

// The entry whose data source is `source`, or null.
static wayland_selection_c *find_source(wayland_clipboard_c *cb, wl_proxy *source) {
    for (auto &sel : cb->selections) {
        if (sel.source == source) return &sel;
    }
    return nullptr;
}

// Whether `mime_type` is one the texts are offered as.
static bool offered_mime_type(const char *mime_type) {
    for (const char *offered : g_offered_mime_types) {
        if (mime_type && strcmp(mime_type, offered) == 0) return true;
    }
    return false;
}

// A requestor wants the text: a thread of its own writes it into `fd`.
static void on_send(void *data, wl_proxy *source, const char *mime_type, int32_t fd) {
    auto *cb = static_cast<wayland_clipboard_c *>(data);
    wayland_selection_c *sel = find_source(cb, source);
    if (!sel || !sel->text || !offered_mime_type(mime_type)) {
        close(fd);  // refused: the requestor reads an empty text
        return;
    }
    wayland_serve(cb, sel->text, fd);
}

// Another client took the selection: the text is no longer offered.
static void on_cancelled(void *data, wl_proxy *source) {
    auto *cb = static_cast<wayland_clipboard_c *>(data);
    if (wayland_selection_c *sel = find_source(cb, source)) {
        sel->has_ownership = false;
        wayland_release_text(cb, sel->text);
        sel->text = nullptr;
        sel->source = nullptr;
    }
    wayland_request(cb->wl, source, SOURCE_DESTROY, nullptr, nullptr, true);
}

static const source_listener_c g_source_listener = {on_send, on_cancelled};

// Sends `source` (or none) as the selection of `mode`.
static void set_device_selection(wayland_clipboard_c *cb, clipboard_mode mode, wl_proxy *source) {
    wl_argument args[1] = {object_arg(source)};
    const uint32_t opcode = mode == LCB_CLIPBOARD ? DEVICE_SET_SELECTION : DEVICE_SET_PRIMARY_SELECTION;
    wayland_request(cb->wl, cb->device, opcode, nullptr, args);
}

bool wayland_offer_text(wayland_clipboard_c *cb, clipboard_mode mode) {
    if (!cb->device) return false;
    wl_argument args[1] = {object_arg(nullptr)};
    wl_proxy *source = wayland_request(cb->wl, cb->manager, MANAGER_CREATE_DATA_SOURCE, cb->protocol->source, args);
    if (!source) return false;
    add_listener(cb->wl, source, g_source_listener, cb);
    for (const char *mime_type : g_offered_mime_types) {
        wl_argument offer[1];
        offer[0].s = mime_type;
        wayland_request(cb->wl, source, SOURCE_OFFER, nullptr, offer);
    }
    set_device_selection(cb, mode, source);
    wayland_selection_c *sel = &cb->selections[mode];
    // The compositor cancels the replaced source; it is spent here already.
    if (sel->source) wayland_request(cb->wl, sel->source, SOURCE_DESTROY, nullptr, nullptr, true);
    sel->source = source;
    return true;
}

void wayland_clear_selection(wayland_clipboard_c *cb, clipboard_mode mode) {
    if (cb->device) set_device_selection(cb, mode, nullptr);
}

void wayland_destroy_proxies(wayland_clipboard_c *cb) {
    const wayland_lib_c *wl = cb->wl;
    while (cb->offers) {
        wayland_offer_c *offer = cb->offers;
        cb->offers = offer->next;
        wl->proxy_destroy(offer->proxy);
        cb->free(offer);
    }
    for (auto &sel : cb->selections) {
        sel.offer = nullptr;
        if (sel.source) wl->proxy_destroy(sel.source);
        sel.source = nullptr;
    }
    for (wl_proxy **proxy : {&cb->device, &cb->manager, &cb->seat, &cb->registry}) {
        if (*proxy) wl->proxy_destroy(*proxy);
        *proxy = nullptr;
    }
}

void wayland_release_text(wayland_clipboard_c *cb, wayland_text_c *text) {
    if (text && --text->holders == 0) cb->free(text);
}
