// The stream transport against real loopback peers.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "metadata_standin.h"
#include "netns.h"
#include "tav_comm.h"

namespace {

using Clock = std::chrono::steady_clock;

// Wall time since `start`, in seconds.
double seconds_since(Clock::time_point start) {
    // Returns a fractional count so that bounds such as 0.25 s can be checked, not just whole
    // seconds.
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A listening socket on 127.0.0.1 whose connections the test accepts itself.
class LoopbackPeer {
public:
    // The zeroed address has port 0, so bind lets the kernel pick a free port, which getsockname
    // then reads back; a backlog of 8 lets connections queue until accept_one takes them.
    LoopbackPeer() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        listen(fd_, 8);
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~LoopbackPeer() { close(fd_); }
    int port() const { return port_; }
    // The next connection's server side, or -1 after 5 s without one.
    int accept_one() const {
        pollfd p{fd_, POLLIN, 0};
        // Polling first bounds the wait: accept4 alone would block for good when no client
        // connects, while here a time-out or poll error gives -1.
        if (poll(&p, 1, 5000) <= 0) return -1;
        return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A connected handle and the peer's side of its connection.
struct Connection {
    // Owns both ends: the destructor closes the handle through the transport and the server
    // descriptor directly, so tests that close the server themselves set it to -1 to keep it from
    // being closed twice.
    tav_comm_handle *handle = nullptr;
    int server = -1;
    ~Connection() {
        if (handle) _tav_comm_close(handle);
        if (server >= 0) close(server);
    }
};

// A transfer buffer over `data` (`capacity` bytes) on `handle`, asking for
// `length` bytes.
tav_comm_buffer buffer_on(tav_comm_handle *handle, char *data, int capacity, int length) {
    // Value-initialised, so every field not set here, such as the cursor and the wanted count,
    // starts at zero.
    tav_comm_buffer cb{};
    cb.handle = handle;
    cb.data = data;
    cb.capacity = capacity;
    cb.length = length;
    return cb;
}

// Opens a transport connection to `peer` and accepts its server side.
void connect_to(const LoopbackPeer &peer, Connection *c) {
    c->handle = _tav_comm_open(peer.port(), "127.0.0.1", TAV_COMM_KIND_CLIENT, 10);
    // These fatal assertions only leave this helper, not the test, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop there.
    ASSERT_NE(c->handle, nullptr);
    ASSERT_EQ(c->handle->error, 0) << c->handle->syserr;
    ASSERT_GE(c->handle->sock, 0);
    c->server = peer.accept_one();
    ASSERT_GE(c->server, 0);
}

// Bytes waiting on `fd` within `ms` milliseconds (empty when none).
std::string receive_within(int fd, int ms) {
    std::string out;
    char chunk[65536];
    pollfd p{fd, POLLIN, 0};
    // The first wait uses the caller's limit; after any data, each later wait is cut to 100 ms, so
    // the loop ends soon after the peer goes quiet. For example, "ping" within 2000 ms followed by
    // 100 ms of silence returns "ping". A recv of 0 (peer closed) or an error also ends it.
    while (poll(&p, 1, ms) > 0) {
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        out.append(chunk, static_cast<size_t>(n));
        ms = 100;
    }
    return out;
}

// Number of descriptors this process has open.
int open_descriptors() {
    int count = 0;
    DIR *dir = opendir("/proc/self/fd");
    while (dirent *e = readdir(dir)) count += e->d_name[0] != '.';
    closedir(dir);
    return count;
}

// The lowest descriptor number not in use.
int lowest_free_descriptor() {
    // open takes the lowest free number, and closing it at once leaves that number free again; -1
    // means open itself failed.
    const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) close(fd);
    return fd;
}

// Lowers the soft limit of open descriptors for its lifetime.
class DescriptorLimit {
public:
    explicit DescriptorLimit(rlim_t soft) {
        // Only the soft limit is changed, and the hard limit is kept. If either call fails, ok_ is
        // false and the destructor restores nothing.
        ok_ = getrlimit(RLIMIT_NOFILE, &saved_) == 0;
        rlimit lowered = saved_;
        lowered.rlim_cur = soft;
        ok_ = ok_ && setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~DescriptorLimit() {
        if (ok_) setrlimit(RLIMIT_NOFILE, &saved_);
    }
    bool ok() const { return ok_; }

private:
    rlimit saved_{};
    bool ok_ = false;
};

// Each length is 64 plus the offset. An offset of 0 sends all 64 bytes, and -64 asks for 0 bytes
// and sends nothing; both return 0. An offset of 1 (length 65) and -65 (length -1) are both
// refused with TOOBIG and a return of 1, and nothing reaches the peer.
TEST(CommWrite, LengthUpToCapacityIsSentAndBeyondIsRefused) {
    struct Case {
        int length_over_capacity;
        int result;
        int error;
        size_t received;
    } cases[] = {
        {0, 0, 0, 64},
        {-64, 0, 0, 0},
        {1, 1, TAV_COMM_TOOBIG, 0},
        {-65, 1, TAV_COMM_TOOBIG, 0}, // a negative length
    };
    LoopbackPeer peer;
    for (const Case &c : cases) {
        // A fresh connection per case means the server side sees only that case's bytes, while the
        // one listening peer is reused.
        Connection conn;
        ASSERT_NO_FATAL_FAILURE(connect_to(peer, &conn));
        std::vector<char> data(65, 'w');
        tav_comm_buffer cb = buffer_on(conn.handle, data.data(), 64, 64 + c.length_over_capacity);
        EXPECT_EQ(_tav_comm_write(&cb), c.result) << c.length_over_capacity;
        EXPECT_EQ(conn.handle->error, c.error);
        EXPECT_EQ(conn.handle->syserr, 0);
        EXPECT_EQ(receive_within(conn.server, 200).size(), c.received);
    }
}

TEST(CommRead, LengthBeyondCapacityIsRefusedWithoutWaiting) {
    LoopbackPeer peer;
    Connection conn;
    ASSERT_NO_FATAL_FAILURE(connect_to(peer, &conn));
    char data[16];
    tav_comm_buffer cb = buffer_on(conn.handle, data, 16, 17);
    // Length 17 exceeds the capacity of 16, so the read fails before any wait, even though a
    // time-out of -1 sets no limit.
    EXPECT_EQ(_tav_comm_read(&cb, -1), -1);
    EXPECT_EQ(conn.handle->error, TAV_COMM_TOOBIG);
    EXPECT_EQ(conn.handle->syserr, 0);
}

TEST(CommRead, ReturnsTheFirstSegmentOnly) {
    LoopbackPeer peer;
    Connection conn;
    ASSERT_NO_FATAL_FAILURE(connect_to(peer, &conn));
    // Sends "abc", then "def" 300 ms later, so the read can only see both if it keeps waiting
    // after the first segment.
    std::thread sender([&] {
        send(conn.server, "abc", 3, MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        send(conn.server, "def", 3, MSG_NOSIGNAL);
    });
    char data[64] = {0};
    tav_comm_buffer cb = buffer_on(conn.handle, data, 64, 64);
    const int n = _tav_comm_read(&cb, 5000);
    // Joined only after the read returns, so the read cannot have waited for the second send.
    sender.join();
    EXPECT_EQ(n, 3);
    // The read rewrites length with the received count and moves the cursor past it, while wanted
    // keeps the 64 asked for; data starts zeroed, so std::string(data) stops after "abc".
    EXPECT_EQ(cb.length, 3);
    EXPECT_EQ(cb.wanted, 64);
    EXPECT_EQ(cb.cursor, data + 3);
    EXPECT_EQ(std::string(data), "abc");
    EXPECT_EQ(conn.handle->errcount, 0);
}

TEST(CommRead, SilentPeerTimesOut) {
    LoopbackPeer peer;
    Connection conn;
    ASSERT_NO_FATAL_FAILURE(connect_to(peer, &conn));
    char data[8];
    tav_comm_buffer cb = buffer_on(conn.handle, data, 8, 8);
    const auto start = Clock::now();
    // The 0.25 s lower bound leaves room for timer slack against the 300 ms limit; a time-out
    // leaves errcount unchanged.
    EXPECT_EQ(_tav_comm_read(&cb, 300), -1);
    EXPECT_GE(seconds_since(start), 0.25);
    EXPECT_EQ(conn.handle->error, TAV_COMM_TIMEOUT);
    EXPECT_EQ(conn.handle->errcount, 0);
}

TEST(CommRead, SevenReadsOnAClosedPeerEndInTooManyErrors) {
    LoopbackPeer peer;
    Connection conn;
    ASSERT_NO_FATAL_FAILURE(connect_to(peer, &conn));
    close(conn.server);
    conn.server = -1;
    char data[8];
    tav_comm_buffer cb{};
    cb.handle = conn.handle;
    cb.data = data;
    cb.capacity = 8;
    // After the peer has closed, each read ends in EOF and adds 2 to errcount (2, 4, … 12). length
    // is reset because each read overwrites it.
    for (int i = 1; i <= 6; ++i) {
        cb.length = 8;
        EXPECT_EQ(_tav_comm_read(&cb, 5000), -1) << i;
        EXPECT_EQ(conn.handle->error, TAV_COMM_EOF) << i;
        EXPECT_EQ(conn.handle->syserr, 0) << i;
        EXPECT_EQ(conn.handle->errcount, 2 * i) << i;
    }
    cb.length = 8;
    const auto start = Clock::now();
    // With errcount at 12, the seventh read is refused as TOOMANY at once rather than after its 5
    // s limit.
    EXPECT_EQ(_tav_comm_read(&cb, 5000), -1);
    EXPECT_EQ(conn.handle->error, TAV_COMM_TOOMANY);
    EXPECT_LT(seconds_since(start), 1.0);
    // Writes are refused the same way, with no system error.
    cb.length = 1;
    EXPECT_EQ(_tav_comm_write(&cb), 1);
    EXPECT_EQ(conn.handle->error, TAV_COMM_TOOMANY);
    EXPECT_EQ(conn.handle->syserr, 0);
}

TEST(CommRead, PeerResetIsEndOfStreamWithItsErrno) {
    LoopbackPeer peer;
    Connection conn;
    ASSERT_NO_FATAL_FAILURE(connect_to(peer, &conn));
    // SO_LINGER on with a zero time makes close send a reset instead of an orderly end, so the
    // client's read gets ECONNRESET. That still counts as EOF but adds only 1 to errcount, against
    // 2 for a clean end.
    linger lg{1, 0};
    setsockopt(conn.server, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    close(conn.server);
    conn.server = -1;
    char data[8];
    tav_comm_buffer cb = buffer_on(conn.handle, data, 8, 8);
    EXPECT_EQ(_tav_comm_read(&cb, 5000), -1);
    EXPECT_EQ(conn.handle->error, TAV_COMM_EOF);
    EXPECT_EQ(conn.handle->syserr, ECONNRESET);
    EXPECT_EQ(conn.handle->errcount, 1);
}

TEST(CommOpen, RefusedPortFailsAtOnceWithItsErrno) {
    const int port = standin::refused_port();
    const auto start = Clock::now();
    // Nothing listens on the refused port, so the connect fails at once and the handle is still
    // returned, carrying the error and no socket.
    tav_comm_handle *h = _tav_comm_open(port, "127.0.0.1", TAV_COMM_KIND_CLIENT, 10);
    ASSERT_NE(h, nullptr);
    EXPECT_LT(seconds_since(start), 5.0);
    EXPECT_EQ(h->error, TAV_COMM_CONNECT);
    EXPECT_EQ(h->syserr, ECONNREFUSED);
    EXPECT_EQ(h->sock, -1);
    EXPECT_STREQ(_tav_comm_errstring(h), "connect() failure");
    // A handle without a socket answers a read at once, even without a limit.
    char data[4];
    tav_comm_buffer cb = buffer_on(h, data, 4, 4);
    // A time-out of -1 would wait without limit on a live socket, but with sock at -1 the read
    // reports NOHANDLE at once.
    EXPECT_EQ(_tav_comm_read(&cb, -1), -1);
    EXPECT_EQ(h->error, TAV_COMM_NOHANDLE);
    _tav_comm_close(h);
}

TEST(CommOpen, LongestTimeOutStillConnects) {
    // Each of the five slices is a fifth of the time-out: far more
    // milliseconds than a wait can be given.
    LoopbackPeer peer;
    // The peer is listening, so success shows that even an INT_MAX time-out lets the open connect.
    tav_comm_handle *h = _tav_comm_open(peer.port(), "127.0.0.1", TAV_COMM_KIND_CLIENT, INT_MAX);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->error, 0) << h->syserr;
    EXPECT_GE(h->sock, 0);
    // Accepting and closing the server side keeps the peer's queue from holding a leftover
    // connection.
    const int server = peer.accept_one();
    EXPECT_GE(server, 0);
    if (server >= 0) close(server);
    _tav_comm_close(h);
}

TEST(CommOpen, NoSocketLeftGivesSocketFailureWithItsErrno) {
    const int lowest = lowest_free_descriptor();
    ASSERT_GE(lowest, 0);
    tav_comm_handle *h = nullptr;
    {
        // A numeric host resolves without a descriptor; the socket meets the limit.
        DescriptorLimit limit(static_cast<rlim_t>(lowest));
        ASSERT_TRUE(limit.ok());
        h = _tav_comm_open(80, "127.0.0.1", TAV_COMM_KIND_CLIENT, 10);
    }
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->error, TAV_COMM_SOCKET);
    EXPECT_EQ(h->syserr, EMFILE);
    EXPECT_EQ(h->sock, -1);
    EXPECT_STREQ(_tav_comm_errstring(h), "socket() failure");
    _tav_comm_close(h);
}

TEST(CommOpen, FailedOpensLeaveNoDescriptorAfterClose) {
    char dir[] = "/tmp/tav_commtrace_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/trace";
    const int refused = standin::refused_port();
    // The refused and no-socket cases open the trace file before failing (trace 1), while the
    // unresolvable host fails before it (trace 0).
    struct Case {
        const char *name;
        const char *host;
        int port;
        bool no_socket_left; // room for the trace file only
        int error;
        int trace;
    } cases[] = {
        {"refused", "127.0.0.1", refused, false, TAV_COMM_CONNECT, 1},
        {"no socket", "127.0.0.1", 80, true, TAV_COMM_SOCKET, 1},
        {"unresolvable", "", 80, false, TAV_COMM_BADHOST, 0},
    };
    // One trace path serves every case; each open with COMMTRACE set creates or reopens it.
    setenv("COMMTRACE", path.c_str(), 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int before = open_descriptors();
        const int lowest = lowest_free_descriptor();
        tav_comm_handle *h = nullptr;
        if (c.no_socket_left) {
            // One above the lowest free number leaves room for exactly one descriptor. For
            // example, with lowest 5 and limit 6, the trace file takes 5 and socket() has none
            // left.
            DescriptorLimit limit(static_cast<rlim_t>(lowest) + 1);
            ASSERT_TRUE(limit.ok());
            h = _tav_comm_open(c.port, c.host, TAV_COMM_KIND_CLIENT, 10);
        } else {
            h = _tav_comm_open(c.port, c.host, TAV_COMM_KIND_CLIENT, 10);
        }
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->error, c.error);
        EXPECT_EQ(h->sock, -1);
        EXPECT_EQ(h->trace, c.trace);
        _tav_comm_close(h);
        // An equal count after close shows that neither the trace file nor any socket outlives a
        // failed open.
        EXPECT_EQ(open_descriptors(), before);
    }
    unsetenv("COMMTRACE");
    unlink(path.c_str());
    rmdir(dir);
}

// Names resolved from a private /etc/hosts, in namespaces of the test's own:
// the machine's own name and a name with two loopback addresses.
class CommOpenNames : public ::testing::Test {
protected:
    static constexpr char kOwnName[] = "tavcomm-self";
    static constexpr char kTwoAddresses[] = "tavcomm-two";

    void SetUp() override {
        // Skipped when the namespaces cannot be entered. A new network namespace starts with
        // loopback down, hence "ip link set lo up". Each helper's empty result is taken as
        // success.
        if (!ns_.ok()) GTEST_SKIP() << ns_.why_not();
        ASSERT_EQ(ns_.sh("ip link set lo up"), "");
        ASSERT_EQ(ns_.set_host_name(kOwnName), "");
        ASSERT_EQ(ns_.bind_file("/etc/hosts", std::string("127.0.0.1 ") + kOwnName + "\n127.0.0.2 " +
                                                  kTwoAddresses + "\n127.0.0.3 " + kTwoAddresses + "\n"),
                  "");
    }

    // Built before SetUp runs, so the fixture's network, host name and mounts are the namespaces'
    // own for the whole test.
    testsupport::NamespaceScope ns_{testsupport::NamespaceScope::net | testsupport::NamespaceScope::uts |
                                    testsupport::NamespaceScope::mount};
};

// A listening socket on one address at a chosen port (0: any).
int listen_on(const in_addr &address, int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    // Lets a second listener share the port on another address, as
    // OnlyTheFirstResolvedAddressIsTried needs. On failure the socket is closed and -1 returned.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr = address;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The port a socket is bound to.
int port_of(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    // Reads back the port the kernel chose when listen_on was given 0.
    getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    return ntohs(addr.sin_port);
}

TEST_F(CommOpenNames, NoHostNameMeansThisMachinesOwnName) {
    in_addr loopback{};
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    const int listener = listen_on(loopback, 0);
    ASSERT_GE(listener, 0);
    tav_comm_handle *h = _tav_comm_open(port_of(listener), nullptr, TAV_COMM_KIND_CLIENT, 10);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->error, 0) << h->syserr;
    EXPECT_GE(h->sock, 0);
    _tav_comm_close(h);
    close(listener);
}

TEST_F(CommOpenNames, OnlyTheFirstResolvedAddressIsTried) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *res = nullptr;
    // Resolves the name here to learn which of the two addresses the resolver lists first; the
    // hosts file holds only IPv4 entries, so the cast to sockaddr_in holds.
    ASSERT_EQ(getaddrinfo(kTwoAddresses, nullptr, &hints, &res), 0);
    std::vector<in_addr> order;
    for (const addrinfo *ai = res; ai; ai = ai->ai_next)
        order.push_back(reinterpret_cast<const sockaddr_in *>(ai->ai_addr)->sin_addr);
    freeaddrinfo(res);
    ASSERT_EQ(order.size(), 2u);

    // Listening on the second address only: the first refuses, and that ends the open.
    const int on_second = listen_on(order[1], 0);
    ASSERT_GE(on_second, 0);
    const int port = port_of(on_second);
    const auto start = Clock::now();
    tav_comm_handle *h = _tav_comm_open(port, kTwoAddresses, TAV_COMM_KIND_CLIENT, 10);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->error, TAV_COMM_CONNECT);
    EXPECT_EQ(h->syserr, ECONNREFUSED);
    EXPECT_LT(seconds_since(start), 5.0);
    _tav_comm_close(h);

    // Listening on the first address too: the same open connects.
    const int on_first = listen_on(order[0], port);
    ASSERT_GE(on_first, 0);
    h = _tav_comm_open(port, kTwoAddresses, TAV_COMM_KIND_CLIENT, 10);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->error, 0) << h->syserr;
    pollfd p[2] = {{on_first, POLLIN, 0}, {on_second, POLLIN, 0}};
    // Exactly one listener is ready, and it is the first address's, so the open went only to the
    // first resolved address.
    ASSERT_EQ(poll(p, 2, 5000), 1);
    EXPECT_TRUE(p[0].revents & POLLIN);
    EXPECT_FALSE(p[1].revents & POLLIN);
    _tav_comm_close(h);
    close(on_first);
    close(on_second);
}

TEST(CommOpen, UnresolvableHostGivesBadHostWithTheResolverCode) {
    // An empty name fails inside the resolver without asking a name server.
    tav_comm_handle *h = _tav_comm_open(80, "", TAV_COMM_KIND_CLIENT, 10);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->error, TAV_COMM_BADHOST);
    EXPECT_EQ(h->syserr, EAI_NONAME);
    EXPECT_EQ(h->sock, -1);
    // BADHOST is -216, past the end of the error-text table (see the errstring cases), hence "Bad
    // error number"; the resolver's code sits in syserr.
    EXPECT_STREQ(_tav_comm_errstring(h), "Bad error number");
    _tav_comm_close(h);
}

// Codes -201 to -215 each have their own text. Both 0 and -200 read "No Error", as does a null
// handle, and anything outside -200 to -215 reads "Bad error number".
TEST(CommErrstring, GivesTheFixedTextOfEachCode) {
    struct Case {
        int error;
        const char *text;
    } cases[] = {
        {0, "No Error"},
        {-200, "No Error"},
        {-201, "No Communications Handle"},
        {-202, "EOF on communications"},
        {-203, "Timeout on Communications"},
        {-204, "Buffer too large for write"},
        {-205, "Cannot clone communications handle"},
        {-206, "read/select interrupted"},
        {-207, "too many (sequential) errors"},
        {-208, "accept() failure"},
        {-209, "bind() failure"},
        {-210, "connect() failure"},
        {-211, "malloc() failure"},
        {-212, "receive() failure"},
        {-213, "select() failure"},
        {-214, "send() failure"},
        {-215, "socket() failure"},
        {-216, "Bad error number"},
        {-199, "Bad error number"},
        {1, "Bad error number"},
    };
    EXPECT_STREQ(_tav_comm_errstring(nullptr), "No Error");
    // A value-initialised handle with no socket; only its error field is set for each case.
    tav_comm_handle h{};
    for (const Case &c : cases) {
        h.error = c.error;
        EXPECT_STREQ(_tav_comm_errstring(&h), c.text) << c.error;
    }
}

// Three connect-and-close rounds with tracing on. An unchanged descriptor count shows that each
// handle closes its trace file, and a size of 0 shows that opening alone writes nothing.
TEST(CommTrace, FileIsCreatedEmptyAndClosedWithItsHandle) {
    char dir[] = "/tmp/tav_commtrace_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/trace";
    LoopbackPeer peer;
    const int before = open_descriptors();
    setenv("COMMTRACE", path.c_str(), 1);
    for (int i = 0; i < 3; ++i) {
        Connection conn;
        ASSERT_NO_FATAL_FAILURE(connect_to(peer, &conn));
        EXPECT_EQ(conn.handle->trace, 1);
        EXPECT_NE(conn.handle->tracefile, nullptr);
    }
    unsetenv("COMMTRACE");
    EXPECT_EQ(open_descriptors(), before);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    unlink(path.c_str());
    rmdir(dir);
}

TEST(CommDescriptors, SocketsAbove16383StillConnectWriteAndRead) {
    // The target lies past the width of the descriptor sets; the limit adds 64 more for the peer,
    // /dev/null and the connection's own descriptors.
    constexpr int kTarget = TAV_COMM_FDSET_BITS + 8;
    rlimit old_limit{};
    getrlimit(RLIMIT_NOFILE, &old_limit);
    if (old_limit.rlim_max != RLIM_INFINITY && old_limit.rlim_max < static_cast<rlim_t>(kTarget + 64))
        GTEST_SKIP() << "the descriptor limit " << old_limit.rlim_max << " is below " << kTarget + 64;
    rlimit raised = old_limit;
    raised.rlim_cur = kTarget + 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
    LoopbackPeer peer;
    // Occupy every lower descriptor so that the next socket lands above the sets' width.
    std::vector<int> fillers;
    const int base = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // fcntl fails only on an unused number, and dup2 of /dev/null fills it, so every number below
    // the sets' width is taken and the next socket must land above it.
    for (int fd = 0; fd < TAV_COMM_FDSET_BITS; ++fd) {
        if (fcntl(fd, F_GETFD) < 0 && dup2(base, fd) == fd) fillers.push_back(fd);
    }
    {
        Connection conn;
        // Not wrapped in ASSERT_NO_FATAL_FAILURE, so a failed connect does not end the test early;
        // the null check skips the transfer and the cleanup below still runs.
        connect_to(peer, &conn);
        if (conn.handle) {
            EXPECT_GE(conn.handle->sock, TAV_COMM_FDSET_BITS);
            char data[8] = "ping";
            tav_comm_buffer cb = buffer_on(conn.handle, data, 8, 4);
            EXPECT_EQ(_tav_comm_write(&cb), 0);
            EXPECT_EQ(receive_within(conn.server, 2000), "ping");
            send(conn.server, "pong", 4, MSG_NOSIGNAL);
            cb.length = 8;
            EXPECT_EQ(_tav_comm_read(&cb, 5000), 4);
            EXPECT_EQ(std::string(data, 4), "pong");
        }
    }
    // Frees the fillers and restores the limit; the raised soft limit would otherwise outlast this
    // test.
    for (int fd : fillers) close(fd);
    close(base);
    setrlimit(RLIMIT_NOFILE, &old_limit);
}

}  // namespace
