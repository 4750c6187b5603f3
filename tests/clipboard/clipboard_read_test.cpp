// Reading a selection: the context's own text, another client's text
// fetched in chunks, and owners that answer wrongly, late or not at all.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "clipboard.h"
#include "x11_peers.h"
#include "xvfb.h"

namespace {

using cliptest::OwnerPolicy;
using cliptest::RawOwner;

// Registers one Xvfb environment for the whole binary; gtest takes ownership of the object, and
// each fixture's SetUp reads the display name from it.
auto *const xvfb_env = ::testing::AddGlobalTestEnvironment(new testsupport::XvfbEnvironment);

using cliptest::context_ptr;

// Texts returned by clipboard_text and clipboard_text_ex are released with free, so text_ptr pairs
// unique_ptr with this deleter.
struct TextDeleter {
    void operator()(char *p) const { free(p); }
};
using text_ptr = std::unique_ptr<char, TextDeleter>;

// A context reading with `transfer_size` and `action_timeout` (0: defaults).
context_ptr make_context(uint32_t transfer_size = 0, int32_t action_timeout = 0) {
    // Value-initialising zeroes every field, so the two fields left at 0 and all other options
    // fall back to their defaults.
    clipboard_opts opts{};
    opts.x11.transfer_size = transfer_size;
    opts.x11.action_timeout = action_timeout;
    return context_ptr(clipboard_new(&opts));
}

// Sizes passed to the realloc hook since the last reset.
std::mutex g_realloc_mu;
// Guarded by g_realloc_mu because the hook can run on the context's event thread as well as on the
// test thread.
std::vector<size_t> g_realloc_sizes;

// Records the requested size and then forwards to realloc; on the first chunk p is null, so
// realloc acts as malloc.
void *recording_realloc(void *p, size_t size) {
    {
        std::lock_guard<std::mutex> lock(g_realloc_mu);
        g_realloc_sizes.push_back(size);
    }
    return realloc(p, size);
}

// Returns a copy taken under the lock, so callers can compare it without holding the mutex.
std::vector<size_t> realloc_sizes() {
    std::lock_guard<std::mutex> lock(g_realloc_mu);
    return g_realloc_sizes;
}

void reset_realloc_sizes() {
    std::lock_guard<std::mutex> lock(g_realloc_mu);
    g_realloc_sizes.clear();
}

class ClipboardRead : public ::testing::Test {
  protected:
    void SetUp() override {
        HOSTID_REQUIRE_XVFB();
        display_ = testsupport::XvfbEnvironment::display();
    }
    std::string display_;
};

// The text is 23 bytes, so every size except 0 and 1000 splits it into several reads. With 6, the
// second read covers bytes 6 to 11 and ends inside the two-byte é at bytes 11 and 12. With 12, the
// first read stops at the same byte.
TEST_F(ClipboardRead, ReadsXclipsTextWholeWithAnyTransferSize) {
    const std::string text = "0123456789 \xc3\xa9t\xc3\xa9 HostID";
    auto xclip = cliptest::start_xclip_owner(display_, text);
    ASSERT_NE(xclip, nullptr) << "xclip -i could not take CLIPBOARD";
    for (uint32_t transfer_size : {0u, 4u, 6u, 8u, 12u, 1000u}) {
        SCOPED_TRACE(transfer_size);
        context_ptr cb = make_context(transfer_size);
        ASSERT_NE(cb, nullptr);
        // Starts at -1 so the check below proves the call wrote the length.
        int length = -1;
        text_ptr got(clipboard_text_ex(cb.get(), &length, LCB_CLIPBOARD));
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(std::string(got.get()), text);
        EXPECT_EQ(length, static_cast<int>(text.size()));
        // Reads again with no selection argument; the same text is expected, so a second read gets
        // a fresh answer rather than failing.
        text_ptr again(clipboard_text(cb.get()));
        ASSERT_NE(again, nullptr) << "a second read asks again";
        EXPECT_EQ(std::string(again.get()), text);
    }
}

// Ten bytes in reads of four give the cumulative sizes 4, 8 and 10.
TEST_F(ClipboardRead, TransferSizeFourFetchesTenBytesInReadsOfFourFourTwo) {
    auto xclip = cliptest::start_xclip_owner(display_, "0123456789");
    ASSERT_NE(xclip, nullptr) << "xclip -i could not take CLIPBOARD";
    clipboard_opts opts{};
    opts.x11.transfer_size = 4;
    opts.user_realloc_fn = recording_realloc;
    context_ptr cb(clipboard_new(&opts));
    ASSERT_NE(cb, nullptr);
    // Cleared after clipboard_new, so any allocations made while creating the context are not
    // counted among the reads.
    reset_realloc_sizes();
    text_ptr got(clipboard_text(cb.get()));
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got.get(), "0123456789");
    // The buffer grows by exactly each chunk.
    EXPECT_EQ(realloc_sizes(), (std::vector<size_t>{4, 8, 10}));
}

TEST_F(ClipboardRead, PrimaryIsReadOnItsOwn) {
    auto primary = cliptest::start_xclip_owner(display_, "from primary", "primary");
    ASSERT_NE(primary, nullptr);
    auto clipboard = cliptest::start_xclip_owner(display_, "from clipboard", "clipboard");
    ASSERT_NE(clipboard, nullptr);
    context_ptr cb = make_context();
    ASSERT_NE(cb, nullptr);
    // A null length pointer is accepted; only the text is wanted here.
    text_ptr p(clipboard_text_ex(cb.get(), nullptr, LCB_SELECTION));
    text_ptr c(clipboard_text_ex(cb.get(), nullptr, LCB_CLIPBOARD));
    ASSERT_NE(p, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(p.get(), "from primary");
    EXPECT_STREQ(c.get(), "from clipboard");
}

TEST_F(ClipboardRead, OwnTextIsCopiedEachTime) {
    context_ptr cb = make_context();
    ASSERT_NE(cb, nullptr);
    // The explicit length of 7 carries the zero byte in the middle into the stored text.
    ASSERT_TRUE(clipboard_set_text_ex(cb.get(), "abc\0def", 7, LCB_CLIPBOARD));
    int length = 0;
    text_ptr first(clipboard_text_ex(cb.get(), &length, LCB_CLIPBOARD));
    text_ptr second(clipboard_text_ex(cb.get(), nullptr, LCB_CLIPBOARD));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Each read returns its own allocation, so freeing one copy leaves the other intact.
    EXPECT_NE(first.get(), second.get()) << "two distinct copies";
    EXPECT_EQ(length, 7);
    // Compares 8 bytes so that the terminating zero appended after the 7 stored bytes is checked
    // too.
    EXPECT_EQ(std::string(first.get(), 8), std::string("abc\0def\0", 8)) << "terminated copy";
}

TEST_F(ClipboardRead, AnotherContextsTextIsRead) {
    context_ptr owner = make_context();
    context_ptr reader = make_context(4);
    ASSERT_NE(owner, nullptr);
    ASSERT_NE(reader, nullptr);
    ASSERT_TRUE(clipboard_set_text(owner.get(), "shared between contexts"));
    text_ptr got;
    // Retries because the owner's claim may not have reached the server yet when the first read is
    // made.
    ASSERT_TRUE(cliptest::wait_until([&] {
        got.reset(clipboard_text(reader.get()));
        return got != nullptr;
    }));
    EXPECT_STREQ(got.get(), "shared between contexts");
    EXPECT_FALSE(clipboard_has_ownership(reader.get(), LCB_CLIPBOARD)) << "reading does not take ownership";
}

TEST_F(ClipboardRead, NoOwnerGivesNullWithoutWaiting) {
    // A ten-minute action timeout means that only an immediate return can finish inside the
    // 60-second wait below.
    context_ptr cb = make_context(0, 10 * 60 * 1000);  // a wait would outlast the test's time-out
    ASSERT_NE(cb, nullptr);
    {
        cliptest::XConnection x(display_);
        ASSERT_TRUE(x.ok());
        // A separate connection clears PRIMARY; the sync makes the server apply this before the
        // read starts.
        xcb_set_selection_owner(x.get(), XCB_NONE, XCB_ATOM_PRIMARY, XCB_CURRENT_TIME);
        x.sync();
    }
    int length = 12345;
    // Runs the read on another thread so that a blocking read fails the test instead of hanging
    // it; 12345 is a sentinel for the length.
    auto read = std::async(std::launch::async, [&] { return clipboard_text_ex(cb.get(), &length, LCB_SELECTION); });
    ASSERT_EQ(read.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the read waited for an answer";
    EXPECT_EQ(read.get(), nullptr);
    EXPECT_EQ(length, 12345) << "length untouched";
}

TEST_F(ClipboardRead, BrokenOwnersGiveNullAfterTheTimeoutWithTheirWarning) {
    struct Case {
        OwnerPolicy policy;
        const char *name;
        std::string warning;  // a prefix of the expected line
    };
    cliptest::XConnection x(display_);
    ASSERT_TRUE(x.ok());
    // The WrongProperty warning contains the atom number of the other property, so it is built at
    // run time from the server's atom.
    const Case cases[] = {
        {OwnerPolicy::Refuse, "refuses", "x11_retrieve_selection: [Warn] Unknown selection property returned: 0\n"},
        {OwnerPolicy::AnswerAsString, "answers STRING",
         "x11_retrieve_selection: [Warn] Mismatched selection: actual_type=" + std::to_string(XCB_ATOM_STRING) + "\n"},
        {OwnerPolicy::WrongProperty, "answers in another property",
         "x11_retrieve_selection: [Warn] Unknown selection property returned: " +
             std::to_string(x.atom("CLIPTEST_WRONG_PROPERTY")) + "\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RawOwner owner(display_, c.policy, "broken owner's text");
        ASSERT_TRUE(owner.ok());
        ASSERT_TRUE(owner.take("CLIPBOARD"));
        // A 200 ms action timeout keeps each broken-owner case short.
        context_ptr cb = make_context(0, 200);
        ASSERT_NE(cb, nullptr);
        // The capture starts before the read, so warnings printed by the event thread during or
        // after the read are caught.
        cliptest::StderrCapture captured;
        int length = 777;
        text_ptr got(clipboard_text_ex(cb.get(), &length, LCB_CLIPBOARD));
        // The answer may come after the read gave up; it is handled all the same.
        EXPECT_TRUE(cliptest::wait_until([&] { return captured.text().find(c.warning) != std::string::npos; }))
            << captured.text();
        cb.reset();
        EXPECT_EQ(got, nullptr);
        EXPECT_EQ(length, 777);
    }
}

// Always fails, so the very first chunk cannot be stored.
void *failing_realloc(void *, size_t) { return nullptr; }

TEST_F(ClipboardRead, AFailingReallocDropsTheTextWithItsError) {
    auto xclip = cliptest::start_xclip_owner(display_, "never stored");
    ASSERT_NE(xclip, nullptr) << "xclip -i could not take CLIPBOARD";
    clipboard_opts opts{};
    opts.x11.action_timeout = 200;
    opts.user_realloc_fn = failing_realloc;
    context_ptr cb(clipboard_new(&opts));
    ASSERT_NE(cb, nullptr);
    cliptest::StderrCapture captured;
    int length = 777;
    text_ptr got(clipboard_text_ex(cb.get(), &length, LCB_CLIPBOARD));
    const std::string line = "x11_retrieve_selection: [Err] realloc failed\n";
    // The answer may come after the read gave up; it is handled all the same.
    EXPECT_TRUE(cliptest::wait_until([&] { return captured.text() == line; })) << captured.text();
    // After the join, the exact comparison below also proves that no second message followed.
    cb.reset();  // joins the event thread: nothing else was printed
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(length, 777);
    EXPECT_EQ(captured.text(), line);
}

TEST_F(ClipboardRead, LosingTheSelectionReleasesTheText) {
    context_ptr cb = make_context();
    ASSERT_NE(cb, nullptr);
    ASSERT_TRUE(clipboard_set_text(cb.get(), "ours"));
    cliptest::XConnection x(display_);
    // Waits until the server records our window as owner, so that xclip's later claim is the one
    // that displaces it.
    ASSERT_TRUE(cliptest::wait_until([&] { return x.selection_owner(x.atom("CLIPBOARD")) != XCB_NONE; }));
    auto xclip = cliptest::start_xclip_owner(display_, "theirs");
    ASSERT_NE(xclip, nullptr);
    // Ownership drops only once the event thread has handled the SelectionClear; reading before
    // that could return the old local copy.
    ASSERT_TRUE(cliptest::wait_until([&] { return !clipboard_has_ownership(cb.get(), LCB_CLIPBOARD); }));
    text_ptr got(clipboard_text(cb.get()));
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got.get(), "theirs") << "the read asks the new owner, not our old copy";
}

}  // namespace

namespace {

// The same fixture under its own name; it adds no setup.
class ClipboardReadLate : public ClipboardRead {};

TEST_F(ClipboardReadLate, AnotherOwnersLateAnswerDoesNotReplaceOurText) {
    // The read gives up; the caller then sets its own text; the other
    // owner's answer to the given-up read comes afterwards.
    RawOwner late(display_, OwnerPolicy::AnswerLate, "their late text", 800);
    ASSERT_TRUE(late.ok());
    ASSERT_TRUE(late.take("CLIPBOARD"));
    // The short timeout makes the read give up before the late owner answers.
    context_ptr cb = make_context(0, 200);
    ASSERT_NE(cb, nullptr);
    text_ptr timed_out(clipboard_text(cb.get()));
    EXPECT_EQ(timed_out, nullptr);

    // Setting our text while the other owner's answer is still pending is the case under test.
    ASSERT_TRUE(clipboard_set_text(cb.get(), "our own text"));
    // The owner syncs after answering: once it counts the answer, the
    // answer is queued for our event thread ahead of any later request.
    ASSERT_TRUE(cliptest::wait_until([&] { return late.answers_sent() == 1; }));
    // The paste is sent after the late answer has been queued, so it shows that the stale answer
    // did not replace our text.
    EXPECT_EQ(cliptest::xclip_paste(display_).out, "our own text") << "the late answer is served as ours";
    EXPECT_TRUE(clipboard_has_ownership(cb.get(), LCB_CLIPBOARD));
    text_ptr own(clipboard_text(cb.get()));
    ASSERT_NE(own, nullptr);
    EXPECT_STREQ(own.get(), "our own text");
}

}  // namespace
