/*
 * Implements the peers the clipboard tests drive against an X display. wait_until and XConnection
 * underpin the rest. RawRequestor sends a ConvertSelection, or a hand-made SelectionRequest, from
 * its own window and waits for the matching SelectionNotify; it then reads and deletes the answer
 * property and, for INCR, gathers chunks as PropertyNotify events arrive. RawOwner takes a
 * selection and, from a thread started on the first successful take, answers requests as its
 * OwnerPolicy says, counting each SelectionNotify it sends. BackgroundProcess and the xclip and
 * xsel helpers run real clients, and StderrCapture points descriptor 2 at an unlinked temporary
 * file that can be read back.
 */
#include "x11_peers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The process environment, handed unchanged to BackgroundProcess children.
extern char **environ;

namespace cliptest {
namespace {

using steady = std::chrono::steady_clock;

// Milliseconds left until `deadline`, at least 0.
int millis_left(steady::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now()).count();
    // The difference is negative once the deadline has passed; clamping to 0 gives poll a valid
    // non-blocking timeout.
    return left < 0 ? 0 : static_cast<int>(left);
}

// Sends `event` to `window` as the protocol's 32-byte event, zero-padded,
// with an empty event mask, so it goes to the window's creator.
template <class Event>
void send_to_creator(xcb_connection_t *xc, xcb_window_t window, const Event &event) {
    static_assert(sizeof(Event) <= 32, "an X event is 32 bytes on the wire");
    // xcb_send_event always sends 32 bytes, so smaller structs are zero-padded in this buffer.
    char bytes[32] = {};
    memcpy(bytes, &event, sizeof(Event));
    // With propagate off and an empty mask, the server delivers the event to the client that
    // created the window.
    xcb_send_event(xc, 0, window, XCB_EVENT_MASK_NO_EVENT, bytes);
}

// The high bit marks events sent with SendEvent; masking it lets synthetic and real events compare
// alike.
uint8_t event_type(const xcb_generic_event_t *e) { return e->response_type & 0x7f; }

}  // namespace

void fill_patterned(char *out, size_t size) {
    // Every byte is printable, from '!' up to 89 above it. i*7 mod 90 repeats every 90 positions
    // and the i/251 term shifts the cycle every 251 bytes. For example, i=1 gives '!'+7 and i=13
    // gives (91 % 90)=1, so '!'+1.
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>('!' + (i * 7 + i / 251) % 90);
}

std::string patterned_text(size_t size) {
    std::string s(size, '\0');
    fill_patterned(&s[0], size);
    return s;
}

bool wait_until(const std::function<bool()> &done, double timeout_s) {
    // The seconds, given as a double, are converted to the clock's own duration, so fractional
    // timeouts such as 0.5 work.
    const steady::time_point deadline = steady::now() + std::chrono::duration_cast<steady::duration>(std::chrono::duration<double>(timeout_s));
    while (!done()) {
        // One last call after the deadline, so a condition met during the final sleep still
        // counts.
        if (steady::now() >= deadline) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// ---------------------------------------------------------------------------

StderrCapture::StderrCapture() {
    // mkstemp fills in XXXXXX and opens the file; unlinking at once leaves it reachable only
    // through file_fd_.
    char path[] = "/tmp/clipboard-stderr-XXXXXX";
    file_fd_ = mkstemp(path);
    if (file_fd_ < 0) return;
    unlink(path);
    // Flushing first keeps output buffered before the capture out of the file.
    fflush(stderr);
    saved_fd_ = dup(2);
    dup2(file_fd_, 2);
}

StderrCapture::~StderrCapture() {
    // Flushing before the restore puts still-buffered output into the file, not into the restored
    // stream.
    fflush(stderr);
    if (saved_fd_ >= 0) {
        dup2(saved_fd_, 2);
        close(saved_fd_);
    }
    if (file_fd_ >= 0) close(file_fd_);
}

std::string StderrCapture::text() const {
    fflush(stderr);
    std::string out;
    char buf[4096];
    off_t offset = 0;
    ssize_t r;
    // pread starts at offset 0 and does not move the file offset that descriptor 2 writes at, so
    // reading can repeat while capture goes on.
    while ((r = pread(file_fd_, buf, sizeof buf, offset)) > 0) {
        out.append(buf, static_cast<size_t>(r));
        offset += r;
    }
    return out;
}

// ---------------------------------------------------------------------------

BackgroundProcess::BackgroundProcess(const std::vector<std::string> &argv, const std::string &stdin_data) {
    // Process-wide: a write to a child that already exited then fails with EPIPE instead of ending
    // the test.
    signal(SIGPIPE, SIG_IGN);
    int in_pipe[2];
    // On failure pid_ stays -1, so started() reports false.
    if (pipe2(in_pipe, O_CLOEXEC) != 0) return;
    int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, null_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, null_fd, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    std::vector<std::string> args = argv;
    std::vector<char *> cargs;
    for (auto &a : args) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, cargs[0], &actions, &attr, cargs.data(), environ) == 0) pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The parent closes its read end, so the child sees end of input once the write end closes
    // below.
    close(in_pipe[0]);
    close(null_fd);
    size_t written = 0;
    // Writes block until the child reads; any error other than EINTR stops feeding, and the child
    // then gets only what was written.
    while (pid_ > 0 && written < stdin_data.size()) {
        ssize_t w = write(in_pipe[1], stdin_data.data() + written, stdin_data.size() - written);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        written += static_cast<size_t>(w);
    }
    close(in_pipe[1]);
}

BackgroundProcess::~BackgroundProcess() { stop(); }

bool BackgroundProcess::running() {
    if (pid_ <= 0) return false;
    int status;
    // A reaped child clears pid_, so later calls and stop() do nothing.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

void BackgroundProcess::stop() {
    if (pid_ <= 0) return;
    // Only the process is signalled, not its group: SIGTERM first, then SIGKILL after 5 s, polling
    // every 5 ms.
    kill(pid_, SIGTERM);
    auto deadline = steady::now() + std::chrono::seconds(5);
    int status;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (steady::now() >= deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Cleared even when waitpid failed, so a second stop() returns at once.
    pid_ = -1;
}

// ---------------------------------------------------------------------------

XConnection::XConnection(const std::string &display) {
    int screen_number = 0;
    // screen_number receives the screen named in the display string, for example 1 for ":0.1".
    xc_ = xcb_connect(display.c_str(), &screen_number);
    if (xcb_connection_has_error(xc_)) return;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(xc_));
    // Steps the roots iterator to that screen; screen_ stays null if the setup lists fewer
    // screens.
    for (; it.rem && screen_number > 0; --screen_number) xcb_screen_next(&it);
    screen_ = it.rem ? it.data : nullptr;
}

XConnection::~XConnection() {
    if (xc_) xcb_disconnect(xc_);
}

xcb_atom_t XConnection::atom(const std::string &name) {
    // only_if_exists is 0, so a missing atom is created; a failed request yields XCB_NONE.
    xcb_ptr<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(xc_, xcb_intern_atom(xc_, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr));
    return reply ? reply->atom : XCB_NONE;
}

std::string XConnection::atom_name(xcb_atom_t atom) {
    xcb_ptr<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(xc_, xcb_get_atom_name(xc_, atom), nullptr));
    if (!reply) return {};
    // The reply holds the name without a terminating NUL, so its length comes from the reply.
    return std::string(xcb_get_atom_name_name(reply.get()), static_cast<size_t>(xcb_get_atom_name_name_length(reply.get())));
}

xcb_window_t XConnection::create_window(uint32_t event_mask) {
    xcb_window_t w = xcb_generate_id(xc_);
    // A 1x1 child of the root that is never mapped; screen_ must be non-null, which RawRequestor
    // and RawOwner check before calling.
    xcb_create_window(xc_, XCB_COPY_FROM_PARENT, w, screen_->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen_->root_visual, XCB_CW_EVENT_MASK, &event_mask);
    xcb_flush(xc_);
    return w;
}

xcb_window_t XConnection::selection_owner(xcb_atom_t selection) {
    xcb_ptr<xcb_get_selection_owner_reply_t> reply(
        xcb_get_selection_owner_reply(xc_, xcb_get_selection_owner(xc_, selection), nullptr));
    // XCB_NONE stands both for no owner and for a failed request.
    return reply ? reply->owner : XCB_NONE;
}

xcb_ptr<xcb_generic_event_t> XConnection::wait_event(double timeout_s) {
    const steady::time_point deadline = steady::now() + std::chrono::duration_cast<steady::duration>(std::chrono::duration<double>(timeout_s));
    for (;;) {
        xcb_ptr<xcb_generic_event_t> e(xcb_poll_for_event(xc_));
        // X errors arrive here as events too; a broken connection returns null.
        if (e || xcb_connection_has_error(xc_)) return e;
        int left = millis_left(deadline);
        if (left == 0) return nullptr;
        pollfd p{xcb_get_file_descriptor(xc_), POLLIN, 0};
        // poll wakes when data reaches the socket or the time left runs out; the next pass then
        // reads the event or returns null.
        poll(&p, 1, left);
    }
}

xcb_ptr<xcb_generic_event_t> XConnection::wait_event_for(const std::function<bool(xcb_generic_event_t *)> &want,
                                                         double timeout_s) {
    const steady::time_point deadline = steady::now() + std::chrono::duration_cast<steady::duration>(std::chrono::duration<double>(timeout_s));
    for (;;) {
        // The time left is recomputed each pass, so skipped events do not lengthen the total wait;
        // unwanted events are dropped, not kept for later.
        double left = millis_left(deadline) / 1000.0;
        xcb_ptr<xcb_generic_event_t> e = wait_event(left);
        if (!e || want(e.get())) return e;
    }
}

// GetInputFocus has a reply, so by the time it arrives the server has processed every earlier
// request; the reply itself is freed unused.
void XConnection::sync() { free(xcb_get_input_focus_reply(xc_, xcb_get_input_focus(xc_), nullptr)); }

std::vector<uint32_t> PropertyValue::items32() const {
    // Bytes past a multiple of four are ignored: 10 bytes give two items.
    std::vector<uint32_t> out(bytes.size() / 4);
    memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
}

// ---------------------------------------------------------------------------

RawRequestor::RawRequestor(const std::string &display, uint32_t event_mask) : x_(display) {
    // Without a usable connection and screen, window_ stays XCB_NONE.
    if (x_.ok() && x_.screen()) window_ = x_.create_window(event_mask);
}

PropertyValue RawRequestor::read_property(xcb_atom_t property, bool remove) {
    PropertyValue v;
    xcb_get_property_cookie_t cookie =
        xcb_get_property(x_.get(), remove ? 1 : 0, window_, property, XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX / 4);
    xcb_ptr<xcb_get_property_reply_t> reply(xcb_get_property_reply(x_.get(), cookie, nullptr));
    // A missing property reads as type None and leaves exists false.
    if (!reply || reply->type == XCB_NONE) return v;
    v.exists = true;
    v.type = reply->type;
    v.format = reply->format;
    v.bytes.assign(static_cast<const char *>(xcb_get_property_value(reply.get())),
                   static_cast<size_t>(xcb_get_property_value_length(reply.get())));
    return v;
}

Conversion RawRequestor::convert(xcb_atom_t selection, xcb_atom_t target, xcb_atom_t property, bool follow_incr,
                                 double timeout_s) {
    xcb_convert_selection(x_.get(), window_, selection, target, property, XCB_CURRENT_TIME);
    xcb_flush(x_.get());
    return await_answer(selection, follow_incr, timeout_s);
}

Conversion RawRequestor::request_directly(xcb_window_t owner, xcb_atom_t selection, xcb_atom_t target,
                                          xcb_atom_t property, double timeout_s) {
    // Zero-initialised, so the time field is CurrentTime and all padding is zero.
    xcb_selection_request_event_t req{};
    req.response_type = XCB_SELECTION_REQUEST;
    req.owner = owner;
    req.requestor = window_;
    req.selection = selection;
    req.target = target;
    req.property = property;
    send_to_creator(x_.get(), owner, req);
    xcb_flush(x_.get());
    // INCR is never followed here, so an INCR answer leaves c.text holding the property's raw
    // bytes.
    return await_answer(selection, false, timeout_s);
}

Conversion RawRequestor::await_answer(xcb_atom_t selection, bool follow_incr, double timeout_s) {
    Conversion c;
    auto e = x_.wait_event_for(
        [&](xcb_generic_event_t *ev) {
            if (event_type(ev) != XCB_SELECTION_NOTIFY) return false;
            auto *n = reinterpret_cast<xcb_selection_notify_event_t *>(ev);
            // Events for other windows or selections are skipped, such as a late answer to an
            // earlier request.
            return n->requestor == window_ && n->selection == selection;
        },
        timeout_s);
    if (!e) return c;
    c.answered = true;
    c.notify = *reinterpret_cast<xcb_selection_notify_event_t *>(e.get());
    // Property None is a refusal: answered stays true and nothing is read.
    if (c.notify.property == XCB_NONE) return c;
    c.value = read_property(c.notify.property, true);
    // When not following, an INCR answer's text is its 4-byte size item, not the selection's text.
    if (c.value.type == x_.atom("INCR") && follow_incr) {
        c.incr = true;
        // Deleting the INCR property in read_property above starts the transfer; the chunks come
        // as new values of the same property.
        follow_incr_transfer(c, timeout_s);
    } else {
        c.text = c.value.bytes;
    }
    return c;
}

void RawRequestor::follow_incr_transfer(Conversion &c, double timeout_s) {
    const xcb_atom_t property = c.notify.property;
    for (;;) {
        // timeout_s bounds the wait for each chunk, not the whole transfer.
        auto e = x_.wait_event_for(
            [&](xcb_generic_event_t *ev) {
                if (event_type(ev) != XCB_PROPERTY_NOTIFY) return false;
                auto *p = reinterpret_cast<xcb_property_notify_event_t *>(ev);
                // Only new values count; the requestor's own deletions also produce PropertyNotify
                // events and are skipped.
                return p->window == window_ && p->atom == property && p->state == XCB_PROPERTY_NEW_VALUE;
            },
            timeout_s);
        if (!e) {
            c.answered = false;  // the owner stopped sending
            return;
        }
        PropertyValue chunk = read_property(property, true);
        // A zero-length chunk ends the transfer, and it has already been deleted by the read.
        if (chunk.bytes.empty()) return;
        c.chunks.push_back(chunk.bytes.size());
        c.text += chunk.bytes;
    }
}

// ---------------------------------------------------------------------------

RawOwner::RawOwner(const std::string &display, OwnerPolicy policy, std::string text, int delay_ms)
    : x_(display), policy_(policy), text_(std::move(text)), delay_ms_(delay_ms) {
    // Without a connection or screen, ok_ stays false and window_ stays None.
    if (!x_.ok() || !x_.screen()) return;
    // Mask 0 is enough, since the server sends SelectionRequest to an owner whatever it selects.
    window_ = x_.create_window(0);
    ok_ = true;
}

RawOwner::~RawOwner() {
    // serve checks stop_ between waits of at most 0.05 s, so the join returns soon after unless an
    // AnswerLate sleep is running.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

bool RawOwner::take(const std::string &selection_name) {
    xcb_atom_t selection = x_.atom(selection_name);
    xcb_set_selection_owner(x_.get(), window_, selection, XCB_CURRENT_TIME);
    // The owner query both confirms the change and makes a round trip, so the serving thread
    // starts only after the server has processed it.
    if (x_.selection_owner(selection) != window_) return false;
    // Started only once; a later take of another selection is served by the same thread.
    if (!thread_.joinable()) thread_ = std::thread([this] { serve(); });
    return true;
}

bool RawOwner::answer(const xcb_selection_request_event_t &req) {
    const xcb_atom_t utf8 = x_.atom("UTF8_STRING");
    const auto len = static_cast<uint32_t>(text_.size());
    // Every target other than UTF8_STRING, TARGETS included, is refused under every policy.
    if (req.target != utf8 || policy_ == OwnerPolicy::Refuse) return false;
    switch (policy_) {
        case OwnerPolicy::AnswerAsString:
            xcb_change_property(x_.get(), XCB_PROP_MODE_REPLACE, req.requestor, req.property, XCB_ATOM_STRING, 8, len,
                                text_.data());
            break;
        case OwnerPolicy::AnswerIncrPartly: {
            // Watch the requestor's deletion of the INCR property.
            const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
            // Selecting PropertyChange on the requestor's window lets serve see the requestor
            // delete the INCR property, which is its call for the first chunk.
            xcb_change_window_attributes(x_.get(), req.requestor, XCB_CW_EVENT_MASK, &mask);
            incr_window_ = req.requestor;
            incr_property_ = req.property;
        }
            // fall through
        case OwnerPolicy::AnswerIncr:
            // The INCR property holds one 32-bit item, here the text's byte length.
            xcb_change_property(x_.get(), XCB_PROP_MODE_REPLACE, req.requestor, req.property, x_.atom("INCR"), 32, 1,
                                &len);
            break;
        case OwnerPolicy::AnswerLate:
            // The sleep blocks the serving thread, so requests arriving meanwhile wait as well.
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms_));
            xcb_change_property(x_.get(), XCB_PROP_MODE_REPLACE, req.requestor, req.property, utf8, 8, len, text_.data());
            break;
        // Reached for WrongProperty: the text goes to a property the requestor did not name, and
        // serve then reports that property in the notify.
        default:
            xcb_change_property(x_.get(), XCB_PROP_MODE_REPLACE, req.requestor, x_.atom("CLIPTEST_WRONG_PROPERTY"),
                                utf8, 8, len, text_.data());
            break;
    }
    return true;
}

void RawOwner::serve() {
    while (!stop_) {
        auto e = x_.wait_event(0.05);
        if (!e) continue;
        if (event_type(e.get()) == XCB_PROPERTY_NOTIFY) {
            auto *p = reinterpret_cast<xcb_property_notify_event_t *>(e.get());
            // Only the deletion of the recorded property counts; incr_window_ is cleared after one
            // chunk, so later deletions are ignored.
            if (p->window != incr_window_ || p->atom != incr_property_ || p->state != XCB_PROPERTY_DELETE) continue;
            // The first half of the text, and then never another chunk.
            xcb_change_property(x_.get(), XCB_PROP_MODE_REPLACE, incr_window_, incr_property_, x_.atom("UTF8_STRING"),
                                8, static_cast<uint32_t>(text_.size() / 2), text_.data());
            incr_window_ = XCB_NONE;
            xcb_flush(x_.get());
            continue;
        }
        if (event_type(e.get()) != XCB_SELECTION_REQUEST) continue;
        auto *req = reinterpret_cast<xcb_selection_request_event_t *>(e.get());
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.requestor = req->requestor;
        notify.selection = req->selection;
        notify.target = req->target;
        // Stays None, a refusal, unless answer wrote something.
        notify.property = XCB_NONE;
        if (answer(*req)) {
            notify.property = policy_ == OwnerPolicy::WrongProperty ? x_.atom("CLIPTEST_WRONG_PROPERTY") : req->property;
        }
        send_to_creator(x_.get(), req->requestor, notify);
        x_.sync();  // the answer is queued for the requestor before the count shows it
        ++answers_sent_;
    }
}

// ---------------------------------------------------------------------------

testsupport::RunResult xclip_paste(const std::string &display, const std::string &selection, const std::string &target) {
    std::vector<std::string> argv = {"xclip", "-o", "-selection", selection};
    // With no -t, xclip asks for its default target.
    if (!target.empty()) argv.insert(argv.end(), {"-t", target});
    testsupport::RunOptions opts;
    // Only DISPLAY is set; the 60 s timeout bounds the wait on an owner that never answers.
    opts.env_set = {"DISPLAY=" + display};
    opts.timeout_s = 60;
    return testsupport::run(argv, opts);
}

testsupport::RunResult xsel_paste(const std::string &display, const std::string &selection_flag) {
    testsupport::RunOptions opts;
    opts.env_set = {"DISPLAY=" + display};
    opts.timeout_s = 60;
    return testsupport::run({"xsel", selection_flag, "-o"}, opts);
}

std::unique_ptr<BackgroundProcess> start_xclip_owner(const std::string &display, const std::string &text,
                                                     const std::string &selection) {
    XConnection x(display);
    if (!x.ok()) return nullptr;
    // Any name but "primary" is checked as CLIPBOARD here, while xclip receives the name
    // unchanged.
    const xcb_atom_t atom = x.atom(selection == "primary" ? "PRIMARY" : "CLIPBOARD");
    // The previous owner is noted, so an owner already in place is not mistaken for xclip.
    const xcb_window_t before = x.selection_owner(atom);
    // env sets DISPLAY in the child, since BackgroundProcess passes this process's environment
    // unchanged.
    std::vector<std::string> argv = {"env", "DISPLAY=" + display, "xclip", "-i", "-quiet", "-selection", selection};
    auto owner = std::make_unique<BackgroundProcess>(argv, text);
    if (!owner->started()) return nullptr;
    bool taken = wait_until([&] {
        xcb_window_t now = x.selection_owner(atom);
        return now != XCB_NONE && now != before;
    });
    // On time-out owner is destroyed here, which stops and reaps xclip.
    return taken ? std::move(owner) : nullptr;
}

}  // namespace cliptest
