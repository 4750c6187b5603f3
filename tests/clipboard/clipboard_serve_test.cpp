// What a context serves to other clients: real pasting programs (xclip,
// xsel) and raw-xcb requestors that look at the protocol's details.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "clipboard.h"
#include "clipboard_x11_internal.h"
#include "x11_peers.h"
#include "xvfb.h"

namespace {

using cliptest::Conversion;
using cliptest::RawRequestor;

auto *const xvfb_env = ::testing::AddGlobalTestEnvironment(new testsupport::XvfbEnvironment);

const std::string kHostId = "HostID 0a1b2c3d4e5f \xc3\xa9\xe2\x82\xac";  // with two- and three-byte UTF-8

using cliptest::patterned_text;

using cliptest::context_ptr;

class ClipboardServe : public ::testing::Test {
  protected:
    void SetUp() override {
        HOSTID_REQUIRE_XVFB();
        display_ = testsupport::XvfbEnvironment::display();
        cb_.reset(clipboard_new(nullptr));
        ASSERT_NE(cb_, nullptr);
        raw_ = std::make_unique<RawRequestor>(display_);
        ASSERT_TRUE(raw_->ok());
        clipboard_ = raw_->x().atom("CLIPBOARD");
        utf8_ = raw_->x().atom("UTF8_STRING");
        prop_ = raw_->x().atom("CLIPTEST_PROPERTY");
    }

    // Sets `text` on CLIPBOARD and waits until the server names our window
    // as its owner; returns that window.
    xcb_window_t own_clipboard(const std::string &text) {
        xcb_window_t before = raw_->x().selection_owner(clipboard_);
        xcb_window_t foreign = before == ours_ ? XCB_NONE : before;
        EXPECT_TRUE(clipboard_set_text(cb_.get(), text.c_str()));
        xcb_window_t owner = XCB_NONE;
        cliptest::wait_until([&] {
            owner = raw_->x().selection_owner(clipboard_);
            return owner != XCB_NONE && owner != foreign;
        });
        ours_ = owner;
        return owner;
    }

    std::string display_;
    context_ptr cb_;
    std::unique_ptr<RawRequestor> raw_;
    xcb_atom_t clipboard_ = XCB_NONE, utf8_ = XCB_NONE, prop_ = XCB_NONE;
    xcb_window_t ours_ = XCB_NONE;
};

TEST_F(ClipboardServe, RealClientsPasteTheText) {
    own_clipboard(kHostId);
    auto xclip = cliptest::xclip_paste(display_);
    EXPECT_EQ(xclip.exit_code, 0) << xclip.err;
    EXPECT_EQ(xclip.out, kHostId);
    auto xsel = cliptest::xsel_paste(display_, "-b");
    EXPECT_EQ(xsel.exit_code, 0) << xsel.err;
    EXPECT_EQ(xsel.out, kHostId);
}

TEST_F(ClipboardServe, XclipListsExactlyTheServedTargets) {
    own_clipboard(kHostId);
    auto r = cliptest::xclip_paste(display_, "clipboard", "TARGETS");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "TIMESTAMP\nTARGETS\nMULTIPLE\nUTF8_STRING\n");
    auto refused = cliptest::xclip_paste(display_, "clipboard", "STRING");
    EXPECT_NE(refused.exit_code, 0) << "STRING is not offered";
    EXPECT_EQ(refused.out, "");
}

TEST_F(ClipboardServe, TargetsAndTimestampHaveTheirFixedForms) {
    own_clipboard(kHostId);
    auto &x = raw_->x();
    Conversion targets = raw_->convert(clipboard_, x.atom("TARGETS"), prop_);
    ASSERT_TRUE(targets.answered);
    EXPECT_EQ(targets.notify.property, prop_);
    EXPECT_EQ(targets.notify.target, x.atom("TARGETS"));
    EXPECT_EQ(targets.notify.time, XCB_CURRENT_TIME);
    EXPECT_EQ(targets.value.type, XCB_ATOM_ATOM);
    EXPECT_EQ(targets.value.format, 32);
    EXPECT_EQ(targets.value.items32(),
              (std::vector<uint32_t>{x.atom("TIMESTAMP"), x.atom("TARGETS"), x.atom("MULTIPLE"), utf8_}));

    Conversion timestamp = raw_->convert(clipboard_, x.atom("TIMESTAMP"), prop_);
    ASSERT_TRUE(timestamp.answered);
    EXPECT_EQ(timestamp.notify.property, prop_);
    EXPECT_EQ(timestamp.value.type, XCB_ATOM_INTEGER);
    EXPECT_EQ(timestamp.value.format, 32);
    EXPECT_EQ(timestamp.value.items32(), std::vector<uint32_t>{0});
}

TEST_F(ClipboardServe, TargetsIsAnsweredForASelectionWithoutText) {
    // PRIMARY holds nothing here; a client addressing our window directly
    // still learns what we could convert to.
    xcb_window_t owner = own_clipboard(kHostId);
    Conversion c = raw_->request_directly(owner, XCB_ATOM_PRIMARY, raw_->x().atom("TARGETS"), prop_);
    ASSERT_TRUE(c.answered);
    EXPECT_EQ(c.notify.property, prop_);
    EXPECT_EQ(c.value.items32().size(), 4u);
}

TEST_F(ClipboardServe, OtherTargetsAreRefusedWithPropertyNone) {
    own_clipboard(kHostId);
    for (const char *target : {"STRING", "TEXT", "COMPOUND_TEXT", "INCR", "text/plain"}) {
        SCOPED_TRACE(target);
        Conversion c = raw_->convert(clipboard_, raw_->x().atom(target), prop_);
        ASSERT_TRUE(c.answered);
        EXPECT_EQ(c.notify.property, XCB_NONE);
        EXPECT_EQ(c.notify.target, raw_->x().atom(target));
        EXPECT_FALSE(raw_->read_property(prop_, true).exists) << "nothing is written for a refusal";
    }
}

// ICCCM 2.6.2: each listed pair is converted into its own property, and
// the list comes back with None for the property of each pair refused.
TEST_F(ClipboardServe, MultipleConvertsEachPairAndMarksTheRefusedOnes) {
    own_clipboard(kHostId);
    auto &x = raw_->x();
    const xcb_atom_t p1 = x.atom("CLIPTEST_P1"), p2 = x.atom("CLIPTEST_P2"), p3 = x.atom("CLIPTEST_P3"),
                     p4 = x.atom("CLIPTEST_P4"), list = x.atom("CLIPTEST_LIST"), atom_pair = x.atom("ATOM_PAIR");
    const std::vector<uint32_t> pairs = {utf8_, p1, x.atom("TARGETS"), p2, x.atom("STRING"), p3,
                                         x.atom("MULTIPLE"), p4, utf8_, XCB_NONE};
    xcb_change_property(x.get(), XCB_PROP_MODE_REPLACE, raw_->window(), list, atom_pair, 32,
                        static_cast<uint32_t>(pairs.size()), pairs.data());
    Conversion c = raw_->convert(clipboard_, x.atom("MULTIPLE"), list);
    ASSERT_TRUE(c.answered);
    EXPECT_EQ(c.notify.property, list);
    EXPECT_EQ(c.value.type, atom_pair);
    EXPECT_EQ(c.value.format, 32);
    EXPECT_EQ(c.value.items32(), (std::vector<uint32_t>{utf8_, p1, x.atom("TARGETS"), p2, x.atom("STRING"), XCB_NONE,
                                                        x.atom("MULTIPLE"), XCB_NONE, utf8_, XCB_NONE}));
    const cliptest::PropertyValue text = raw_->read_property(p1, true);
    EXPECT_EQ(text.type, utf8_);
    EXPECT_EQ(text.bytes, kHostId);
    EXPECT_EQ(raw_->read_property(p2, true).items32().size(), 4u);
    EXPECT_FALSE(raw_->read_property(p3, true).exists);
    EXPECT_FALSE(raw_->read_property(p4, true).exists);
}

TEST_F(ClipboardServe, MultipleWithoutAReadableListIsRefused) {
    own_clipboard(kHostId);
    auto &x = raw_->x();
    const xcb_atom_t list = x.atom("CLIPTEST_LIST");
    const struct {
        const char *name;
        xcb_atom_t type;
        uint8_t format;
        xcb_atom_t property;
    } cases[] = {
        {"no list on the window", XCB_NONE, 0, list},
        {"property None", XCB_NONE, 0, XCB_NONE},
        {"a list of bytes", x.atom("ATOM_PAIR"), 8, list},
        {"a list of another type", XCB_ATOM_INTEGER, 32, list},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.type != XCB_NONE) {
            const uint32_t pair[] = {utf8_, prop_};
            const uint32_t units = c.format == 8 ? sizeof pair : 2;
            xcb_change_property(x.get(), XCB_PROP_MODE_REPLACE, raw_->window(), list, c.type, c.format, units, pair);
        }
        Conversion r = raw_->convert(clipboard_, x.atom("MULTIPLE"), c.property);
        ASSERT_TRUE(r.answered);
        EXPECT_EQ(r.notify.property, XCB_NONE);
        EXPECT_FALSE(raw_->read_property(prop_, true).exists) << "no pair was converted";
        raw_->read_property(list, true);
    }
}

// SAVE_TARGETS asked of a plain owner gets the empty answer of a target
// with side effects (ICCCM 2.6.3): a zero-length property of type NULL.
TEST_F(ClipboardServe, SaveTargetsGetsAnEmptyNullAnswer) {
    own_clipboard(kHostId);
    Conversion c = raw_->convert(clipboard_, raw_->x().atom("SAVE_TARGETS"), prop_);
    ASSERT_TRUE(c.answered);
    EXPECT_EQ(c.notify.property, prop_);
    EXPECT_TRUE(c.value.exists);
    EXPECT_EQ(c.value.type, raw_->x().atom("NULL"));
    EXPECT_EQ(c.value.bytes, "");
}

TEST_F(ClipboardServe, PropertyNoneMeansThePropertyNamedAfterTheTarget) {
    own_clipboard(kHostId);
    Conversion c = raw_->convert(clipboard_, utf8_, XCB_NONE);
    ASSERT_TRUE(c.answered);
    EXPECT_EQ(c.notify.property, utf8_);
    EXPECT_EQ(c.value.type, utf8_);
    EXPECT_EQ(c.text, kHostId);
}

TEST_F(ClipboardServe, AnswerReachesARequestorThatSelectsNoEvents) {
    // ICCCM 2.2: the answer goes to the requestor window's creator whatever
    // that client selected on it.
    own_clipboard(kHostId);
    RawRequestor quiet(display_, 0);
    ASSERT_TRUE(quiet.ok());
    Conversion c = quiet.convert(clipboard_, utf8_, prop_, false, 10);
    ASSERT_TRUE(c.answered);
    EXPECT_EQ(c.text, kHostId);
}

TEST_F(ClipboardServe, TextForms) {
    struct Case {
        const char *name;
        std::string src;
        int length;
        std::string served;
    };
    const Case cases[] = {
        {"empty string is served as zero bytes", "", -1, ""},
        {"length cuts the text", "abcdef", 3, "abc"},
        {"zero bytes inside are copied", std::string("a\0b\0c", 5), 5, std::string("a\0b\0c", 5)},
        {"bytes are not checked as UTF-8", "\xff\xfe\x80", -1, "\xff\xfe\x80"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(clipboard_set_text_ex(cb_.get(), c.src.data(), c.length, LCB_CLIPBOARD));
        ASSERT_TRUE(cliptest::wait_until([&] { return raw_->x().selection_owner(clipboard_) != XCB_NONE; }));
        Conversion got = raw_->convert(clipboard_, utf8_, prop_);
        ASSERT_TRUE(got.answered);
        EXPECT_EQ(got.notify.property, prop_) << "served, not refused";
        EXPECT_EQ(got.value.type, utf8_);
        EXPECT_EQ(got.value.format, 8);
        EXPECT_EQ(got.text, c.served);
    }
}

TEST_F(ClipboardServe, ZeroLengthIsRejectedAndKeepsThePreviousText) {
    own_clipboard("kept");
    EXPECT_FALSE(clipboard_set_text_ex(cb_.get(), "new", 0, LCB_CLIPBOARD));
    EXPECT_TRUE(clipboard_has_ownership(cb_.get(), LCB_CLIPBOARD));
    EXPECT_EQ(cliptest::xclip_paste(display_).out, "kept");
}

TEST_F(ClipboardServe, PrimaryAndClipboardAreServedApart) {
    ASSERT_TRUE(clipboard_set_text_ex(cb_.get(), "primary text", -1, LCB_SELECTION));
    ASSERT_TRUE(cliptest::wait_until([&] { return raw_->x().selection_owner(XCB_ATOM_PRIMARY) != XCB_NONE; }));
    xcb_window_t owner = raw_->x().selection_owner(XCB_ATOM_PRIMARY);
    EXPECT_EQ(cliptest::xclip_paste(display_, "primary").out, "primary text");
    EXPECT_TRUE(clipboard_has_ownership(cb_.get(), LCB_SELECTION));
    EXPECT_FALSE(clipboard_has_ownership(cb_.get(), LCB_CLIPBOARD));

    // Our window owns PRIMARY only: a UTF8_STRING request naming CLIPBOARD is refused.
    Conversion c = raw_->request_directly(owner, clipboard_, utf8_, prop_);
    ASSERT_TRUE(c.answered);
    EXPECT_EQ(c.notify.property, XCB_NONE);

    own_clipboard("clipboard text");
    EXPECT_EQ(cliptest::xclip_paste(display_, "clipboard").out, "clipboard text");
    EXPECT_EQ(cliptest::xclip_paste(display_, "primary").out, "primary text");
}

TEST_F(ClipboardServe, SettingTwiceServesTheSecondText) {
    own_clipboard("first");
    ASSERT_TRUE(clipboard_set_text(cb_.get(), "second"));
    EXPECT_TRUE(clipboard_has_ownership(cb_.get(), LCB_CLIPBOARD));
    EXPECT_EQ(cliptest::xclip_paste(display_).out, "second");
}

TEST_F(ClipboardServe, AnotherOwnerTakesTheSelectionAway) {
    xcb_window_t ours = own_clipboard(kHostId);
    auto xclip = cliptest::start_xclip_owner(display_, "from xclip");
    ASSERT_NE(xclip, nullptr) << "xclip -i could not take CLIPBOARD";
    EXPECT_TRUE(cliptest::wait_until([&] { return !clipboard_has_ownership(cb_.get(), LCB_CLIPBOARD); }));
    EXPECT_EQ(cliptest::xclip_paste(display_).out, "from xclip");

    // A request that reaches our window after the SelectionClear is refused.
    Conversion c = raw_->request_directly(ours, clipboard_, utf8_, prop_);
    ASSERT_TRUE(c.answered);
    EXPECT_EQ(c.notify.property, XCB_NONE);
}

TEST_F(ClipboardServe, ClearThenSetAgainKeepsTheNewOwnership) {
    // The SelectionClear caused by giving the selection up reaches the event
    // thread late, after the new text was set; it must not empty the new entry.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        std::string text = "round " + std::to_string(round);
        ASSERT_TRUE(clipboard_set_text(cb_.get(), "before"));
        clipboard_clear(cb_.get(), LCB_CLIPBOARD);
        ASSERT_TRUE(clipboard_set_text(cb_.get(), text.c_str()));
        // The paste's request is handled after the SelectionClear.
        EXPECT_EQ(cliptest::xclip_paste(display_).out, text);
        EXPECT_TRUE(clipboard_has_ownership(cb_.get(), LCB_CLIPBOARD));
    }
}

TEST_F(ClipboardServe, ClearGivesUpTheSelection) {
    own_clipboard(kHostId);
    clipboard_clear(cb_.get(), LCB_CLIPBOARD);
    EXPECT_TRUE(cliptest::wait_until([&] { return raw_->x().selection_owner(clipboard_) == XCB_NONE; }));
    EXPECT_TRUE(cliptest::wait_until([&] { return !clipboard_has_ownership(cb_.get(), LCB_CLIPBOARD); }));
}

TEST_F(ClipboardServe, RequestorWindowGoneBeforeTheAnswerOnlyWarns) {
    cliptest::StderrCapture captured;
    own_clipboard(kHostId);
    auto &x = raw_->x();
    xcb_window_t doomed = x.create_window(0);
    // Under a grab the server runs our three requests back to back, so the
    // window is gone before the owner can answer.
    xcb_grab_server(x.get());
    xcb_convert_selection(x.get(), doomed, clipboard_, utf8_, prop_, XCB_CURRENT_TIME);
    xcb_destroy_window(x.get(), doomed);
    xcb_ungrab_server(x.get());
    x.sync();

    // Served after the failed answer, so its error has been reported by now.
    EXPECT_EQ(cliptest::xclip_paste(display_).out, kHostId);
    EXPECT_NE(captured.text().find("x11_event_loop: [Warn] Received X11 error: 3\n"), std::string::npos)
        << captured.text();
}

// ---------------------------------------------------------------------------
// Texts larger than one request: ICCCM 2.7.2 INCR transfers.

TEST_F(ClipboardServe, TenMegabytesPasteWholeThroughXclip) {
    const std::string big = patterned_text(10 * 1024 * 1024);
    own_clipboard(big);
    auto r = cliptest::xclip_paste(display_);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.size(), big.size());
    EXPECT_TRUE(r.out == big) << "the pasted bytes differ";
}

TEST_F(ClipboardServe, TextsBeyondOneChunkGoIncrementally) {
    const uint32_t chunk = x11_incr_chunk_size(xcb_get_maximum_request_length(raw_->x().get()));
    struct Case {
        size_t size;
        bool incr;
    };
    for (Case c : {Case{chunk, false}, Case{chunk + 1, true}, Case{2 * size_t{chunk} + 5, true}}) {
        SCOPED_TRACE(c.size);
        const std::string text = patterned_text(c.size);
        own_clipboard(text);
        Conversion got = raw_->convert(clipboard_, utf8_, prop_);
        ASSERT_TRUE(got.answered);
        EXPECT_EQ(got.incr, c.incr);
        if (c.incr) {
            EXPECT_EQ(got.value.format, 32);
            EXPECT_EQ(got.value.items32(), std::vector<uint32_t>{static_cast<uint32_t>(c.size)}) << "INCR size";
            for (size_t n : got.chunks) EXPECT_LE(n, chunk);
        }
        EXPECT_EQ(got.text.size(), text.size());
        EXPECT_TRUE(got.text == text);
    }
}

TEST_F(ClipboardServe, ParallelLargePastesEachGetTheWholeText) {
    const std::string big = patterned_text(6 * 1024 * 1024);
    own_clipboard(big);
    std::vector<testsupport::RunResult> results(3);
    std::vector<std::thread> pasters;
    for (auto &r : results) pasters.emplace_back([&] { r = cliptest::xclip_paste(display_); });
    for (auto &t : pasters) t.join();
    for (const auto &r : results) {
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(r.out == big) << "pasted " << r.out.size() << " bytes";
    }
}

TEST_F(ClipboardServe, ANewRequestIntoThePropertyOfAPendingTransferEndsIt) {
    // A requestor that gives an INCR transfer up and reuses its property for
    // another conversion (toolkits use one property per window) must get
    // that conversion's answer only, never a stray chunk of the old text.
    auto &x = raw_->x();
    const std::string big = patterned_text(3 * x11_incr_chunk_size(xcb_get_maximum_request_length(x.get())));
    own_clipboard(big);
    struct Case {
        const char *name;
        const char *property;
        xcb_atom_t target;
        xcb_atom_t answer_type;  // None: refused
    };
    const Case cases[] = {
        {"TARGETS", "CLIPTEST_GIVEN_UP_1", x.atom("TARGETS"), XCB_ATOM_ATOM},
        {"a refused target", "CLIPTEST_GIVEN_UP_2", XCB_ATOM_STRING, XCB_NONE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const xcb_atom_t property = x.atom(c.property);
        // An INCR answer whose property the requestor leaves in place.
        xcb_convert_selection(x.get(), raw_->window(), clipboard_, utf8_, property, XCB_CURRENT_TIME);
        xcb_flush(x.get());
        auto notify = x.wait_event_for(
            [](xcb_generic_event_t *e) { return (e->response_type & 0x7f) == XCB_SELECTION_NOTIFY; }, 20);
        ASSERT_NE(notify, nullptr);
        ASSERT_EQ(raw_->read_property(property, false).type, x.atom("INCR"));

        // The new conversion; reading its answer deletes the property.
        Conversion answer = raw_->convert(clipboard_, c.target, property, false);
        ASSERT_TRUE(answer.answered);
        if (c.answer_type == XCB_NONE) {
            EXPECT_EQ(answer.notify.property, XCB_NONE);
            xcb_delete_property(x.get(), raw_->window(), property);  // the INCR property
        } else {
            EXPECT_EQ(answer.notify.property, property);
            EXPECT_EQ(answer.value.type, c.answer_type);
        }
        // The owner handles events in order: once this answer is here, a
        // chunk written for the deletion above would be on the property.
        Conversion sync = raw_->convert(clipboard_, x.atom("TARGETS"), x.atom("CLIPTEST_SYNC"));
        ASSERT_TRUE(sync.answered);
        EXPECT_FALSE(raw_->read_property(property, false).exists) << "a chunk of the given-up transfer was written";
    }
    // The same window can still have the whole text.
    Conversion whole = raw_->convert(clipboard_, utf8_, prop_);
    ASSERT_TRUE(whole.answered);
    EXPECT_TRUE(whole.incr);
    EXPECT_TRUE(whole.text == big);
}

TEST_F(ClipboardServe, ADeletionThatPredatesTheNewIncrPropertyBringsNoChunk) {
    // The requestor asks again into the same property and deletes the first
    // INCR property before the owner has answered the new request. That
    // deletion reaches the owner after it wrote the new INCR property; taken
    // as the go-ahead, it would overwrite the new INCR property with data.
    auto &x = raw_->x();
    const xcb_atom_t incr = x.atom("INCR");
    const std::string big = patterned_text(3 * x11_incr_chunk_size(xcb_get_maximum_request_length(x.get())));
    own_clipboard(big);
    auto is_notify = [](xcb_generic_event_t *e) { return (e->response_type & 0x7f) == XCB_SELECTION_NOTIFY; };
    xcb_convert_selection(x.get(), raw_->window(), clipboard_, utf8_, prop_, XCB_CURRENT_TIME);
    xcb_flush(x.get());
    ASSERT_NE(x.wait_event_for(is_notify, 20), nullptr);
    ASSERT_EQ(raw_->read_property(prop_, false).type, incr);

    // Under a grab the server runs both requests before the owner's answer.
    xcb_grab_server(x.get());
    xcb_convert_selection(x.get(), raw_->window(), clipboard_, utf8_, prop_, XCB_CURRENT_TIME);
    xcb_delete_property(x.get(), raw_->window(), prop_);
    xcb_ungrab_server(x.get());
    xcb_flush(x.get());
    auto second = x.wait_event_for(is_notify, 20);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(reinterpret_cast<xcb_selection_notify_event_t *>(second.get())->property, prop_);
    // The owner handles events in order: once this answer is here, a chunk
    // written for the early deletion would be on the property.
    Conversion sync = raw_->convert(clipboard_, x.atom("TARGETS"), x.atom("CLIPTEST_SYNC"));
    ASSERT_TRUE(sync.answered);
    ASSERT_EQ(raw_->read_property(prop_, false).type, incr) << "data replaced the new INCR property";

    // Deleting the new INCR property starts its transfer.
    Conversion c;
    c.answered = true;
    c.notify.property = prop_;
    raw_->read_property(prop_, true);
    raw_->follow_incr_transfer(c, 20);
    EXPECT_TRUE(c.answered);
    EXPECT_EQ(c.text.size(), big.size());
    EXPECT_TRUE(c.text == big);
}

TEST(ClipboardServeStalled, AStalledIncrRequestorIsDroppedAndOthersAreServed) {
    HOSTID_REQUIRE_XVFB();
    const std::string display = testsupport::XvfbEnvironment::display();
    clipboard_opts opts{};
    opts.x11.action_timeout = 1500;
    context_ptr cb(clipboard_new(&opts));
    ASSERT_NE(cb, nullptr);
    RawRequestor stalled(display);
    ASSERT_TRUE(stalled.ok());
    auto &x = stalled.x();
    const xcb_atom_t clipboard = x.atom("CLIPBOARD"), prop = x.atom("CLIPTEST_PROPERTY");
    const std::string big = patterned_text(3 * x11_incr_chunk_size(xcb_get_maximum_request_length(x.get())));
    ASSERT_TRUE(clipboard_set_text(cb.get(), big.c_str()));
    ASSERT_TRUE(clipboard_set_text_ex(cb.get(), "small", -1, LCB_SELECTION));
    ASSERT_TRUE(cliptest::wait_until([&] { return x.selection_owner(clipboard) != XCB_NONE; }));

    // Ask, get the INCR answer, and then do not delete the property.
    xcb_convert_selection(x.get(), stalled.window(), clipboard, x.atom("UTF8_STRING"), prop, XCB_CURRENT_TIME);
    xcb_flush(x.get());
    auto notify = x.wait_event_for([](xcb_generic_event_t *e) { return (e->response_type & 0x7f) == XCB_SELECTION_NOTIFY; }, 20);
    ASSERT_NE(notify, nullptr);
    ASSERT_EQ(stalled.read_property(prop, false).type, x.atom("INCR"));

    // Meanwhile everybody else is served, small texts and large ones.
    EXPECT_EQ(cliptest::xclip_paste(display, "primary").out, "small");
    EXPECT_TRUE(cliptest::xclip_paste(display).out == big);

    // Past its deadline the stalled transfer is gone: deleting the property
    // now brings no chunk. The TARGETS round trip makes sure the owner has
    // handled the deletion before we look.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    xcb_delete_property(x.get(), stalled.window(), prop);
    Conversion sync = stalled.convert(clipboard, x.atom("TARGETS"), x.atom("CLIPTEST_SYNC"));
    ASSERT_TRUE(sync.answered);
    EXPECT_FALSE(stalled.read_property(prop, false).exists) << "a chunk was written after the deadline";
}

}  // namespace
