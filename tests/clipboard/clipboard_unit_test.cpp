// The back end's pure helpers: option defaults, INCR sizing, deadline
// arithmetic and sequence-number order.
#include <gtest/gtest.h>

#include <cstdint>

#include "clipboard_x11_internal.h"

namespace {

// Zero and every negative request, down to INT32_MIN, fall back to 1500 ms, while each positive
// request is kept as given, even 1 ms.
TEST(ClipboardOptions, ActionTimeoutDefaultsWhenNotPositive) {
    const struct {
        int32_t requested, effective;
    } cases[] = {{0, 1500}, {-5, 1500}, {INT32_MIN, 1500}, {1, 1}, {1500, 1500}, {60000, 60000}};
    for (const auto &c : cases) EXPECT_EQ(x11_effective_action_timeout(c.requested), c.effective) << c.requested;
}

// Requests are rounded down to a multiple of 4, so 7 gives 4 and 1048577 gives 1048576; a request
// that rounds to 0 (0 to 3) becomes 1048576. UINT32_MAX gives UINT32_MAX - 3, which shows that
// 1048577 is rounded down rather than capped.
TEST(ClipboardOptions, TransferSizeIsAMultipleOfFourOrOneMebibyte) {
    const struct {
        uint32_t requested, effective;
    } cases[] = {{0, 1048576}, {3, 1048576}, {4, 4}, {6, 4}, {7, 4}, {8, 8}, {1048577, 1048576}, {UINT32_MAX, UINT32_MAX - 3}};
    for (const auto &c : cases) EXPECT_EQ(x11_effective_transfer_size(c.requested), c.effective) << c.requested;
}

TEST(ClipboardIncr, ChunkIsAQuarterOfTheLargestRequestUpToOneMebibyte) {
    // 4-byte units in, bytes out: a server without BIG-REQUESTS allows
    // 65535 units (262140 bytes); Xorg and Xvfb with it 4194303.
    const struct {
        // From the cases: units below 4096 count as 4096, the result is rounded down to a multiple
        // of 4 and capped at 1048576. So 65535 gives 65532, 1048575 gives 1048572, and 4194303 or
        // UINT32_MAX give 1048576 without overflow.
        uint32_t units, chunk;
    } cases[] = {{65535, 65532}, {4194303, 1048576}, {1048576, 1048576}, {1048575, 1048572},
                 {4096, 4096},   {0, 4096},          {100, 4096},         {UINT32_MAX, 1048576}};
    for (const auto &c : cases) {
        EXPECT_EQ(x11_incr_chunk_size(c.units), c.chunk) << c.units;
        EXPECT_EQ(x11_incr_chunk_size(c.units) % 4, 0u);
        // The same 4096-unit floor is applied to the request limit here, with the sum widened to
        // 64 bits, so the 28-byte header check cannot wrap.
        EXPECT_LE(uint64_t{x11_incr_chunk_size(c.units)} + 28, uint64_t{c.units < 4096 ? 4096u : c.units} * 4)
            << "a chunk and its ChangeProperty header fit one request";
        EXPECT_LE(x11_incr_chunk_size(c.units), 4000000u) << "xsel reads at most 4000000 bytes per property read";
    }
}

// The milliseconds are added to the nanoseconds and any full second is carried, so 10.6 s plus 400
// ms gives exactly 11.0 s, while 399 ms stays at 10.999 s.
TEST(ClipboardDeadline, NanosecondsCarryIntoSeconds) {
    const struct {
        timespec now;
        int32_t ms;
        timespec expected;
    } cases[] = {
        {{10, 0}, 1500, {11, 500000000}},
        {{10, 999999999}, 1, {11, 999999}},
        {{10, 600000000}, 400, {11, 0}},
        {{10, 600000000}, 399, {10, 999000000}},
        {{0, 500000000}, 2999, {3, 499000000}},
        {{7, 123}, 0, {7, 123}},
    };
    for (const auto &c : cases) {
        timespec got = x11_deadline_after(c.now, c.ms);
        EXPECT_EQ(got.tv_sec, c.expected.tv_sec) << c.now.tv_sec << "." << c.now.tv_nsec << " + " << c.ms;
        EXPECT_EQ(got.tv_nsec, c.expected.tv_nsec) << c.now.tv_sec << "." << c.now.tv_nsec << " + " << c.ms;
    }
}

// Order is judged across the wrap of the 32-bit counter: UINT32_MAX - 10 comes before 20, which
// lies 31 steps ahead modulo 2^32, but not the other way round. Equal numbers are never before
// each other.
TEST(ClipboardSequence, OrderSurvivesTheWrapOfTheCounter) {
    EXPECT_TRUE(x11_sequence_before(1, 2));
    EXPECT_FALSE(x11_sequence_before(2, 1));
    EXPECT_FALSE(x11_sequence_before(5, 5));
    EXPECT_TRUE(x11_sequence_before(UINT32_MAX, 0));
    EXPECT_TRUE(x11_sequence_before(UINT32_MAX - 10, 20));
    EXPECT_FALSE(x11_sequence_before(20, UINT32_MAX - 10));
}

}  // namespace
