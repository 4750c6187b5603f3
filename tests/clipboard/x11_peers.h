// Peers for the clipboard tests: real clients (xclip, xsel) run as
// processes, and small raw-xcb clients for the requestors and owners a real
// client cannot play (hostile, broken or watching the protocol's details).
#pragma once

#include <sys/types.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "clipboard.h"
#include "process.h"

namespace cliptest {

// Ends a clipboard context when the test lets go of it.
struct ContextDeleter {
    void operator()(clipboard_c *cb) const { clipboard_free(cb); }
};
using context_ptr = std::unique_ptr<clipboard_c, ContextDeleter>;

struct FreeDeleter {
    void operator()(void *p) const noexcept { free(p); }
};
template <class T>
using xcb_ptr = std::unique_ptr<T, FreeDeleter>;

// A text of `size` bytes that differs at every position modulo 251, so a
// lost, repeated or reordered chunk shows.
std::string patterned_text(size_t size);
// Writes the same text into `out` (`size` bytes), without a std::string.
void fill_patterned(char *out, size_t size);

// Polls `done` every few milliseconds until it holds or `timeout_s` passes;
// returns its last value. Guards against hangs, not a speed check.
bool wait_until(const std::function<bool()> &done, double timeout_s = 20);

// Sends this process's standard error to a temporary file while alive.
class StderrCapture {
  public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;
    // Everything written to standard error so far.
    std::string text() const;

  private:
    int saved_fd_ = -1;
    int file_fd_ = -1;
};

// A program running in the background with its output discarded; ended
// (SIGTERM, then SIGKILL) and reaped by the destructor.
class BackgroundProcess {
  public:
    BackgroundProcess(const std::vector<std::string> &argv, const std::string &stdin_data = {});
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess &) = delete;
    BackgroundProcess &operator=(const BackgroundProcess &) = delete;
    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // True while the process has not exited.
    bool running();
    void stop();

  private:
    pid_t pid_ = -1;
};

// An X connection of the test's own.
class XConnection {
  public:
    explicit XConnection(const std::string &display);
    ~XConnection();
    XConnection(const XConnection &) = delete;
    XConnection &operator=(const XConnection &) = delete;
    bool ok() const { return xc_ && !xcb_connection_has_error(xc_); }
    xcb_connection_t *get() const { return xc_; }
    xcb_screen_t *screen() const { return screen_; }
    xcb_atom_t atom(const std::string &name);
    std::string atom_name(xcb_atom_t atom);
    // A new unmapped window selecting `event_mask`.
    xcb_window_t create_window(uint32_t event_mask);
    xcb_window_t selection_owner(xcb_atom_t selection);
    // The next event, or null after `timeout_s` (or when the connection broke).
    xcb_ptr<xcb_generic_event_t> wait_event(double timeout_s);
    // The next event matching `want`, skipping others; null on time-out.
    xcb_ptr<xcb_generic_event_t> wait_event_for(const std::function<bool(xcb_generic_event_t *)> &want,
                                                double timeout_s);
    // A round trip: everything sent before has been processed by the server.
    void sync();

  private:
    xcb_connection_t *xc_ = nullptr;
    xcb_screen_t *screen_ = nullptr;
};

struct PropertyValue {
    bool exists = false;
    xcb_atom_t type = XCB_NONE;
    uint8_t format = 0;
    std::string bytes;
    // The 32-bit items of a format-32 value.
    std::vector<uint32_t> items32() const;
};

// The outcome of one conversion request as a requestor sees it.
struct Conversion {
    bool answered = false;      // a SelectionNotify arrived in time
    xcb_selection_notify_event_t notify{};
    PropertyValue value;        // the property named by the answer (read and deleted)
    bool incr = false;          // the answer was of type INCR and was followed
    std::vector<size_t> chunks; // sizes of the INCR chunks received
    std::string text;           // the whole text for UTF8_STRING answers
};

// A requestor on a raw connection: one window, conversions one at a time.
class RawRequestor {
  public:
    // `event_mask` is what the requestor's window selects; PropertyChange is
    // added for INCR transfers when `follow_incr` asks to follow them.
    explicit RawRequestor(const std::string &display, uint32_t event_mask = XCB_EVENT_MASK_PROPERTY_CHANGE);
    bool ok() const { return x_.ok(); }
    XConnection &x() { return x_; }
    xcb_window_t window() const { return window_; }

    // Asks for `target` of `selection` into `property` (None allowed) and
    // waits for the answer; follows an INCR answer to its end when asked.
    Conversion convert(xcb_atom_t selection, xcb_atom_t target, xcb_atom_t property, bool follow_incr = true,
                       double timeout_s = 20);
    // Sends a synthetic SelectionRequest straight to `owner` (as a client
    // that bypasses the server's ConvertSelection would) and waits for the answer.
    Conversion request_directly(xcb_window_t owner, xcb_atom_t selection, xcb_atom_t target, xcb_atom_t property,
                                double timeout_s = 20);
    PropertyValue read_property(xcb_atom_t property, bool remove);
    // Receives the chunks of an INCR transfer into `c.notify.property`,
    // which the caller has just deleted, until the zero-length one.
    void follow_incr_transfer(Conversion &c, double timeout_s);

  private:
    Conversion await_answer(xcb_atom_t selection, bool follow_incr, double timeout_s);

    XConnection x_;
    xcb_window_t window_ = XCB_NONE;
};

// How a raw owner answers UTF8_STRING requests.
enum class OwnerPolicy {
    Refuse,          // SelectionNotify with property None
    AnswerAsString,  // the text with type STRING
    AnswerIncr,      // an INCR property, never followed by data
    AnswerIncrPartly,  // an INCR property, then the first half of the text, then nothing
    AnswerLate,      // the text, but only `delay_ms` after the request
    WrongProperty,   // the text written to a property other than the one asked for
};

// An owner on a raw connection, serving from a thread of its own.
class RawOwner {
  public:
    RawOwner(const std::string &display, OwnerPolicy policy, std::string text, int delay_ms = 0);
    ~RawOwner();
    bool ok() const { return ok_; }
    // Answers (SelectionNotify events) sent so far.
    int answers_sent() const { return answers_sent_; }
    // Takes `selection` and waits until the server reports this owner.
    bool take(const std::string &selection_name);

  private:
    void serve();
    // Writes the answer to `req` that the policy asks for; false when refused.
    bool answer(const xcb_selection_request_event_t &req);

    XConnection x_;
    xcb_window_t window_ = XCB_NONE;
    OwnerPolicy policy_;
    std::string text_;
    int delay_ms_ = 0;
    bool ok_ = false;
    std::atomic<int> answers_sent_{0};
    // The requestor property of an AnswerIncrPartly transfer awaiting its first deletion.
    xcb_window_t incr_window_ = XCB_NONE;
    xcb_atom_t incr_property_ = XCB_NONE;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// `xclip -o` of `selection` ("clipboard" or "primary") and `target` (empty
// for the default) on `display`.
testsupport::RunResult xclip_paste(const std::string &display, const std::string &selection = "clipboard",
                                   const std::string &target = {});
// `xsel -o` of the CLIPBOARD (-b) or PRIMARY (-p) selection.
testsupport::RunResult xsel_paste(const std::string &display, const std::string &selection_flag = "-b");

// Starts `xclip -i -quiet` (in the foreground, so it can be stopped) owning
// `selection` with `text`, and waits until the server names a new owner.
std::unique_ptr<BackgroundProcess> start_xclip_owner(const std::string &display, const std::string &text,
                                                     const std::string &selection = "clipboard");

}  // namespace cliptest
