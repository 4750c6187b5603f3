// Bounded connection set-up. xcb_connect blocks until the server sends its
// set-up reply, which a stopped server never does; so the socket is opened
// here, with the authorisation libxcb would pick (Xau), and the set-up is
// read by xcb_connect_to_fd on a short-lived thread. Past the deadline the
// socket is shut down under that thread, whose read then fails at once.
#include "clipboard_x11_connect.h"

#include <X11/X.h>
#include <X11/Xauth.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcbext.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "clipboard_x11_internal.h"

namespace {

// Where a display name points.
struct display_address {
    bool local = false;  // the server's Unix socket
    std::string host;    // TCP host otherwise
    int number = 0;
    int screen = 0;
};

// Milliseconds from now until `deadline`, at least 0.
int millis_left(const timespec &deadline) {
    const timespec now = x11_monotonic_now();
    const long long ms = (static_cast<long long>(deadline.tv_sec) - now.tv_sec) * 1000LL +
                         (deadline.tv_nsec - now.tv_nsec) / 1000000L;
    if (ms <= 0) return 0;
    return ms > 60 * 60 * 1000 ? 60 * 60 * 1000 : static_cast<int>(ms);
}

// Parses "[protocol/][host]:number[.screen]" as libxcb does. False for a
// name this code leaves to libxcb (a launchd-style path) or cannot parse.
bool parse_display(const char *name, display_address *out) {
    if (!name || name[0] == '/') return false;
    char *host = nullptr;
    if (!xcb_parse_display(name, &host, &out->number, &out->screen)) return false;
    std::string h = host;
    std::free(host);
    // xcb_parse_display drops a "protocol/" prefix; only "unix" changes the route.
    std::string protocol;
    const char *slash = std::strchr(name, '/');
    const char *colon = std::strrchr(name, ':');
    if (slash && colon && slash < colon) protocol.assign(name, static_cast<size_t>(slash - name));
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    out->local = protocol == "unix" || (protocol.empty() && (h.empty() || h == "unix"));
    out->host = h.empty() ? "localhost" : h;
    return true;
}

// Connects `fd` to `addr`, giving up at `deadline`.
bool connect_before(int fd, const sockaddr *addr, socklen_t length, const timespec &deadline) {
    const int ms = millis_left(deadline);
    if (ms == 0) return false;
    // A blocking connect waits at most the send time-out, for Unix sockets
    // (a full backlog) as for TCP.
    timeval limit{ms / 1000, static_cast<suseconds_t>((ms % 1000) * 1000)};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    int rc = connect(fd, addr, length);
    if (rc != 0 && errno == EINTR) {
        // The attempt goes on in the background; wait for its outcome.
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof error;
        rc = poll(&p, 1, millis_left(deadline)) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
                     error == 0
                 ? 0
                 : -1;
    }
    const timeval none{0, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
    return rc == 0;
}

// The server's Unix socket: the abstract name first, then the file, as libxcb tries them.
int open_local(int number, const timespec &deadline) {
    char path[64];
    const int length = std::snprintf(path, sizeof path, "/tmp/.X11-unix/X%d", number);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof path) return -1;
    for (const bool abstract : {true, false}) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path + (abstract ? 1 : 0), path, static_cast<size_t>(length));
        const auto size =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + static_cast<size_t>(length) + 1);
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        if (connect_before(fd, reinterpret_cast<const sockaddr *>(&addr), size, deadline)) return fd;
        close(fd);
    }
    return -1;
}

// The server's TCP port 6000 + number on `host`. Resolving a host name
// takes what the resolver takes; a display forwarded by ssh names localhost.
int open_tcp(const std::string &host, int number, const timespec &deadline) {
    const std::string port = std::to_string(6000 + number);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0) return -1;
    int fd = -1;
    for (const addrinfo *ai = list; ai && fd < 0; ai = ai->ai_next) {
        fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) continue;
        if (!connect_before(fd, ai->ai_addr, ai->ai_addrlen, deadline)) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(list);
    if (fd >= 0) {
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    return fd;
}

// The MIT-MAGIC-COOKIE-1 entry of the authority file (XAUTHORITY or
// ~/.Xauthority) for the server behind `fd`, or null. As libxcb does, a
// Unix socket or a loopback address counts as this host's name.
Xauth *find_cookie(int fd, int number) {
    sockaddr_storage peer{};
    socklen_t size = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &size) != 0) return nullptr;
    unsigned short family = FamilyLocal;
    const char *address = nullptr;
    unsigned int address_length = 0;
    unsigned char mapped[4];
    if (peer.ss_family == AF_INET) {
        const auto *in = reinterpret_cast<const sockaddr_in *>(&peer);
        if ((ntohl(in->sin_addr.s_addr) >> 24) != 127) {
            family = FamilyInternet;
            address = reinterpret_cast<const char *>(&in->sin_addr);
            address_length = 4;
        }
    } else if (peer.ss_family == AF_INET6) {
        const auto *in6 = reinterpret_cast<const sockaddr_in6 *>(&peer);
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
            std::memcpy(mapped, in6->sin6_addr.s6_addr + 12, 4);
            if (mapped[0] != 127) {
                family = FamilyInternet;
                address = reinterpret_cast<const char *>(mapped);
                address_length = 4;
            }
        } else if (!IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) {
            family = FamilyInternet6;
            address = reinterpret_cast<const char *>(&in6->sin6_addr);
            address_length = 16;
        }
    }
    char hostname[256] = {0};
    if (family == FamilyLocal) {
        if (gethostname(hostname, sizeof hostname - 1) != 0) return nullptr;
        address = hostname;
        address_length = static_cast<unsigned int>(std::strlen(hostname));
    }
    const std::string display = std::to_string(number);
    char cookie_name[] = "MIT-MAGIC-COOKIE-1";
    char *names[] = {cookie_name};
    const int lengths[] = {static_cast<int>(sizeof cookie_name - 1)};
    return XauGetBestAuthByAddr(family, address_length, address, static_cast<unsigned int>(display.size()),
                                display.c_str(), 1, names, lengths);
}

// The set-up read of one connection, handed to a thread of its own.
struct setup_job_c {
    int fd;
    xcb_auth_info_t *auth;
    xcb_connection_t *xc;
    pthread_mutex_t mu;
    pthread_cond_t cond;  // on CLOCK_MONOTONIC
    bool done;
};

void *read_setup(void *arg) {
    auto *job = static_cast<setup_job_c *>(arg);
    xcb_connection_t *xc = xcb_connect_to_fd(job->fd, job->auth);
    pthread_mutex_lock(&job->mu);
    job->xc = xc;
    job->done = true;
    pthread_cond_signal(&job->cond);
    pthread_mutex_unlock(&job->mu);
    return nullptr;
}

// Starts `body` with every asynchronous signal blocked, so the caller's
// handlers run on its own threads.
bool start_quiet_thread(pthread_t *thread, void *(*body)(void *), void *arg) {
    sigset_t blocked, previous;
    sigfillset(&blocked);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS}) sigdelset(&blocked, fault);
    pthread_sigmask(SIG_SETMASK, &blocked, &previous);
    const bool started = pthread_create(thread, nullptr, body, arg) == 0;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return started;
}

// Waits until the job is done or the deadline passed; true when done.
bool wait_for_job(setup_job_c *job, const timespec &deadline) {
    pthread_mutex_lock(&job->mu);
    int rc = 0;
    while (!job->done && rc == 0) rc = pthread_cond_timedwait(&job->cond, &job->mu, &deadline);
    const bool done = job->done;
    pthread_mutex_unlock(&job->mu);
    return done;
}

// Runs xcb_connect_to_fd on `fd` (which it takes over, whatever the
// outcome) and waits for it until `deadline`.
xcb_connection_t *setup_before(int fd, xcb_auth_info_t *auth, const timespec &deadline) {
    // Our own handle on the socket: it stays valid to shut down whatever
    // libxcb does with `fd` meanwhile.
    const int guard = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (guard < 0) {
        close(fd);
        return nullptr;
    }
    setup_job_c job{fd, auth, nullptr, PTHREAD_MUTEX_INITIALIZER, {}, false};
    pthread_condattr_t attr;
    bool ready = pthread_condattr_init(&attr) == 0;
    ready = ready && pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0 && pthread_cond_init(&job.cond, &attr) == 0;
    pthread_condattr_destroy(&attr);
    pthread_t thread;
    if (!ready || !start_quiet_thread(&thread, read_setup, &job)) {
        if (ready) pthread_cond_destroy(&job.cond);
        close(guard);
        close(fd);
        return nullptr;
    }
    const bool in_time = wait_for_job(&job, deadline);
    if (!in_time) shutdown(guard, SHUT_RDWR);  // the set-up read now ends with an error
    pthread_join(thread, nullptr);
    close(guard);
    pthread_cond_destroy(&job.cond);
    pthread_mutex_destroy(&job.mu);
    if (!in_time && job.xc) {
        xcb_disconnect(job.xc);
        return nullptr;
    }
    return job.xc;
}

// Opens the socket a parsed display name points to; -1 on failure.
int open_display(const display_address &where, const timespec &deadline) {
    return where.local ? open_local(where.number, deadline) : open_tcp(where.host, where.number, deadline);
}

}  // namespace

xcb_connection_t *x11_connect_before(const char *display_name, int *screen, const timespec &deadline) {
    const char *name = display_name ? display_name : std::getenv("DISPLAY");
    display_address where;
    xcb_connection_t *xc = nullptr;
    if (parse_display(name, &where)) {
        *screen = where.screen;
        const int fd = open_display(where, deadline);
        if (fd < 0) return nullptr;
        Xauth *cookie = find_cookie(fd, where.number);
        xcb_auth_info_t auth{};
        if (cookie) {
            auth = {cookie->name_length, cookie->name, cookie->data_length, cookie->data};
        }
        xc = setup_before(fd, cookie ? &auth : nullptr, deadline);
        if (cookie) XauDisposeAuth(cookie);
    } else {
        xc = xcb_connect(display_name, screen);
    }
    if (xc && xcb_connection_has_error(xc)) {
        xcb_disconnect(xc);
        return nullptr;
    }
    return xc;
}

void *x11_reply_before(xcb_connection_t *xc, unsigned int sequence, const timespec &deadline) {
    xcb_flush(xc);
    for (;;) {
        void *reply = nullptr;
        xcb_generic_error_t *error = nullptr;
        if (xcb_poll_for_reply(xc, sequence, &reply, &error)) {
            std::free(error);
            return reply;
        }
        if (xcb_connection_has_error(xc)) return nullptr;
        const int ms = millis_left(deadline);
        if (ms == 0) return nullptr;
        pollfd p{xcb_get_file_descriptor(xc), POLLIN, 0};
        poll(&p, 1, ms);
    }
}

bool x11_sync_before(xcb_connection_t *xc, const timespec &deadline) {
    void *reply = x11_reply_before(xc, xcb_get_input_focus(xc).sequence, deadline);
    std::free(reply);
    return reply != nullptr;
}
