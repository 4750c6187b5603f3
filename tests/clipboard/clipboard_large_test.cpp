// Large texts (ICCCM 2.7.2 INCR): served whole to real pasting programs,
// to many of them at once, from one copy of the text; read whole from
// another owner; owners and requestors that stop are given up.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "clipboard.h"
#include "process.h"
#include "x11_peers.h"
#include "xvfb.h"

namespace {

auto *const xvfb_env = ::testing::AddGlobalTestEnvironment(new testsupport::XvfbEnvironment);

using cliptest::context_ptr;
using cliptest::patterned_text;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

constexpr size_t kMiB = 1024 * 1024;

// The `cksum` line (checksum and length) of `text`.
std::string cksum_of(const std::string &text) {
    testsupport::RunOptions opts;
    opts.stdin_data = text;
    return testsupport::run({"cksum"}, opts).out;
}

// The `cksum` line of what `paste_command` writes, run with DISPLAY set.
std::string pasted_cksum(const std::string &display, const std::string &paste_command) {
    testsupport::RunOptions opts;
    opts.env_set = {"DISPLAY=" + display};
    opts.timeout_s = 120;
    return testsupport::run_shell(paste_command + " | cksum", opts).out;
}

const char *const kXclipPaste = "xclip -o -selection clipboard";

class ClipboardLarge : public ::testing::Test {
  protected:
    void SetUp() override {
        HOSTID_REQUIRE_XVFB();
        display_ = testsupport::XvfbEnvironment::display();
        x_ = std::make_unique<cliptest::XConnection>(display_);
        ASSERT_TRUE(x_->ok());
        clipboard_ = x_->atom("CLIPBOARD");
    }

    // A context with `action_timeout` (0: the default) owning CLIPBOARD with `text`.
    context_ptr own_clipboard(const std::string &text, int32_t action_timeout = 0) {
        clipboard_opts opts{};
        opts.x11.action_timeout = action_timeout;
        context_ptr cb(clipboard_new(&opts));
        if (!cb) return cb;
        const xcb_window_t before = x_->selection_owner(clipboard_);
        if (!clipboard_set_text_ex(cb.get(), text.data(), static_cast<int>(text.size()), LCB_CLIPBOARD)) return nullptr;
        if (!cliptest::wait_until([&] { return x_->selection_owner(clipboard_) != before; })) return nullptr;
        return cb;
    }

    std::string display_;
    std::unique_ptr<cliptest::XConnection> x_;
    xcb_atom_t clipboard_ = XCB_NONE;
};

TEST_F(ClipboardLarge, XselAndXclipPasteLargeTextsWhole) {
    // xsel reads at most 4000000 bytes per property read: chunks beyond
    // that hung it or cut its text.
    for (size_t mb : {5, 20, 50}) {
        SCOPED_TRACE(std::to_string(mb) + " MB");
        const std::string text = patterned_text(mb * kMiB);
        const std::string expected = cksum_of(text);
        context_ptr cb = own_clipboard(text);
        ASSERT_NE(cb, nullptr);
        for (const char *paste : {kXclipPaste, "xsel -b -o"}) {
            EXPECT_EQ(pasted_cksum(display_, paste), expected) << paste;
        }
    }
}

TEST_F(ClipboardLarge, ThirtyTwoParallelPastesArriveWholeWhileAStoppedRequestorIsDropped) {
    const std::string text = patterned_text(20 * kMiB);
    const std::string expected = cksum_of(text);
    // Sanitized builds run the event thread several times slower.
    const int32_t timeout_ms = kSanitized ? 5000 : 1500;
    context_ptr cb = own_clipboard(text, timeout_ms);
    ASSERT_NE(cb, nullptr);

    // A requestor that takes the first chunk and then stops deleting.
    cliptest::RawRequestor stopped(display_);
    ASSERT_TRUE(stopped.ok());
    auto &sx = stopped.x();
    const xcb_atom_t prop = sx.atom("CLIPTEST_PROPERTY");
    xcb_convert_selection(sx.get(), stopped.window(), clipboard_, sx.atom("UTF8_STRING"), prop, XCB_CURRENT_TIME);
    xcb_flush(sx.get());
    ASSERT_NE(sx.wait_event_for([](xcb_generic_event_t *e) { return (e->response_type & 0x7f) == XCB_SELECTION_NOTIFY; }, 20),
              nullptr);
    ASSERT_EQ(stopped.read_property(prop, true).type, sx.atom("INCR"));
    ASSERT_NE(sx.wait_event_for(
                  [&](xcb_generic_event_t *e) {
                      auto *p = reinterpret_cast<xcb_property_notify_event_t *>(e);
                      return (e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY && p->atom == prop &&
                             p->state == XCB_PROPERTY_NEW_VALUE;
                  },
                  20),
              nullptr);
    const auto stopped_at = std::chrono::steady_clock::now();

    std::vector<std::string> got(32);
    std::vector<std::thread> pasters;
    for (auto &g : got) pasters.emplace_back([&] { g = pasted_cksum(display_, kXclipPaste); });
    for (auto &t : pasters) t.join();
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected) << "paster " << i;

    // Past its step's deadline the stopped transfer is gone: deleting the
    // chunk now brings no other. The TARGETS round trip makes sure the
    // owner has handled the deletion before we look.
    std::this_thread::sleep_until(stopped_at + std::chrono::milliseconds(timeout_ms + 1000));
    xcb_delete_property(sx.get(), stopped.window(), prop);
    cliptest::Conversion sync = stopped.convert(clipboard_, sx.atom("TARGETS"), sx.atom("CLIPTEST_SYNC"));
    ASSERT_TRUE(sync.answered);
    EXPECT_FALSE(stopped.read_property(prop, false).exists) << "a chunk was written after the deadline";
}

// Kibibytes of the `field` line ("VmHWM:") of /proc/<pid>/status, or -1.
long status_kib(pid_t pid, const std::string &field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, field.size(), field) == 0) return strtol(line.c_str() + field.size(), nullptr, 10);
    }
    return -1;
}

TEST_F(ClipboardLarge, SixteenParallelPastesCostAboutOneTextOfMemory) {
    if (kSanitized) GTEST_SKIP() << "a sanitizer's shadow memory and quarantine make the peak memory meaningless";
    const size_t size = 50 * kMiB;
    const std::string expected = cksum_of(patterned_text(size));
    const xcb_window_t before = x_->selection_owner(clipboard_);
    cliptest::BackgroundProcess owner({testsupport::bin_path("clipboard_test_owner"), std::to_string(size)});
    ASSERT_TRUE(owner.started());
    ASSERT_TRUE(cliptest::wait_until([&] {
        xcb_window_t now = x_->selection_owner(clipboard_);
        return now != XCB_NONE && now != before;
    }));

    std::vector<std::string> got(16);
    std::vector<std::thread> pasters;
    for (auto &g : got) pasters.emplace_back([&] { g = pasted_cksum(display_, kXclipPaste); });
    for (auto &t : pasters) t.join();
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected) << "paster " << i;

    // The owner briefly held the caller's text and its own copy; the
    // pastes must add no more than a small constant.
    const long peak_kib = status_kib(owner.pid(), "VmHWM:");
    ASSERT_GT(peak_kib, 0);
    EXPECT_LT(static_cast<size_t>(peak_kib) * 1024, 2 * size + 24 * kMiB) << "peak " << peak_kib << " KiB";
}

// Blocks handed out by the counting hooks and not yet returned.
std::atomic<long> g_live_blocks{0};

void *counting_malloc(size_t size) {
    void *p = malloc(size);
    if (p) ++g_live_blocks;
    return p;
}
void *counting_calloc(size_t count, size_t size) {
    void *p = calloc(count, size);
    if (p) ++g_live_blocks;
    return p;
}
void *counting_realloc(void *old, size_t size) {
    void *p = realloc(old, size);
    if (p && !old) ++g_live_blocks;
    return p;
}
void counting_free(void *p) {
    if (p) --g_live_blocks;
    free(p);
}

TEST_F(ClipboardLarge, ClipboardTextReadsLargeTextsFromXclipWhole) {
    // xclip's owner answers with INCR from 1 MiB on. Reads of 4 bytes mean
    // ten million property reads for 40 MB: sanitized builds, where each
    // costs much more, read that size with the default only.
    struct Case {
        size_t size;
        uint32_t transfer_size;
    };
    std::vector<Case> cases = {{2 * kMiB, 0}, {2 * kMiB, 4}, {40 * kMiB, 0}};
    if (!kSanitized) cases.push_back({40 * kMiB, 4});
    std::string text;
    std::unique_ptr<cliptest::BackgroundProcess> xclip;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes, transfer_size " + std::to_string(c.transfer_size));
        if (text.size() != c.size) {
            xclip.reset();
            text = patterned_text(c.size);
            xclip = cliptest::start_xclip_owner(display_, text);
            ASSERT_NE(xclip, nullptr) << "xclip -i could not take CLIPBOARD";
        }
        clipboard_opts opts{};
        opts.x11.transfer_size = c.transfer_size;
        opts.user_malloc_fn = counting_malloc;
        opts.user_calloc_fn = counting_calloc;
        opts.user_realloc_fn = counting_realloc;
        opts.user_free_fn = counting_free;
        context_ptr cb(clipboard_new(&opts));
        ASSERT_NE(cb, nullptr);
        int length = -1;
        char *got = clipboard_text_ex(cb.get(), &length, LCB_CLIPBOARD);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(length, static_cast<int>(c.size));
        EXPECT_EQ(got[c.size], '\0');
        EXPECT_TRUE(memcmp(got, text.data(), c.size) == 0) << "the bytes differ";
        counting_free(got);
        cb.reset();
        EXPECT_EQ(g_live_blocks.load(), 0) << "every block came from the hooks and went back through them";
    }
}

TEST_F(ClipboardLarge, AStallingIncrOwnerGivesNullAndTheContextGoesOnServing) {
    struct Case {
        cliptest::OwnerPolicy policy;
        const char *name;
    };
    const Case cases[] = {
        {cliptest::OwnerPolicy::AnswerIncr, "never sends a chunk"},
        {cliptest::OwnerPolicy::AnswerIncrPartly, "sends half the text, then stops"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clipboard_opts opts{};
        opts.x11.action_timeout = 1000;
        context_ptr cb(clipboard_new(&opts));
        ASSERT_NE(cb, nullptr);
        ASSERT_TRUE(clipboard_set_text_ex(cb.get(), "ours on primary", -1, LCB_SELECTION));
        cliptest::RawOwner owner(display_, c.policy, patterned_text(4096));
        ASSERT_TRUE(owner.ok());
        ASSERT_TRUE(owner.take("CLIPBOARD"));

        int length = 777;
        auto read = std::async(std::launch::async, [&] { return clipboard_text_ex(cb.get(), &length, LCB_CLIPBOARD); });
        // While the read waits, the context serves its own selection.
        EXPECT_EQ(cliptest::xclip_paste(display_, "primary").out, "ours on primary");
        ASSERT_EQ(read.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the read never ended";
        char *got = read.get();
        EXPECT_EQ(got, nullptr) << "a part of the text was returned";
        free(got);
        EXPECT_EQ(length, 777);
        EXPECT_EQ(cliptest::xclip_paste(display_, "primary").out, "ours on primary");
    }
    // And a context reads a whole text again afterwards.
    auto xclip = cliptest::start_xclip_owner(display_, patterned_text(3 * kMiB));
    ASSERT_NE(xclip, nullptr);
    context_ptr cb(clipboard_new(nullptr));
    ASSERT_NE(cb, nullptr);
    int length = 0;
    char *got = clipboard_text_ex(cb.get(), &length, LCB_CLIPBOARD);
    EXPECT_NE(got, nullptr);
    EXPECT_EQ(length, static_cast<int>(3 * kMiB));
    free(got);
}

}  // namespace
