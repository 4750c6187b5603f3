// The hand-off of CLIPBOARD to a clipboard manager at clipboard_free, with
// raw-xcb managers that accept, refuse, keep silent or vanish.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clipboard.h"
#include "clipboard_x11_handoff.h"
#include "x11_peers.h"
#include "xvfb.h"

namespace {

using cliptest::XConnection;
using cliptest::xcb_ptr;

auto *const xvfb_env = ::testing::AddGlobalTestEnvironment(new testsupport::XvfbEnvironment);

constexpr double kBoundS = kX11HandoffTimeoutMs / 1000.0;

uint8_t event_type(const xcb_generic_event_t *e) { return e->response_type & 0x7f; }

// How a raw manager meets a hand-off.
enum class Behaviour {
    Accept,        // fetches the listed targets through MULTIPLE, then answers
    Refuse,        // answers with property None at once
    Silent,        // never answers (as xfce4-clipman)
    VanishOnAsk,   // closes its connection when asked
};

// A clipboard manager on a raw connection: owns CLIPBOARD_MANAGER and meets
// SAVE_TARGETS requests as its behaviour says, on a thread of its own.
class RawManager {
  public:
    RawManager(const std::string &display, Behaviour behaviour) : x_(new XConnection(display)), behaviour_(behaviour) {
        if (!x_->ok() || !x_->screen()) return;
        window_ = x_->create_window(XCB_EVENT_MASK_PROPERTY_CHANGE);
        manager_ = x_->atom("CLIPBOARD_MANAGER");
        xcb_set_selection_owner(x_->get(), window_, manager_, XCB_CURRENT_TIME);
        ok_ = x_->selection_owner(manager_) == window_;
        if (ok_) thread_ = std::thread([this] { serve(); });
    }
    ~RawManager() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    bool ok() const { return ok_; }
    // Closes the connection now, as a manager that crashed.
    void vanish() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        x_.reset();
    }
    int requests() const { return requests_; }
    std::vector<std::string> targets_asked() {
        std::lock_guard<std::mutex> lock(mu_);
        return targets_;
    }
    std::string saved() {
        std::lock_guard<std::mutex> lock(mu_);
        return saved_;
    }

  private:
    void serve() {
        while (!stop_) {
            auto e = x_->wait_event(0.05);
            if (!e || event_type(e.get()) != XCB_SELECTION_REQUEST) continue;
            auto req = *reinterpret_cast<xcb_selection_request_event_t *>(e.get());
            if (req.selection != manager_ || req.target != x_->atom("SAVE_TARGETS")) continue;
            ++requests_;
            if (behaviour_ == Behaviour::Silent) continue;
            if (behaviour_ == Behaviour::VanishOnAsk) {
                x_.reset();
                return;
            }
            bool saved = behaviour_ == Behaviour::Accept && save(req);
            answer(req, saved);
        }
    }

    // Reads the targets listed on the requestor's window and fetches them
    // from CLIPBOARD in one MULTIPLE conversion, as xfsettingsd does.
    bool save(const xcb_selection_request_event_t &req) {
        xcb_connection_t *xc = x_->get();
        xcb_ptr<xcb_get_property_reply_t> listed(xcb_get_property_reply(
            xc, xcb_get_property(xc, 0, req.requestor, req.property, XCB_ATOM_ATOM, 0, 64), nullptr));
        if (!listed || listed->format != 32) return false;
        const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(listed.get()));
        const int count = xcb_get_property_value_length(listed.get()) / 4;
        std::vector<xcb_atom_t> pairs;
        for (int i = 0; i < count; ++i) {
            std::lock_guard<std::mutex> lock(mu_);
            targets_.push_back(x_->atom_name(atoms[i]));
            pairs.push_back(atoms[i]);
            pairs.push_back(x_->atom("CLIPTEST_SAVED_" + std::to_string(i)));
        }
        const xcb_atom_t list = x_->atom("CLIPTEST_PAIRS");
        xcb_change_property(xc, XCB_PROP_MODE_REPLACE, window_, list, x_->atom("ATOM_PAIR"), 32,
                            static_cast<uint32_t>(pairs.size()), pairs.data());
        xcb_convert_selection(xc, window_, x_->atom("CLIPBOARD"), x_->atom("MULTIPLE"), list, XCB_CURRENT_TIME);
        xcb_flush(xc);
        auto notify = x_->wait_event_for(
            [](xcb_generic_event_t *ev) { return event_type(ev) == XCB_SELECTION_NOTIFY; }, 10);
        if (!notify || reinterpret_cast<xcb_selection_notify_event_t *>(notify.get())->property == XCB_NONE) return false;
        xcb_ptr<xcb_get_property_reply_t> text(xcb_get_property_reply(
            xc, xcb_get_property(xc, 1, window_, pairs.size() > 1 ? pairs[1] : XCB_NONE, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
            nullptr));
        if (!text) return false;
        std::lock_guard<std::mutex> lock(mu_);
        saved_.assign(static_cast<const char *>(xcb_get_property_value(text.get())),
                      static_cast<size_t>(xcb_get_property_value_length(text.get())));
        return true;
    }

    void answer(const xcb_selection_request_event_t &req, bool saved) {
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.requestor = req.requestor;
        notify.selection = req.selection;
        notify.target = req.target;
        notify.property = saved ? req.property : XCB_NONE;
        char bytes[32] = {};
        memcpy(bytes, &notify, sizeof notify);
        xcb_send_event(x_->get(), 0, req.requestor, XCB_EVENT_MASK_NO_EVENT, bytes);
        xcb_flush(x_->get());
    }

    std::unique_ptr<XConnection> x_;
    Behaviour behaviour_;
    xcb_window_t window_ = XCB_NONE;
    xcb_atom_t manager_ = XCB_NONE;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::mutex mu_;
    std::vector<std::string> targets_;
    std::string saved_;
    std::thread thread_;
};

// Seconds clipboard_free takes for a context that owns `mode` with `text`.
double seconds_to_free(const char *text, clipboard_mode mode = LCB_CLIPBOARD) {
    clipboard_c *cb = clipboard_new(nullptr);
    EXPECT_NE(cb, nullptr);
    EXPECT_TRUE(clipboard_set_text_ex(cb, text, -1, mode));
    const auto start = std::chrono::steady_clock::now();
    clipboard_free(cb);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// With no manager there is nobody to wait for: free does not wait out the bound.
TEST(ClipboardHandoff, WithoutAManagerFreeDoesNotWait) {
    HOSTID_REQUIRE_XVFB();
    XConnection x(testsupport::XvfbEnvironment::display());
    ASSERT_TRUE(x.ok());
    ASSERT_EQ(x.selection_owner(x.atom("CLIPBOARD_MANAGER")), static_cast<xcb_window_t>(XCB_NONE));
    EXPECT_LT(seconds_to_free("no manager"), kBoundS);
}

// The manager gets the text's target list, fetches the text through
// MULTIPLE, and its answer ends the wait.
TEST(ClipboardHandoff, AnAcceptingManagerGetsTheTextThroughMultiple) {
    HOSTID_REQUIRE_XVFB();
    RawManager manager(testsupport::XvfbEnvironment::display(), Behaviour::Accept);
    ASSERT_TRUE(manager.ok());
    EXPECT_LT(seconds_to_free("0a1b2c3d4e5f"), kBoundS) << "the answer ends the wait";
    EXPECT_EQ(manager.requests(), 1);
    EXPECT_EQ(manager.targets_asked(), std::vector<std::string>{"UTF8_STRING"});
    EXPECT_EQ(manager.saved(), "0a1b2c3d4e5f");
}

// Only a context that owns CLIPBOARD with a text asks the manager.
TEST(ClipboardHandoff, NothingToHandOffAsksNothing) {
    HOSTID_REQUIRE_XVFB();
    RawManager manager(testsupport::XvfbEnvironment::display(), Behaviour::Accept);
    ASSERT_TRUE(manager.ok());
    seconds_to_free("primary only", LCB_SELECTION);
    clipboard_free(clipboard_new(nullptr));  // owns nothing
    {
        clipboard_c *cb = clipboard_new(nullptr);
        ASSERT_NE(cb, nullptr);
        ASSERT_TRUE(clipboard_set_text(cb, "taken away"));
        auto other = cliptest::start_xclip_owner(testsupport::XvfbEnvironment::display(), "other owner");
        ASSERT_NE(other, nullptr);
        ASSERT_TRUE(cliptest::wait_until([&] { return !clipboard_has_ownership(cb, LCB_CLIPBOARD); }));
        clipboard_free(cb);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(manager.requests(), 0);
}

// Managers that do not take the text hold the caller up no longer than the
// bound: a refusal ends the wait at once, a silent or vanished manager at
// the bound, one gone before the hand-off is not waited for.
TEST(ClipboardHandoff, ManagersThatDoNotTakeTheTextAreWaitedForAtMostTheBound) {
    HOSTID_REQUIRE_XVFB();
    const std::string display = testsupport::XvfbEnvironment::display();
    const struct {
        const char *name;
        Behaviour behaviour;
        bool gone_before;
        bool waits_out_the_bound;
    } cases[] = {
        {"refuses", Behaviour::Refuse, false, false},
        {"never answers", Behaviour::Silent, false, true},
        {"vanishes when asked", Behaviour::VanishOnAsk, false, true},
        {"took the selection and vanished before", Behaviour::Accept, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RawManager manager(display, c.behaviour);
        ASSERT_TRUE(manager.ok());
        if (c.gone_before) manager.vanish();
        const double took = seconds_to_free("not kept");
        if (c.waits_out_the_bound) {
            EXPECT_GE(took, kBoundS * 0.9);
            EXPECT_LT(took, kBoundS + 5) << "the wait must end at the bound";
        } else {
            EXPECT_LT(took, kBoundS);
        }
        EXPECT_EQ(manager.requests(), c.gone_before ? 0 : 1);
    }
}

}  // namespace
