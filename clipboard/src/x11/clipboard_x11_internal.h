// Helpers of the X11 back end, shared between its files and with the
// module's tests.
#pragma once

#include <stdint.h>
#include <time.h>

#include <climits>

// Milliseconds a read waits for another owner's answer: `requested`, or
// 1500 when it is 0 or less. A serving transfer (INCR) waits as long for
// each step of its requestor.
int32_t x11_effective_action_timeout(int32_t requested);

// Bytes fetched per property read: `requested` rounded down to a multiple
// of 4, or 1048576 when that is 0.
uint32_t x11_effective_transfer_size(uint32_t requested);

// Largest text (in bytes) written in one property change, and the size of
// each INCR chunk beyond it, for a server whose maximum request length is
// `max_request_units` 4-byte units (what xcb_get_maximum_request_length
// reports): 1 MiB, or a quarter of the maximum request when that is less;
// a multiple of 4.
uint32_t x11_incr_chunk_size(uint32_t max_request_units);

// The time `ms` milliseconds after `now` (ms >= 0), nanoseconds normalised
// into [0, 999999999].
timespec x11_deadline_after(timespec now, int32_t ms);

// The current CLOCK_MONOTONIC time, the clock of every deadline of the back end.
inline timespec x11_monotonic_now() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

// True when `a` is later than or equal to `b`.
inline bool x11_time_reached(const timespec &a, const timespec &b) {
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
}

// Milliseconds from `now` until `then`, at least 0, at most INT_MAX.
inline int x11_millis_until(const timespec &now, const timespec &then) {
    if (x11_time_reached(now, then)) return 0;
    long long ms = (static_cast<long long>(then.tv_sec) - now.tv_sec) * 1000LL + (then.tv_nsec - now.tv_nsec) / 1000000L;
    if (ms < 0) return 0;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// True when X request sequence number `a` comes before `b`, allowing for
// the 32-bit wrap of the counter.
inline bool x11_sequence_before(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }
