// Stream transport: TCP client connections with a bounded connection wait,
// one send per write and one wait plus one receive per read. Failures are
// kept on the handle as a transport code (-2xx) and the errno that came with
// it; the caller turns them into context statuses.
#include "tav_comm.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "tav_internal.h"

namespace {

constexpr int kConnectSlices = 5;
constexpr int kMaxConnectFailures = 4; // the loop runs while errcount is at most this
constexpr int kMaxSequentialErrors = 10;
constexpr int kEagainPauseMs = 10;

struct AddrinfoFree {
    void operator()(addrinfo *list) const { freeaddrinfo(list); }
};
using addrinfo_ptr = std::unique_ptr<addrinfo, AddrinfoFree>;

// A socket descriptor owned until it is handed over with release().
class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    ~Socket() {
        if (fd_ >= 0) {
            shutdown(fd_, SHUT_RDWR);
            close(fd_);
        }
    }
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

struct ErrorText {
    int code;
    const char *text;
};

constexpr ErrorText kErrorTexts[] = {
    {TAV_COMM_NO_ERROR, "No Error"},
    {TAV_COMM_NOHANDLE, "No Communications Handle"},
    {TAV_COMM_EOF, "EOF on communications"},
    {TAV_COMM_TIMEOUT, "Timeout on Communications"},
    {TAV_COMM_TOOBIG, "Buffer too large for write"},
    {TAV_COMM_CLONE, "Cannot clone communications handle"},
    {TAV_COMM_INTR, "read/select interrupted"},
    {TAV_COMM_TOOMANY, "too many (sequential) errors"},
    {TAV_COMM_ACCEPT, "accept() failure"},
    {TAV_COMM_BIND, "bind() failure"},
    {TAV_COMM_CONNECT, "connect() failure"},
    {TAV_COMM_MALLOC, "malloc() failure"},
    {TAV_COMM_RECEIVE, "receive() failure"},
    {TAV_COMM_SELECT, "select() failure"},
    {TAV_COMM_SEND, "send() failure"},
    {TAV_COMM_SOCKET, "socket() failure"},
};

// Records `fd` in a descriptor set when it fits the set's fixed width.
void fdset_add(tav_comm_fdset *set, int fd) {
    if (fd < 0 || fd >= TAV_COMM_FDSET_BITS) return;
    set->bits[fd / 64] |= uint64_t{1} << (fd % 64);
}

// Sleeps for `ms` milliseconds on the monotonic clock, resuming after signals.
void pause_ms(int ms) {
    timespec left{ms / 1000, (ms % 1000) * 1000000L};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
    }
}

// Opens the COMMTRACE file for a new handle, when that variable is set.
void open_trace(tav_comm_handle *handle) {
    const char *name = std::getenv("COMMTRACE");
    if (!name) return;
    handle->tracefile = std::fopen(name, "we");
    handle->trace = handle->tracefile ? 1 : 0;
}

enum class WaitResult { Connected, Failed, GaveUp };

// Waits in five slices for a non-blocking connect on `sock` to finish.
WaitResult wait_for_connection(int sock, int timeout_s, int *pending_error) {
    int slice_s = timeout_s / kConnectSlices;
    if (slice_s < 1) slice_s = 1;
    // poll takes an int of milliseconds: a longer slice waits as long as that allows.
    const int slice_ms = slice_s > INT_MAX / 1000 ? INT_MAX : slice_s * 1000;
    for (int slice = 0; slice < kConnectSlices; ++slice) {
        pollfd p{sock, POLLOUT, 0};
        if (poll(&p, 1, slice_ms) <= 0) continue; // nothing ready, or the wait failed
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
            *pending_error = 0;
            return WaitResult::Failed;
        }
        if (err != 0) {
            *pending_error = err;
            return WaitResult::Failed;
        }
        return WaitResult::Connected;
    }
    return WaitResult::GaveUp;
}

// Runs the connect loop; returns true when connected, else leaves the errno
// to report in *failure_errno.
bool connect_socket(tav_comm_handle *handle, int sock, const addrinfo *address, int timeout_s,
                    int *failure_errno) {
    while (handle->errcount <= kMaxConnectFailures) {
        if (connect(sock, address->ai_addr, address->ai_addrlen) == 0) return true;
        const int e = errno;
        *failure_errno = e;
        switch (e) {
            case EINPROGRESS: {
                int pending = 0;
                const WaitResult w = wait_for_connection(sock, timeout_s, &pending);
                if (w == WaitResult::Connected) return true;
                if (w == WaitResult::Failed) *failure_errno = pending;
                return false;
            }
            case ECONNREFUSED:
            case EHOSTDOWN:
            case EHOSTUNREACH:
                return false;
            case EISCONN:
                return true;
            case EAGAIN:
                handle->errcount += 1;
                pause_ms(kEagainPauseMs);
                break;
            default: // ENOTCONN, ESHUTDOWN, ETOOMANYREFS, ETIMEDOUT, EALREADY, ...
                handle->errcount += 1;
                break;
        }
    }
    return false;
}

// Switches a connected socket to blocking mode with zero linger, so that
// closing it discards unsent data and resets the connection.
void set_connected_options(int sock) {
    const int flags = fcntl(sock, F_GETFL);
    if (flags >= 0) fcntl(sock, F_SETFL, flags & ~O_NONBLOCK);
    linger lg{1, 0};
    setsockopt(sock, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
}

// Writes `port` into every IPv4 and IPv6 address of a resolver list.
void set_port(addrinfo *list, int port) {
    const uint16_t net_port = htons(static_cast<uint16_t>(port));
    for (addrinfo *a = list; a; a = a->ai_next) {
        if (a->ai_family == AF_INET)
            reinterpret_cast<sockaddr_in *>(a->ai_addr)->sin_port = net_port;
        else if (a->ai_family == AF_INET6)
            reinterpret_cast<sockaddr_in6 *>(a->ai_addr)->sin6_port = net_port;
    }
}

// Checks a buffer before a transfer; false when its length cannot be used.
bool length_fits(const tav_comm_buffer *cb) {
    if (cb->length < 0 || cb->length > cb->capacity) return false;
    return cb->length == 0 || cb->data != nullptr;
}

}  // namespace

tav_comm_handle *_tav_comm_newhandle(void) {
    auto *handle = static_cast<tav_comm_handle *>(_tav_malloc(nullptr, sizeof(tav_comm_handle)));
    if (handle) handle->sock = -1;
    return handle;
}

tav_comm_handle *_tav_comm_open(int port, const char *host, int kind, int timeout_s) {
    char own_name[257] = {0};
    if (!host) {
        gethostname(own_name, 256);
        host = own_name;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *raw = nullptr;
    const int rc = getaddrinfo(host, nullptr, &hints, &raw);
    if (rc != 0) {
        tav_comm_handle *handle = _tav_comm_newhandle();
        if (!handle) return nullptr;
        handle->error = TAV_COMM_BADHOST;
        handle->syserr = rc;
        return handle;
    }
    addrinfo_ptr list(raw);
    set_port(list.get(), port);
    // Only the first address is tried.
    return _c_open(list.get(), kind, timeout_s, port);
}

tav_comm_handle *_c_open(const struct addrinfo *address, int kind, int timeout_s, int /*port*/) {
    tav_comm_handle *handle = _tav_comm_newhandle();
    if (!handle) return nullptr;
    open_trace(handle);
    handle->kind = kind;
    handle->errcount = 0;
    handle->fds = tav_comm_fdset{};

    Socket sock(socket(address->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (sock.get() < 0) {
        handle->error = TAV_COMM_SOCKET;
        handle->syserr = errno;
        return handle;
    }
    const int flags = fcntl(sock.get(), F_GETFL);
    fcntl(sock.get(), F_SETFL, (flags < 0 ? 0 : flags) | O_NONBLOCK);

    int failure_errno = 0;
    if (!connect_socket(handle, sock.get(), address, timeout_s, &failure_errno)) {
        handle->error = TAV_COMM_CONNECT;
        handle->syserr = failure_errno;
        return handle; // the Socket shuts down and closes the descriptor
    }
    handle->errcount = 0;
    set_connected_options(sock.get());
    handle->sock = sock.release();
    fdset_add(&handle->fds, handle->sock);
    return handle;
}

int _tav_comm_write(tav_comm_buffer *cb) {
    if (!cb || !cb->handle) return 1;
    tav_comm_handle *handle = cb->handle;
    handle->error = 0;
    handle->syserr = 0;
    cb->stat = 0;
    if (!length_fits(cb)) {
        handle->error = TAV_COMM_TOOBIG;
        return 1;
    }
    if (handle->errcount > kMaxSequentialErrors) {
        handle->error = TAV_COMM_TOOMANY;
        return 1;
    }
    ssize_t sent;
    do {
        sent = send(handle->sock, cb->data, static_cast<size_t>(cb->length), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        handle->error = TAV_COMM_SEND;
        handle->syserr = errno;
        handle->errcount += 1;
        return 2;
    }
    handle->errcount = 0;
    return 0;
}

int _tav_comm_read(tav_comm_buffer *cb, int ms) {
    if (!cb || !cb->handle) return -1;
    tav_comm_handle *handle = cb->handle;
    handle->error = 0;
    handle->syserr = 0;
    cb->stat = 0;
    if (!length_fits(cb)) {
        handle->error = TAV_COMM_TOOBIG;
        handle->syserr = 0;
        return -1;
    }
    if (handle->errcount > kMaxSequentialErrors) {
        handle->error = TAV_COMM_TOOMANY;
        handle->syserr = errno;
        return -1;
    }
    cb->wanted = cb->length;
    cb->cursor = cb->data;
    cb->length = 0;
    return _c_read(cb, ms);
}

int _c_read(tav_comm_buffer *cb, int ms) {
    tav_comm_handle *handle = cb->handle;
    handle->ready = handle->fds;
    // A handle without a socket would otherwise wait out `ms` (or forever).
    if (handle->sock < 0) {
        handle->error = TAV_COMM_NOHANDLE;
        handle->syserr = 0;
        return -1;
    }
    pollfd p{handle->sock, POLLIN, 0};
    errno = 0;
    const int ready = poll(&p, 1, ms < 0 ? -1 : ms);
    if (ready < 0) {
        handle->error = TAV_COMM_SELECT;
        handle->syserr = errno;
        return -1;
    }
    if (ready == 0) {
        handle->error = TAV_COMM_TIMEOUT;
        handle->syserr = errno;
        return -1;
    }
    if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) {
        handle->error = TAV_COMM_NOHANDLE;
        handle->syserr = 0;
        return -1;
    }
    ssize_t n;
    do {
        n = recv(handle->sock, cb->cursor, static_cast<size_t>(cb->wanted - cb->length), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        cb->length += static_cast<int>(n);
        cb->cursor += n;
        handle->errcount = 0;
        return static_cast<int>(n);
    }
    if (n == 0) {
        handle->error = TAV_COMM_EOF;
        handle->syserr = 0;
        handle->errcount += 2;
        return -1;
    }
    handle->syserr = errno;
    handle->error = (errno == ECONNRESET || errno == ECONNABORTED) ? TAV_COMM_EOF : TAV_COMM_RECEIVE;
    handle->errcount += 1;
    return -1;
}

void _tav_comm_close(tav_comm_handle *handle) {
    if (!handle) return;
    if (handle->sock >= 0) shutdown(handle->sock, SHUT_RDWR);
    _tav_comm_close_only(handle);
}

void _tav_comm_close_only(tav_comm_handle *handle) {
    if (!handle) return;
    if (handle->sock >= 0) close(handle->sock);
    handle->sock = -1;
    if (handle->tracefile) std::fclose(handle->tracefile);
    handle->tracefile = nullptr;
    if (handle->first) _tav_list_unlink(handle, handle->first);
    _tav_free(handle);
}

const char *_tav_comm_errstring(const tav_comm_handle *handle) {
    if (!handle || handle->error == 0) return "No Error";
    for (const ErrorText &row : kErrorTexts) {
        if (row.code == handle->error) return row.text;
    }
    return "Bad error number";
}
