// Property reads of transfer_size bytes each, sent ahead of their replies
// once the first reply tells the value's size: with small transfer sizes a
// read per round trip would leave the server and this thread idle most of
// the time.
#include "clipboard_x11_property.h"

#include <cstdio>
#include <cstring>

#include "clipboard_x11_context.h"

namespace {

// Property reads sent ahead of their replies: enough to keep the server
// busy with small transfer sizes, few enough that the replies waiting in
// libxcb stay within a few mebibytes.
constexpr size_t kMaxReadsInFlight = 1024;
constexpr size_t kMaxBytesInFlight = 4 * 0x100000;

// One property read sent, with the offset (in bytes) it asked for.
struct read_in_flight_c {
    xcb_get_property_cookie_t cookie;
    size_t offset;
};

// The reads sent and not yet answered, oldest first.
class reads_in_flight_c {
  public:
    bool empty() const { return count_ == 0; }
    size_t size() const { return count_; }
    void push(const read_in_flight_c &read) { ring_[(first_ + count_++) % kMaxReadsInFlight] = read; }
    read_in_flight_c pop() {
        read_in_flight_c read = ring_[first_];
        first_ = (first_ + 1) % kMaxReadsInFlight;
        --count_;
        return read;
    }

  private:
    read_in_flight_c ring_[kMaxReadsInFlight];
    size_t first_ = 0;
    size_t count_ = 0;
};

}  // namespace

// Appends a piece of a property value to `r`; false (reported) when the
// buffer cannot grow or the piece does not continue the value.
static bool append_piece(x11_clipboard_c *cb, property_read_c *r, const xcb_get_property_reply_t *reply) {
    const auto piece = static_cast<size_t>(xcb_get_property_value_length(reply));
    if (piece == 0) return true;
    if (r->value_length % 4 != 0) {
        fputs("x11_retrieve_selection: [Err] Got more data but read data size is not a multiple of 4\n", stderr);
        return false;
    }
    const size_t needed = r->collected + piece;
    if (r->capacity == 0 || needed > r->capacity) {
        size_t size = needed;
        if (r->capacity != 0 && size < 2 * r->capacity) size = 2 * r->capacity;
        void *grown = cb->realloc(r->bytes, size);
        if (!grown) {
            fputs("x11_retrieve_selection: [Err] realloc failed\n", stderr);
            return false;
        }
        r->bytes = static_cast<unsigned char *>(grown);
        if (r->capacity != 0) r->capacity = size;
    }
    memcpy(r->bytes + r->collected, xcb_get_property_value(reply), piece);
    r->collected += piece;
    r->value_length += piece;
    return true;
}

// Tells the reader waiting for the entry's read that the answer is coming
// in, so that a long read of small pieces does not count as a stalled step.
static void note_progress(x11_clipboard_c *cb, selection_c *sel) {
    MutexLock lock(&cb->mu);
    if (lock.locked() && sel->read.pending) ++sel->read.progress;
}

bool x11_read_property(x11_clipboard_c *cb, xcb_atom_t property, property_read_c *r, selection_c *sel) {
    const size_t piece = cb->transfer_size;
    const size_t max_in_flight = kMaxBytesInFlight / piece > 0 ? kMaxBytesInFlight / piece : 1;
    reads_in_flight_c in_flight;
    size_t requested = 0;  // bytes of the value asked for so far
    size_t known_end = 1;  // the value's size, as far as the replies tell
    const bool first_piece = r->collected == 0 && r->type == XCB_NONE;
    r->value_length = 0;
    bool ok = true;
    size_t replies = 0;
    for (;;) {
        while (ok && requested < known_end && in_flight.size() < max_in_flight && in_flight.size() < kMaxReadsInFlight) {
            xcb_get_property_cookie_t cookie = xcb_get_property(cb->xc, 1, cb->xw, property, XCB_GET_PROPERTY_TYPE_ANY,
                                                                static_cast<uint32_t>(requested / 4),
                                                                static_cast<uint32_t>(piece / 4));
            r->last_request = cookie.sequence;
            in_flight.push({cookie, requested});
            requested += piece;
        }
        if (in_flight.empty()) return ok;
        const read_in_flight_c next = in_flight.pop();
        if (++replies % kMaxReadsInFlight == 0 && sel) note_progress(cb, sel);
        xcb_ptr<xcb_get_property_reply_t> reply(xcb_get_property_reply(cb->xc, next.cookie, nullptr));
        if (!ok) continue;  // the rest of the replies are only collected
        const bool first_of_text = first_piece && next.offset == 0;
        if (!reply || (!first_of_text && (reply->format != r->format || reply->type != r->type)) ||
            reply->format % 8 != 0 || next.offset != r->value_length) {
            fputs("x11_retrieve_selection: [Err] Invalid return value from xcb_get_property_reply\n", stderr);
            ok = false;
            continue;
        }
        if (first_of_text) {
            r->type = reply->type;
            r->format = reply->format;
        }
        if (!append_piece(cb, r, reply.get())) {
            ok = false;
            continue;
        }
        known_end = reply->bytes_after == 0 ? 0 : r->value_length + reply->bytes_after;
        if (reply->bytes_after == 0) requested = known_end;  // what is still in flight is read for nothing
    }
}

