// MULTIPLE and SAVE_TARGETS. ICCCM section 2.6.2 counts MULTIPLE among the
// targets every owner must support; clipboard managers fetch through it
// when they take a text over (xfsettingsd refuses the hand-off without it).
#include "clipboard_x11_multiple.h"

namespace {

// Most pairs one MULTIPLE request may list; a longer list is refused whole.
constexpr uint32_t kMaxPairs = 64;

}  // namespace

bool x11_serve_multiple(x11_clipboard_c *cb, const xcb_selection_request_event_t *req) {
    xcb_get_property_cookie_t cookie = xcb_get_property(cb->xc, 0, req->requestor, req->property,
                                                        XCB_GET_PROPERTY_TYPE_ANY, 0, 2 * kMaxPairs);
    xcb_ptr<xcb_get_property_reply_t> reply(xcb_get_property_reply(cb->xc, cookie, nullptr));
    // The list is of type ATOM_PAIR; some requestors write it as ATOM.
    if (!reply || reply->format != 32 || reply->bytes_after != 0 ||
        (reply->type != std_atom(cb, X_ATOM_ATOM_PAIR) && reply->type != XCB_ATOM_ATOM)) {
        return false;
    }
    const auto count = static_cast<uint32_t>(xcb_get_property_value_length(reply.get()) / 4) & ~UINT32_C(1);
    xcb_atom_t pairs[2 * kMaxPairs];
    const auto *listed = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply.get()));
    for (uint32_t i = 0; i < count; ++i) pairs[i] = listed[i];

    for (uint32_t i = 0; i < count; i += 2) {
        xcb_selection_request_event_t one = *req;
        one.target = pairs[i];
        one.property = pairs[i + 1];
        // A pair needs a property of its own, and MULTIPLE does not nest.
        const bool served =
            one.property != XCB_NONE && one.target != std_atom(cb, X_ATOM_MULTIPLE) && x11_transmit_selection(cb, &one);
        if (!served) pairs[i + 1] = XCB_NONE;
    }
    xcb_change_property(cb->xc, XCB_PROP_MODE_REPLACE, req->requestor, req->property, std_atom(cb, X_ATOM_ATOM_PAIR),
                        32, count, pairs);
    return true;
}

bool x11_serve_save_targets(x11_clipboard_c *cb, const xcb_selection_request_event_t *req) {
    xcb_change_property(cb->xc, XCB_PROP_MODE_REPLACE, req->requestor, req->property, std_atom(cb, X_ATOM_NULL), 32, 0,
                        nullptr);
    return true;
}
