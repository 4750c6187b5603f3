// The Wayland back end against real compositors and wl-clipboard: texts set
// through a context reach wl-paste with nothing focused, wl-copy texts are
// read back, ownership follows other clients, large and stalled transfers,
// and a compositor that dies under a live context.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "clipboard.h"
#include "compositor.h"
#include "text.h"
#include "x11_peers.h"

namespace {

using cliptest::context_ptr;
using testsupport::Compositor;
using testsupport::CompositorKind;

// A context on `c`'s Wayland socket, the Wayland back end forced.
clipboard_c *wayland_context_on(const Compositor &c, int32_t action_timeout = 0) {
    // Value-initialising leaves every other option zero, and a zero action_timeout is passed
    // through unchanged. The Wayland tests give their bound on actions through the x11 options,
    // and the stalled-reader tests rely on it.
    clipboard_opts opts{};
    opts.backend = LCB_BACKEND_WAYLAND;
    // The pointer aims into the compositor's own string, so `c` must outlive this call.
    opts.wayland.display_name = c.socket().c_str();
    opts.x11.action_timeout = action_timeout;
    return clipboard_new(&opts);
}

// `wl-paste` with `args`, bounded: a compositor with nothing to offer may
// never answer it.
testsupport::RunResult wl_paste(const Compositor &c, std::vector<std::string> args = {"-n"}) {
    // The program name goes first so that `args` becomes the whole argv; the default `-n` keeps
    // wl-paste from adding a newline, which the exact comparisons in the tests depend on.
    args.insert(args.begin(), "wl-paste");
    testsupport::RunOptions options;
    options.timeout_s = 10;
    return c.run_client(args, options);
}

// `wl-copy` in the background (it forks and serves until replaced); true
// when it set the selection.
bool wl_copy(const Compositor &c, const std::string &text, bool primary = false) {
    testsupport::RunOptions options;
    options.timeout_s = 10;
    const std::string flag = primary ? " --primary" : "";
    // The text reaches the shell as $0, a separate argument, so it is never parsed as shell
    // syntax. The `--` keeps a text that starts with a dash from being read as a wl-copy option.
    // The redirect leaves the forked server holding none of run_client's output streams, so the
    // call can return.
    auto r = c.run_client({"sh", "-c", "exec wl-copy" + flag + " -- \"$0\" >/dev/null 2>&1", text}, options);
    // Only the exit status of the foreground wl-copy is seen; the forked server goes on serving
    // after this returns.
    return r.exit_code == 0;
}

// One sway for the suite: starting one takes a second or two.
class SwayClipboard : public ::testing::Test {
  protected:
    // The compositor and its selections carry over from test to test, so each test sets or copies
    // its own text before it reads anything.
    static void SetUpTestSuite() { sway_ = new Compositor(CompositorKind::Sway); }
    static void TearDownTestSuite() {
        delete sway_;
        sway_ = nullptr;
    }
    void SetUp() override {
        // A missing compositor or missing wl-clipboard skips each test instead of failing it.
        if (!sway_->running()) GTEST_SKIP() << "sway could not be started: " << sway_->error();
        if (access("/usr/bin/wl-paste", X_OK) != 0)
            GTEST_SKIP() << "wl-clipboard is not installed (see scripts/install-deps.sh)";
    }
    static Compositor *sway_;
};
Compositor *SwayClipboard::sway_ = nullptr;

TEST_F(SwayClipboard, ATextSetReachesWlPasteUnderEveryOfferedType) {
    context_ptr cb(wayland_context_on(*sway_));
    ASSERT_NE(cb, nullptr);
    ASSERT_TRUE(clipboard_set_text(cb.get(), "0123456789ab"));
    // LCB_SELECTION is the primary selection: the next two reads show each text only under its own
    // selection.
    ASSERT_TRUE(clipboard_set_text_ex(cb.get(), "only in primary", -1, LCB_SELECTION));
    EXPECT_EQ(wl_paste(*sway_).out, "0123456789ab");
    EXPECT_EQ(wl_paste(*sway_, {"-n", "--primary"}).out, "only in primary");
    const std::vector<std::string> types = testsupport::lines_of(wl_paste(*sway_, {"--list-types"}).out);
    // Every type in this list must be both advertised and served with the same bytes as the
    // CLIPBOARD text.
    for (const char *type : {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "TEXT", "STRING"}) {
        SCOPED_TRACE(type);
        EXPECT_NE(std::find(types.begin(), types.end(), type), types.end()) << "not offered";
        EXPECT_EQ(wl_paste(*sway_, {"-n", "-t", type}).out, "0123456789ab");
    }
    // A type the text is not offered as gets nothing.
    EXPECT_NE(wl_paste(*sway_, {"-n", "-t", "image/png"}).exit_code, 0);
}

TEST_F(SwayClipboard, WlCopyTextsAreReadAndTakeTheSelectionAway) {
    context_ptr cb(wayland_context_on(*sway_));
    ASSERT_NE(cb, nullptr);
    ASSERT_TRUE(clipboard_set_text(cb.get(), "ours"));
    ASSERT_TRUE(clipboard_set_text_ex(cb.get(), "ours too", -1, LCB_SELECTION));
    // The -1 start shows that the call itself wrote the length of 4.
    int length = -1;
    char *own = clipboard_text_ex(cb.get(), &length, LCB_CLIPBOARD);
    ASSERT_NE(own, nullptr);
    EXPECT_STREQ(own, "ours");
    EXPECT_EQ(length, 4);
    free(own);

    ASSERT_TRUE(wl_copy(*sway_, "theirs: \xc3\xa9t\xc3\xa9"));
    // Loss of ownership arrives from the compositor asynchronously, so it is polled rather than
    // checked at once.
    EXPECT_TRUE(cliptest::wait_until([&] { return !clipboard_has_ownership(cb.get(), LCB_CLIPBOARD); }));
    // wl-copy without --primary replaces only CLIPBOARD, so the context still owns PRIMARY here.
    EXPECT_TRUE(clipboard_has_ownership(cb.get(), LCB_SELECTION)) << "PRIMARY is a selection of its own";
    std::string read;
    // The read is retried until the new offer has reached the context, and the last text seen is
    // reported if it never does.
    EXPECT_TRUE(cliptest::wait_until([&] {
        char *t = clipboard_text(cb.get());
        read = t ? t : "";
        free(t);
        return read == "theirs: \xc3\xa9t\xc3\xa9";
    })) << "read " << read;

    ASSERT_TRUE(wl_copy(*sway_, "their primary", true));
    EXPECT_TRUE(cliptest::wait_until([&] { return !clipboard_has_ownership(cb.get(), LCB_SELECTION); }));
    EXPECT_TRUE(cliptest::wait_until([&] {
        // A null length pointer is accepted when the caller needs only the text.
        char *t = clipboard_text_ex(cb.get(), nullptr, LCB_SELECTION);
        read = t ? t : "";
        free(t);
        return read == "their primary";
    })) << "read " << read;

    // A second context sees the same selections from its start.
    context_ptr other(wayland_context_on(*sway_));
    ASSERT_NE(other, nullptr);
    // No wait here: a new context must see the current selection from the moment it is created.
    char *t = clipboard_text(other.get());
    EXPECT_STREQ(t ? t : "(null)", "theirs: \xc3\xa9t\xc3\xa9");
    free(t);
}

TEST_F(SwayClipboard, ClearingLeavesNoSelectionAndNoTextToRead) {
    // A 300 ms bound keeps the steps after clearing short.
    context_ptr cb(wayland_context_on(*sway_, 300));
    ASSERT_NE(cb, nullptr);
    ASSERT_TRUE(clipboard_set_text(cb.get(), "soon gone"));
    ASSERT_EQ(wl_paste(*sway_).out, "soon gone");
    clipboard_clear(cb.get(), LCB_CLIPBOARD);
    EXPECT_TRUE(cliptest::wait_until([&] { return !clipboard_has_ownership(cb.get(), LCB_CLIPBOARD); }));
    // Only the pointer's value is tested once it has been freed, so null means nothing could be
    // read.
    EXPECT_TRUE(cliptest::wait_until([&] {
        char *t = clipboard_text(cb.get());
        free(t);
        return t == nullptr;
    }));
    // wl-paste exits with an error when no selection exists at all.
    EXPECT_NE(wl_paste(*sway_).exit_code, 0) << "wl-paste still found a selection";
}

// A text far larger than a pipe's buffer arrives whole, and a reader that
// stops reading is dropped after action_timeout without holding up others.
TEST_F(SwayClipboard, LargeTextsArriveWholeAndAStalledReaderIsDropped) {
    std::string big(10 * 1024 * 1024, '\0');
    // The i / 4093 term shifts the pattern every 4093 bytes, so a block that is lost, repeated or
    // reordered changes the bytes (i = 0 gives 'a', i = 1 gives 'h').
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
    // With 500 ms the stalled reader is dropped long before its `sleep 5` ends.
    context_ptr cb(wayland_context_on(*sway_, 500));
    ASSERT_NE(cb, nullptr);
    ASSERT_TRUE(clipboard_set_text_ex(cb.get(), big.data(), static_cast<int>(big.size()), LCB_CLIPBOARD));

    // wl-paste writing into a pipe nobody reads: it stops reading ours.
    testsupport::RunOptions stalled_options;
    stalled_options.timeout_s = 30;
    auto stalled = std::async(std::launch::async, [&] {
        // `sleep` never reads the pipe, so wl-paste blocks once the pipe is full and stops
        // draining the context's data.
        return sway_->run_client({"sh", "-c", "wl-paste -n | sleep 5"}, stalled_options);
    });
    // This gives the stalled reader time to begin its transfer before the second reader asks for
    // the text.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto whole = wl_paste(*sway_);
    EXPECT_EQ(whole.out.size(), big.size());
    // Comparing with == keeps a failure from printing two 10 MiB strings.
    EXPECT_TRUE(whole.out == big) << "the text arrived changed";
    stalled.wait();

    // The context's own reading of a large text from another client.
    ASSERT_TRUE(wl_copy(*sway_, big.substr(0, 100000)));
    std::string read;
    EXPECT_TRUE(cliptest::wait_until([&] {
        int length = 0;
        char *t = clipboard_text_ex(cb.get(), &length, LCB_CLIPBOARD);
        // The reported length sets the string's size, so the check does not depend on a
        // terminator.
        read = t ? std::string(t, static_cast<size_t>(length)) : "";
        free(t);
        return read.size() == 100000;
    }));
    EXPECT_TRUE(read == big.substr(0, 100000));
}

// Free with a transfer under way ends it rather than waiting for the reader.
TEST_F(SwayClipboard, FreeEndsTransfersUnderWay) {
    std::string big(4 * 1024 * 1024, 'x');
    // A 20 s bound is far past the 2 s allowed below, so the check can pass only if clipboard_free
    // ends the transfer itself.
    clipboard_c *cb = wayland_context_on(*sway_, 20000);
    ASSERT_NE(cb, nullptr);
    ASSERT_TRUE(clipboard_set_text_ex(cb, big.data(), static_cast<int>(big.size()), LCB_CLIPBOARD));
    testsupport::RunOptions options;
    options.timeout_s = 30;
    auto stalled = std::async(std::launch::async,
                              [&] { return sway_->run_client({"sh", "-c", "wl-paste -n | sleep 3"}, options); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Freeing on another thread turns a hang into a failed wait_for instead of a test that blocks.
    auto freed = std::async(std::launch::async, [cb] { clipboard_free(cb); });
    EXPECT_EQ(freed.wait_for(std::chrono::seconds(2)), std::future_status::ready)
        << "clipboard_free waited for a stalled reader";
    // Both futures are waited on, so cb is gone and the client has ended before the test returns.
    freed.wait();
    stalled.wait();
}

// Allocator hooks that record the blocks they hand out and take back.
struct HookLog {
    // Every hook locks this mutex, because serving threads may allocate and free while the test
    // thread does the same.
    std::mutex mu;
    std::set<void *> live;
    int calls = 0;
};
HookLog g_hooks;

void note_alloc(void *p) {
    std::lock_guard<std::mutex> lock(g_hooks.mu);
    ++g_hooks.calls;
    // A failed allocation (null) is counted as a call but not recorded.
    if (p) g_hooks.live.insert(p);
}
void *log_malloc(size_t size) {
    void *p = malloc(size);
    note_alloc(p);
    return p;
}
void *log_calloc(size_t n, size_t size) {
    void *p = calloc(n, size);
    note_alloc(p);
    return p;
}
void *log_realloc(void *old, size_t size) {
    void *p = realloc(old, size);
    std::lock_guard<std::mutex> lock(g_hooks.mu);
    ++g_hooks.calls;
    if (p) {
        // Only after a successful realloc is `old` replaced, so a failed realloc leaves the old
        // block still recorded as live.
        g_hooks.live.erase(old);
        g_hooks.live.insert(p);
    }
    return p;
}
void log_free(void *p) {
    {
        std::lock_guard<std::mutex> lock(g_hooks.mu);
        // The entry is erased before the block is freed, so a block that another thread receives
        // at the same address cannot lose its record.
        g_hooks.live.erase(p);
    }
    free(p);
}

// Everything the context allocates (itself, texts, offers, serving threads'
// records, read buffers) goes through the hooks and comes back through them.
TEST_F(SwayClipboard, EveryBlockGoesThroughTheHooksAndComesBack) {
    {
        std::lock_guard<std::mutex> lock(g_hooks.mu);
        // g_hooks is global, so state left from an earlier run is cleared first.
        g_hooks.live.clear();
        g_hooks.calls = 0;
    }
    clipboard_opts opts{};
    opts.backend = LCB_BACKEND_WAYLAND;
    opts.wayland.display_name = sway_->socket().c_str();
    opts.user_malloc_fn = log_malloc;
    opts.user_calloc_fn = log_calloc;
    opts.user_realloc_fn = log_realloc;
    opts.user_free_fn = log_free;
    clipboard_c *cb = clipboard_new(&opts);
    ASSERT_NE(cb, nullptr);
    EXPECT_EQ(g_hooks.live.count(cb), 1u) << "the context comes from the calloc hook";
    ASSERT_TRUE(clipboard_set_text(cb, "first"));
    // Replacing "first" must return its blocks, or they would show up as leaks at the end.
    ASSERT_TRUE(clipboard_set_text(cb, "second"));
    EXPECT_EQ(wl_paste(*sway_).out, "second");
    ASSERT_TRUE(wl_copy(*sway_, "read through realloc"));
    std::string read;
    EXPECT_TRUE(cliptest::wait_until([&] {
        char *t = clipboard_text(cb);
        read = t ? t : "";
        // The text came from the hooks, so it goes back through log_free; a null `t` is passed to
        // free, which accepts null.
        log_free(t);
        return read == "read through realloc";
    })) << "read " << read;
    clipboard_free(cb);
    // The lock is held to the end of the test so no late thread changes the set while it is
    // checked.
    std::lock_guard<std::mutex> lock(g_hooks.mu);
    EXPECT_TRUE(g_hooks.live.empty()) << g_hooks.live.size() << " blocks not returned through the free hook";
}

TEST(WaylandClipboard, NoCompositorOrNoDataControlGivesNullQuietly) {
    // Both failures must return null and print nothing; this capture checks for that.
    cliptest::StderrCapture captured;
    clipboard_opts opts{};
    opts.backend = LCB_BACKEND_WAYLAND;
    opts.wayland.display_name = "/nonexistent/wayland-socket";
    EXPECT_EQ(clipboard_new(&opts), nullptr);

    const char *saved = getenv("WAYLAND_DISPLAY");
    // The value is copied because unsetenv may invalidate the pointer getenv returned.
    const std::string saved_value = saved ? saved : "";
    unsetenv("WAYLAND_DISPLAY");
    opts.wayland.display_name = nullptr;
    EXPECT_EQ(clipboard_new(&opts), nullptr) << "no compositor named";
    // WAYLAND_DISPLAY is restored only if it was set before the test.
    if (saved) setenv("WAYLAND_DISPLAY", saved_value.c_str(), 1);
    EXPECT_EQ(captured.text(), "");
}

// weston offers no data-control manager: the Wayland back end steps aside
// and the automatic choice lands on X11 through XWayland.
TEST(WaylandClipboard, WithoutDataControlTheChoiceFallsToX11) {
    Compositor weston(CompositorKind::Weston);
    if (!weston.running()) GTEST_SKIP() << "weston could not be started: " << weston.error();
    clipboard_opts opts{};
    opts.backend = LCB_BACKEND_WAYLAND;
    opts.wayland.display_name = weston.socket().c_str();
    {
        cliptest::StderrCapture captured;
        // Even with Wayland forced, creation on weston returns null without printing anything.
        EXPECT_EQ(clipboard_new(&opts), nullptr);
        EXPECT_EQ(captured.text(), "");
    }
    ASSERT_FALSE(weston.x_display().empty()) << "weston reported no XWayland display";
    opts.backend = LCB_BACKEND_AUTO;
    // The automatic choice must settle on X11 at weston's XWayland display.
    opts.x11.display_name = weston.x_display().c_str();
    // weston starts Xwayland only when the first X client connects, which
    // under a sanitizer takes longer than the default bound on creation.
    opts.x11.action_timeout = 20000;
    context_ptr cb(clipboard_new(&opts));
    ASSERT_NE(cb, nullptr);
    ASSERT_TRUE(clipboard_set_text(cb.get(), "through XWayland"));
    EXPECT_EQ(cliptest::xclip_paste(weston.x_display()).out, "through XWayland");
    // The compositor must still be running after it has served the X11 context.
    EXPECT_TRUE(weston.alive());
}

TEST(WaylandClipboard, KwinServesAndReadsWithNothingActive) {
    Compositor kwin(CompositorKind::Kwin);
    if (!kwin.running()) GTEST_SKIP() << "KWin could not be started: " << kwin.error();
    context_ptr cb(wayland_context_on(kwin));
    ASSERT_NE(cb, nullptr);
    ASSERT_TRUE(clipboard_set_text(cb.get(), "kwin clipboard"));
    EXPECT_EQ(wl_paste(kwin).out, "kwin clipboard");
    ASSERT_TRUE(wl_copy(kwin, "from wl-copy"));
    EXPECT_TRUE(cliptest::wait_until([&] { return !clipboard_has_ownership(cb.get(), LCB_CLIPBOARD); }));
    std::string read;
    EXPECT_TRUE(cliptest::wait_until([&] {
        char *t = clipboard_text(cb.get());
        read = t ? t : "";
        free(t);
        return read == "from wl-copy";
    })) << "read " << read;
}

TEST(WaylandClipboard, CompositorKilledUnderALiveContext) {
    struct sigaction default_action {}, saved {};
    default_action.sa_handler = SIG_DFL;
    // SIGPIPE is set to its default action, so a write by the library to the dead compositor
    // socket that raised SIGPIPE would kill the test process rather than be ignored.
    sigaction(SIGPIPE, &default_action, &saved);
    {
        Compositor sway(CompositorKind::Sway);
        if (!sway.running()) GTEST_SKIP() << "sway could not be started: " << sway.error();
        clipboard_c *cb = wayland_context_on(sway);
        ASSERT_NE(cb, nullptr);
        ASSERT_TRUE(clipboard_set_text(cb, "before the crash"));
        {
            cliptest::StderrCapture captured;
            sway.kill_now();
            EXPECT_TRUE(cliptest::wait_until([&] { return !captured.text().empty(); }));
            // The broken connection must be reported with exactly this one warning line.
            EXPECT_EQ(captured.text(), "wayland_event_loop: [Warn] the connection to the compositor broke\n");
        }
        // After the crash, setting a text still returns true.
        EXPECT_TRUE(clipboard_set_text(cb, "after the crash"));
        clipboard_clear(cb, LCB_SELECTION);
        // A cleared selection reads as null even with the connection gone.
        char *t = clipboard_text_ex(cb, nullptr, LCB_SELECTION);
        EXPECT_EQ(t, nullptr);
        free(t);
        auto freed = std::async(std::launch::async, [cb] { clipboard_free(cb); });
        // Freeing must still finish within 30 s once the compositor is gone.
        EXPECT_EQ(freed.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "clipboard_free hung";
    }
    // The process's earlier SIGPIPE action is put back for the tests that follow.
    sigaction(SIGPIPE, &saved, nullptr);
}

}  // namespace
