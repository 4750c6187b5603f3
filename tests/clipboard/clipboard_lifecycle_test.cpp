// Creating and ending contexts: failures that leave nothing behind, the
// allocator hooks, arguments out of range, and a server that dies under a
// live context.
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "clipboard.h"
#include "clipboard_x11_connect.h"
#include "clipboard_x11_internal.h"
#include "modes_from_c.h"
#include "x11_peers.h"
#include "xvfb.h"

namespace {

auto *const xvfb_env = ::testing::AddGlobalTestEnvironment(new testsupport::XvfbEnvironment);

using cliptest::context_ptr;

// A runtime may start a helper thread of its own along with the process's
// first other thread (ThreadSanitizer does). Starting one thread up front
// lets that happen before any count is taken.
void settle_runtime_threads() {
    static const bool settled = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)settled;
}

// Number of threads of this process.
int thread_count() {
    settle_runtime_threads();
    int n = 0;
    if (DIR *d = opendir("/proc/self/task")) {
        while (dirent *e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// A display name that no server has: the first number from 900 up with
// neither a lock file nor a socket. A stopped Xvfb's own number would not
// do, since a test running alongside may start a server on it at once.
std::string dead_display() {
    for (int n = 900; n < 1000; ++n) {
        const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        if (access(lock.c_str(), F_OK) != 0 && access(socket.c_str(), F_OK) != 0) return ":" + std::to_string(n);
    }
    return "";
}

clipboard_c *new_context_on(const std::string &display) {
    clipboard_opts opts{};
    opts.x11.display_name = display.c_str();
    return clipboard_new(&opts);
}

TEST(ClipboardLifecycle, UnreachableDisplaysGiveNullPrintNothingAndStartNoThread) {
    HOSTID_REQUIRE_XVFB();
    const std::string live = testsupport::XvfbEnvironment::display();
    const std::string dead = dead_display();
    ASSERT_FALSE(dead.empty()) << "every display number from 900 to 999 is taken";
    const struct {
        const char *name;
        std::string display;
    } cases[] = {
        {"no server on the display", dead},
        {"a screen the server lacks", live + ".1"},
        {"a screen far beyond the server's", live + ".7"},
        {"a malformed display name", "no-such-host-name::not a display"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const int threads_before = thread_count();
        cliptest::StderrCapture captured;
        EXPECT_EQ(new_context_on(c.display), nullptr);
        EXPECT_EQ(captured.text(), "");
        EXPECT_EQ(thread_count(), threads_before);
    }
}

TEST(ClipboardLifecycle, UnsetDisplayGivesNull) {
    const char *saved = getenv("DISPLAY");
    const std::string value = saved ? saved : "";
    unsetenv("DISPLAY");
    cliptest::StderrCapture captured;
    clipboard_c *cb = clipboard_new(nullptr);
    if (saved) setenv("DISPLAY", value.c_str(), 1);
    EXPECT_EQ(cb, nullptr);
    clipboard_free(cb);
    EXPECT_EQ(captured.text(), "");
}

TEST(ClipboardLifecycle, NullDisplayNameUsesDisplay) {
    HOSTID_REQUIRE_XVFB();
    context_ptr cb(clipboard_new(nullptr));
    ASSERT_NE(cb, nullptr);
    ASSERT_TRUE(clipboard_set_text(cb.get(), "via DISPLAY"));
    EXPECT_EQ(cliptest::xclip_paste(testsupport::XvfbEnvironment::display()).out, "via DISPLAY");
}

// The back end a context uses: the option first, then CLIPBOARD_BACKEND;
// a name or choice that names no back end gives null rather than another one.
// With no compositor named, a forced Wayland gives null and the automatic
// choice falls to X11.
TEST(ClipboardLifecycle, TheBackEndIsChosenByOptionThenEnvironment) {
    HOSTID_REQUIRE_XVFB();
    struct Case {
        int option;
        const char *env;  // null: unset
        bool created;
    };
    const Case cases[] = {
        {LCB_BACKEND_X11, nullptr, true},      {LCB_BACKEND_AUTO, "x11", true},
        {LCB_BACKEND_AUTO, "none", false},     {LCB_BACKEND_X11, "none", true},
        {7, nullptr, false},                   {-1, "x11", false},
        {LCB_BACKEND_AUTO, nullptr, true},     {LCB_BACKEND_WAYLAND, nullptr, false},
        {LCB_BACKEND_AUTO, "wayland", false},  {LCB_BACKEND_X11, "wayland", true},
    };
    const char *saved_wayland = getenv("WAYLAND_DISPLAY");
    const std::string saved_wayland_value = saved_wayland ? saved_wayland : "";
    unsetenv("WAYLAND_DISPLAY");
    const char *saved = getenv("CLIPBOARD_BACKEND");
    const std::string saved_value = saved ? saved : "";
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "option " << c.option << ", env " << (c.env ? c.env : "(unset)"));
        if (c.env) setenv("CLIPBOARD_BACKEND", c.env, 1);
        else unsetenv("CLIPBOARD_BACKEND");
        clipboard_opts opts{};
        memcpy(&opts.backend, &c.option, sizeof c.option);
        context_ptr cb(clipboard_new(&opts));
        EXPECT_EQ(cb != nullptr, c.created);
    }
    if (saved) setenv("CLIPBOARD_BACKEND", saved_value.c_str(), 1);
    else unsetenv("CLIPBOARD_BACKEND");
    if (saved_wayland) setenv("WAYLAND_DISPLAY", saved_wayland_value.c_str(), 1);
}

// Allocator hooks that record what went through them.
struct HookLog {
    std::mutex mu;
    std::set<void *> live;  // blocks handed out by the hooks and not yet freed
    int callocs = 0, mallocs = 0, frees = 0;
};
HookLog g_hooks;

void *log_calloc(size_t n, size_t size) {
    void *p = calloc(n, size);
    std::lock_guard<std::mutex> lock(g_hooks.mu);
    ++g_hooks.callocs;
    g_hooks.live.insert(p);
    return p;
}
void *log_malloc(size_t size) {
    void *p = malloc(size);
    std::lock_guard<std::mutex> lock(g_hooks.mu);
    ++g_hooks.mallocs;
    g_hooks.live.insert(p);
    return p;
}
void log_free(void *p) {
    {
        std::lock_guard<std::mutex> lock(g_hooks.mu);
        ++g_hooks.frees;
        g_hooks.live.erase(p);
    }
    free(p);
}
void reset_hooks() {
    std::lock_guard<std::mutex> lock(g_hooks.mu);
    g_hooks.live.clear();
    g_hooks.callocs = g_hooks.mallocs = g_hooks.frees = 0;
}

TEST(ClipboardLifecycle, ContextAndTextsGoThroughTheHooks) {
    HOSTID_REQUIRE_XVFB();
    reset_hooks();
    clipboard_opts opts{};
    opts.user_calloc_fn = log_calloc;
    opts.user_malloc_fn = log_malloc;
    opts.user_free_fn = log_free;  // realloc left to the system
    clipboard_c *cb = clipboard_new(&opts);
    ASSERT_NE(cb, nullptr);
    EXPECT_EQ(g_hooks.callocs, 1);
    EXPECT_EQ(g_hooks.live.count(cb), 1u) << "the context comes from the calloc hook";
    ASSERT_TRUE(clipboard_set_text(cb, "first"));
    ASSERT_TRUE(clipboard_set_text(cb, "second"));
    EXPECT_EQ(g_hooks.mallocs, 2);
    char *copy = clipboard_text(cb);
    ASSERT_NE(copy, nullptr);
    log_free(copy);
    clipboard_free(cb);
    EXPECT_TRUE(g_hooks.live.empty()) << g_hooks.live.size() << " blocks not returned through the free hook";
}

TEST(ClipboardLifecycle, LosingTheSelectionReturnsTheTextThroughTheFreeHook) {
    HOSTID_REQUIRE_XVFB();
    reset_hooks();
    clipboard_opts opts{};
    opts.user_calloc_fn = log_calloc;
    opts.user_malloc_fn = log_malloc;
    opts.user_free_fn = log_free;
    context_ptr cb(clipboard_new(&opts));
    ASSERT_NE(cb, nullptr);
    ASSERT_TRUE(clipboard_set_text(cb.get(), "ours until xclip takes it"));
    cliptest::XConnection x(testsupport::XvfbEnvironment::display());
    ASSERT_TRUE(x.ok());
    const xcb_atom_t clipboard = x.atom("CLIPBOARD");
    ASSERT_TRUE(cliptest::wait_until([&] { return x.selection_owner(clipboard) != XCB_NONE; }));
    auto xclip = cliptest::start_xclip_owner(testsupport::XvfbEnvironment::display(), "theirs");
    ASSERT_NE(xclip, nullptr);
    ASSERT_TRUE(cliptest::wait_until([&] { return !clipboard_has_ownership(cb.get(), LCB_CLIPBOARD); }));
    std::lock_guard<std::mutex> lock(g_hooks.mu);
    EXPECT_EQ(g_hooks.live, std::set<void *>{cb.get()}) << "the text outlived the ownership";
}

// A malloc hook that fails while `g_fail_malloc` is set.
std::atomic<bool> g_fail_malloc{false};
void *failing_malloc(size_t size) { return g_fail_malloc ? nullptr : malloc(size); }

TEST(ClipboardLifecycle, AFailedCopyLeavesTheSelectionOwnedWithoutText) {
    HOSTID_REQUIRE_XVFB();
    const std::string display = testsupport::XvfbEnvironment::display();
    clipboard_opts opts{};
    opts.user_malloc_fn = failing_malloc;
    context_ptr cb(clipboard_new(&opts));
    ASSERT_NE(cb, nullptr);
    ASSERT_TRUE(clipboard_set_text(cb.get(), "first"));
    EXPECT_EQ(cliptest::xclip_paste(display).out, "first");

    g_fail_malloc = true;
    const bool set = clipboard_set_text(cb.get(), "second");
    int length = 42;
    char *read = clipboard_text_ex(cb.get(), &length, LCB_CLIPBOARD);
    g_fail_malloc = false;
    EXPECT_FALSE(set);
    EXPECT_EQ(read, nullptr);
    EXPECT_EQ(length, 42);
    EXPECT_TRUE(clipboard_has_ownership(cb.get(), LCB_CLIPBOARD)) << "the selection stays ours";

    // Still the owner, without a text: the text is refused, TARGETS answered.
    cliptest::RawRequestor raw(display);
    ASSERT_TRUE(raw.ok());
    const xcb_atom_t clipboard = raw.x().atom("CLIPBOARD"), prop = raw.x().atom("CLIPTEST_PROPERTY");
    cliptest::Conversion text = raw.convert(clipboard, raw.x().atom("UTF8_STRING"), prop);
    ASSERT_TRUE(text.answered);
    EXPECT_EQ(text.notify.property, static_cast<xcb_atom_t>(XCB_NONE));
    cliptest::Conversion targets = raw.convert(clipboard, raw.x().atom("TARGETS"), prop);
    ASSERT_TRUE(targets.answered);
    EXPECT_EQ(targets.notify.property, prop);
    EXPECT_EQ(targets.value.items32().size(), 4u);

    ASSERT_TRUE(clipboard_set_text(cb.get(), "third"));
    EXPECT_EQ(cliptest::xclip_paste(display).out, "third");
}

TEST(ClipboardLifecycle, AFailedCreationReturnsTheContextThroughTheFreeHook) {
    reset_hooks();
    const std::string dead = dead_display();
    // An empty name would mean DISPLAY, which may name a live server.
    if (dead.empty()) GTEST_SKIP() << "Xvfb could not start for a display without a server";
    clipboard_opts opts{};
    opts.x11.display_name = dead.c_str();
    opts.user_calloc_fn = log_calloc;
    opts.user_free_fn = log_free;
    EXPECT_EQ(clipboard_new(&opts), nullptr);
    EXPECT_EQ(g_hooks.callocs, 1);
    EXPECT_EQ(g_hooks.frees, 1);
    EXPECT_TRUE(g_hooks.live.empty());
}

TEST(ClipboardLifecycle, NullContextAndModesOutOfRangeDoNothing) {
    HOSTID_REQUIRE_XVFB();
    const std::string display = testsupport::XvfbEnvironment::display();
    clipboard_free(nullptr);
    clipboard_clear(nullptr, LCB_CLIPBOARD);
    EXPECT_FALSE(clipboard_has_ownership(nullptr, LCB_CLIPBOARD));
    EXPECT_FALSE(clipboard_set_text(nullptr, "x"));
    EXPECT_FALSE(clipboard_set_text_ex(nullptr, "x", 1, LCB_CLIPBOARD));
    EXPECT_EQ(clipboard_text(nullptr), nullptr);
    EXPECT_EQ(clipboard_text_ex(nullptr, nullptr, LCB_SELECTION), nullptr);

    context_ptr cb(clipboard_new(nullptr));
    ASSERT_NE(cb, nullptr);
    EXPECT_FALSE(clipboard_set_text(cb.get(), nullptr));
    ASSERT_TRUE(clipboard_set_text(cb.get(), "stays"));
    ASSERT_TRUE(clipboard_set_text_ex(cb.get(), "stays too", -1, LCB_SELECTION));
    for (int mode : {int{LCB_MODE_END}, 3, -1, 1000, INT_MIN}) {
        SCOPED_TRACE(mode);
        EXPECT_FALSE(c_set_text_ex(cb.get(), "x", 1, mode));
        EXPECT_FALSE(c_has_ownership(cb.get(), mode));
        int length = 99;
        EXPECT_EQ(c_text_ex(cb.get(), &length, mode), nullptr);
        EXPECT_EQ(length, 99);
        c_clear(cb.get(), mode);
    }
    EXPECT_EQ(cliptest::xclip_paste(display, "clipboard").out, "stays");
    EXPECT_EQ(cliptest::xclip_paste(display, "primary").out, "stays too");
    EXPECT_TRUE(clipboard_has_ownership(cb.get(), LCB_CLIPBOARD));
    EXPECT_TRUE(clipboard_has_ownership(cb.get(), LCB_SELECTION));
}

TEST(ClipboardLifecycle, FreeEndsTheThreadAndGivesUpTheSelections) {
    HOSTID_REQUIRE_XVFB();
    cliptest::XConnection x(testsupport::XvfbEnvironment::display());
    ASSERT_TRUE(x.ok());
    const xcb_atom_t clipboard = x.atom("CLIPBOARD");
    const int threads_before = thread_count();
    clipboard_c *cb = clipboard_new(nullptr);
    ASSERT_NE(cb, nullptr);
    EXPECT_EQ(thread_count(), threads_before + 1);
    ASSERT_TRUE(clipboard_set_text(cb, "a"));
    ASSERT_TRUE(clipboard_set_text_ex(cb, "b", -1, LCB_SELECTION));
    ASSERT_TRUE(cliptest::wait_until([&] {
        return x.selection_owner(clipboard) != XCB_NONE && x.selection_owner(XCB_ATOM_PRIMARY) != XCB_NONE;
    }));
    clipboard_free(cb);
    EXPECT_EQ(thread_count(), threads_before) << "clipboard_free returned before the event thread ended";
    EXPECT_EQ(x.selection_owner(clipboard), static_cast<xcb_window_t>(XCB_NONE));
    EXPECT_EQ(x.selection_owner(XCB_ATOM_PRIMARY), static_cast<xcb_window_t>(XCB_NONE));
}

// Thread ids of this process.
std::set<std::string> thread_ids() {
    settle_runtime_threads();
    std::set<std::string> ids;
    if (DIR *d = opendir("/proc/self/task")) {
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] != '.') ids.insert(e->d_name);
        }
        closedir(d);
    }
    return ids;
}

// The blocked-signal mask of thread `tid`, from its SigBlk line.
unsigned long long blocked_signals(const std::string &tid) {
    std::ifstream status("/proc/self/task/" + tid + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigBlk:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
    }
    ADD_FAILURE() << "no SigBlk line for thread " << tid;
    return 0;
}

TEST(ClipboardLifecycle, TheEventThreadBlocksAsynchronousSignalsButNotFaults) {
    HOSTID_REQUIRE_XVFB();
    const std::set<std::string> before = thread_ids();
    context_ptr cb(clipboard_new(nullptr));
    ASSERT_NE(cb, nullptr);
    std::vector<std::string> started;
    for (const std::string &id : thread_ids()) {
        if (!before.count(id)) started.push_back(id);
    }
    ASSERT_EQ(started.size(), 1u) << "the context's event thread";
    // A new thread runs with every signal blocked until its start-up code
    // installs the mask it inherited; a served paste shows that has happened.
    ASSERT_TRUE(clipboard_set_text(cb.get(), "served"));
    ASSERT_EQ(cliptest::xclip_paste(testsupport::XvfbEnvironment::display()).out, "served");
    const unsigned long long mask = blocked_signals(started[0]);
    auto bit = [](int sig) { return 1ULL << (sig - 1); };
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGCHLD, SIGALRM, SIGUSR1}) {
        EXPECT_NE(mask & bit(sig), 0u) << strsignal(sig) << " reaches the application's threads only";
    }
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
        EXPECT_EQ(mask & bit(sig), 0u) << strsignal(sig) << " must reach its handler";
    }
}

TEST(ClipboardLifecycle, ServerKilledUnderALiveContext) {
    // Writes to the dead server must not kill the process with SIGPIPE.
    struct sigaction default_action {}, saved {};
    default_action.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &default_action, &saved);

    testsupport::Xvfb server;
    if (!server.running()) GTEST_SKIP() << "Xvfb could not start: " << server.error();
    const int threads_before = thread_count();
    clipboard_c *cb = new_context_on(server.display());
    ASSERT_NE(cb, nullptr);
    ASSERT_TRUE(clipboard_set_text(cb, "before the crash"));
    {
        cliptest::StderrCapture captured;
        server.kill_now();
        EXPECT_TRUE(cliptest::wait_until([&] { return thread_count() == threads_before; }))
            << "the event thread did not end";
        EXPECT_EQ(captured.text(), "x11_event_loop: [Warn] xcb_wait_for_event returned NULL\n");
    }
    // Later calls on the dead connection have no effect but do not fail the caller.
    EXPECT_TRUE(clipboard_set_text(cb, "after the crash"));
    EXPECT_TRUE(clipboard_has_ownership(cb, LCB_CLIPBOARD));
    clipboard_clear(cb, LCB_SELECTION);
    auto freed = std::async(std::launch::async, [cb] { clipboard_free(cb); });
    EXPECT_EQ(freed.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "clipboard_free hung";
    sigaction(SIGPIPE, &saved, nullptr);
}

// Number of open descriptors of this process.
int descriptor_count() {
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (dirent *e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// Arguments for a private server that also listens on TCP (port 6000 + N),
// as a display forwarded by ssh is reached.
const std::vector<std::string> kTcpServerArgs = {"-listen", "tcp", "-screen", "0", "640x480x24"};

// A private server stopped with SIGSTOP for the object's lifetime: it
// accepts connections (the kernel queues them) but never answers.
struct StoppedServer {
    testsupport::Xvfb server{kTcpServerArgs};
    StoppedServer() {
        if (server.running()) kill(server.pid(), SIGSTOP);
    }
    ~StoppedServer() {
        if (server.running()) kill(server.pid(), SIGCONT);
    }
};

// Creation waits for a server that never answers no longer than the
// context's action_timeout, then fails as when there is no server: null,
// nothing printed, no thread or descriptor left.
TEST(ClipboardLifecycle, AStoppedServerFailsCreationAfterTheActionTimeout) {
    StoppedServer stopped;
    if (!stopped.server.running()) GTEST_SKIP() << "Xvfb could not start: " << stopped.server.error();
    const std::string display = stopped.server.display();
    const struct {
        const char *name;
        int32_t action_timeout;
        double waited_s;
    } cases[] = {
        {"a short action_timeout", 300, 0.3},
        {"the default action_timeout", 0, 1.5},
        {"the Unix socket named outright", 200, 0.2},
        {"over TCP", 200, 0.2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string kind = c.name;
        const std::string name = kind.find("outright") != std::string::npos ? "unix" + display
                                 : kind.find("TCP") != std::string::npos    ? "localhost" + display
                                                                            : display;
        cliptest::StderrCapture captured;
        const int threads_before = thread_count();
        const int descriptors_before = descriptor_count();
        clipboard_opts opts{};
        opts.x11.display_name = name.c_str();
        opts.x11.action_timeout = c.action_timeout;
        const auto start = std::chrono::steady_clock::now();
        auto created = std::async(std::launch::async, [&opts] { return clipboard_new(&opts); });
        ASSERT_EQ(created.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "clipboard_new hung";
        const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(created.get(), nullptr);
        EXPECT_GE(waited, c.waited_s * 0.9) << "gave up before the time-out";
        EXPECT_EQ(captured.text(), "");
        EXPECT_EQ(thread_count(), threads_before);
        EXPECT_EQ(descriptor_count(), descriptors_before);
    }
}

// The module opens the connection itself; every form of display name
// reaches the server.
TEST(ClipboardLifecycle, EveryFormOfDisplayNameReachesTheServer) {
    testsupport::Xvfb server(kTcpServerArgs);
    if (!server.running()) GTEST_SKIP() << "Xvfb could not start: " << server.error();
    const std::string d = server.display();
    for (const std::string &name : {d, d + ".0", "unix" + d, "unix/" + d, "localhost" + d, "127.0.0.1" + d,
                                    "tcp/localhost" + d}) {
        SCOPED_TRACE(name);
        context_ptr cb(new_context_on(name));
        EXPECT_NE(cb, nullptr);
    }
}

// The round trips after the set-up (atoms, window) give up at their
// deadline too when the server stops answering.
TEST(ClipboardLifecycle, ARoundTripToAServerThatStoppedGivesUpAtTheDeadline) {
    testsupport::Xvfb server;
    if (!server.running()) GTEST_SKIP() << "Xvfb could not start: " << server.error();
    cliptest::XConnection x(server.display());
    ASSERT_TRUE(x.ok());
    const timespec live_deadline = x11_deadline_after(x11_monotonic_now(), 5000);
    EXPECT_TRUE(x11_sync_before(x.get(), live_deadline)) << "a live server answers";
    kill(server.pid(), SIGSTOP);
    const char name[] = "CLIPTEST_NEVER_INTERNED";
    const unsigned int sequence = xcb_intern_atom(x.get(), 0, sizeof name - 1, name).sequence;
    const timespec deadline = x11_deadline_after(x11_monotonic_now(), 200);
    EXPECT_EQ(x11_reply_before(x.get(), sequence, deadline), nullptr);
    EXPECT_FALSE(x11_sync_before(x.get(), deadline));
    kill(server.pid(), SIGCONT);
}

// The connection is opened by the module itself; it must present the
// cookie of the authority file as xcb_connect would, or a desktop's server
// (which checks cookies) would refuse it.
TEST(ClipboardLifecycle, AServerThatChecksCookiesAcceptsTheAuthorityFilesCookie) {
    if (access("/usr/bin/xauth", X_OK) != 0) GTEST_SKIP() << "xauth is not installed";
    char tmpl[] = "/tmp/cliptest-auth-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl, server_auth = dir + "/server", client_auth = dir + "/client";
    const std::string cookie = "00112233445566778899aabbccddeeff";
    auto xauth = [](const std::string &file, const std::string &display, const std::string &value) {
        return testsupport::run({"/usr/bin/xauth", "-q", "-f", file, "add", display, ".", value}).exit_code;
    };
    ASSERT_EQ(xauth(server_auth, ":0", cookie), 0);
    {
        testsupport::Xvfb server({"-auth", server_auth, "-screen", "0", "640x480x24"});
        if (!server.running()) GTEST_SKIP() << "Xvfb could not start: " << server.error();
        const char *saved = getenv("XAUTHORITY");
        const std::string saved_value = saved ? saved : "";
        setenv("XAUTHORITY", client_auth.c_str(), 1);
        EXPECT_EQ(new_context_on(server.display()), nullptr) << "no cookie yet: the server refuses";
        ASSERT_EQ(xauth(client_auth, server.display(), cookie), 0);
        for (const std::string &name : {server.display(), "unix" + server.display()}) {
            SCOPED_TRACE(name);
            context_ptr cb(new_context_on(name));
            EXPECT_NE(cb, nullptr) << "the cookie was not presented";
        }
        if (saved) setenv("XAUTHORITY", saved_value.c_str(), 1);
        else unsetenv("XAUTHORITY");
    }
    unlink(server_auth.c_str());
    unlink(client_auth.c_str());
    rmdir(tmpl);
}

}  // namespace
