#include "metadata_standin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace standin {
namespace {

// Each poll in read_request waits at most this long for more bytes; a gap this long ends the
// request with whatever has arrived.
constexpr int kRequestWaitMs = 2000;
// Bounds how long a held connection waits for the client to close, so a client that never closes
// cannot keep serve() from returning to accept.
constexpr int kHoldLimitMs = 30000;

// Sends all of `data` on `fd`, giving up when the client went away.
void send_all(int fd, const std::string &data) {
    size_t off = 0;
    while (off < data.size()) {
        // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE,
        // which would end the test process.
        const ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // Zero or any error other than an interrupt means the peer is gone, and the rest of data
        // is dropped.
        if (n <= 0) return;
        off += static_cast<size_t>(n);
    }
}

// Waits until the client closes its side (or resets), `stop` is set, or the
// hold limit passes.
void wait_for_client_close(int fd, const std::atomic<bool> &stop) {
    char sink[4096];
    // waited counts poll steps, not measured time: a step that returns early with data still adds
    // 100, so the loop ends after at most 300 steps.
    for (int waited = 0; waited < kHoldLimitMs && !stop.load(); waited += 100) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = recv(fd, sink, sizeof sink, 0);
        // Zero is the client's orderly close and a negative value is a reset or an error; whatever
        // was read before is discarded.
        if (n <= 0) return;
    }
}

// Ends the server's side of an answered connection without resetting it.
void finish(int fd, const std::atomic<bool> &stop) {
    // The half-close sends FIN, so a client reading until end of stream sees the reply end, while
    // this side can still drain what the client sends.
    shutdown(fd, SHUT_WR);
    wait_for_client_close(fd, stop);
}

// Turns off Nagle's algorithm so that each send leaves as its own segment.
void no_delay(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Reads one request: up to its empty line and the zero byte after it, or
// until the client stops sending.
std::string read_request(int fd) {
    std::string request;
    static const char kEnd[] = "\r\n\r\n";
    while (true) {
        const size_t head_end = request.find(kEnd);
        // The request is complete only when at least one byte follows the empty line, and that
        // byte is the client's zero byte. For "GET / HTTP/1.0\r\n\r\n" head_end is 14, so size
        // must exceed 18.
        if (head_end != std::string::npos && request.size() > head_end + 4) break;
        pollfd p{fd, POLLIN, 0};
        // A time-out or poll error ends the read with what has arrived, so a client that never
        // sends the zero byte delays its connection by kRequestWaitMs.
        if (poll(&p, 1, kRequestWaitMs) <= 0) break;
        char chunk[4096];
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        request.append(chunk, static_cast<size_t>(n));
    }
    return request;
}

// The path of a request line "GET PATH HTTP/1.0".
std::string request_path(const std::string &request) {
    // For "GET /a HTTP/1.0", start is 3 and end is 6, giving "/a". A line without two spaces gives
    // an empty path, which matches no behaviour and gets the 404.
    const size_t start = request.find(' ');
    if (start == std::string::npos) return {};
    const size_t end = request.find(' ', start + 1);
    if (end == std::string::npos) return {};
    return request.substr(start + 1, end - start - 1);
}

}  // namespace

Behaviour reply(std::string text) {
    // text is captured by value, so the closure outlives the caller's string and can serve any
    // number of connections.
    return [text](int fd, const std::atomic<bool> &stop) {
        send_all(fd, text);
        finish(fd, stop);
    };
}

Behaviour segments(std::vector<std::string> parts, std::chrono::milliseconds pause) {
    return [parts, pause](int fd, const std::atomic<bool> &stop) {
        no_delay(fd);
        for (size_t i = 0; i < parts.size(); ++i) {
            // Pauses fall only between parts, so n parts take n-1 pauses; two parts with 300 ms
            // take one 300 ms pause.
            if (i > 0) std::this_thread::sleep_for(pause);
            send_all(fd, parts[i]);
        }
        finish(fd, stop);
    };
}

Behaviour byte_at_a_time(std::string text) {
    return [text](int fd, const std::atomic<bool> &stop) {
        no_delay(fd);
        for (char c : text) {
            send_all(fd, std::string(1, c));
            // Each byte is followed by a 2 ms sleep, so a 60-byte reply takes at least 120 ms.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        finish(fd, stop);
    };
}

Behaviour reply_and_hold(std::string text) {
    return [text](int fd, const std::atomic<bool> &stop) {
        send_all(fd, text);
        // With no shutdown the client never sees end of stream here, so the reply has to end by
        // its own content.
        wait_for_client_close(fd, stop);
    };
}

Behaviour reply_then_reset(std::string text, std::chrono::milliseconds pause) {
    return [text, pause](int fd, const std::atomic<bool> &) {
        no_delay(fd);
        send_all(fd, text);
        std::this_thread::sleep_for(pause);
        // A zero linger time makes the close send RST (RFC 793 section 3.4).
        linger lg{1, 0};
        // serve() closes fd as soon as this returns, and with zero linger that close is what sends
        // the reset.
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    };
}

Behaviour close_without_reply() {
    // serve() closes the socket right after this returns, so the client gets end of stream with no
    // bytes.
    return [](int, const std::atomic<bool> &) {};
}

Behaviour silence() {
    return [](int fd, const std::atomic<bool> &stop) { wait_for_client_close(fd, stop); };
}

std::string http_reply(const std::string &status_line, const std::string &body, bool content_length) {
    // For status "HTTP/1.0 200 OK" and body "abc" this gives the two fixed headers,
    // "Content-Length: 3", an empty line and "abc".
    std::string out = status_line + "\r\nMetadata-Flavor: Google\r\nContent-Type: application/text\r\n";
    if (content_length) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return out + "\r\n" + body;
}

MetadataStandIn::MetadataStandIn() {
    // Port 0 asks the kernel for a free port, which getsockname reads back afterwards; the results
    // of these calls are not checked.
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    listen(listen_fd_, 16);
    socklen_t len = sizeof addr;
    getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // poll in serve() has no time-out, so this eventfd is the only way for the destructor to wake
    // it.
    wake_fd_ = eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { serve(); });
}

MetadataStandIn::~MetadataStandIn() {
    stop_.store(true);
    const uint64_t one = 1;
    (void)!write(wake_fd_, &one, sizeof one);
    thread_.join();
    close(wake_fd_);
    close(listen_fd_);
}

void MetadataStandIn::on(const std::string &path, Behaviour behaviour) {
    std::lock_guard<std::mutex> lock(mutex_);
    // handle() copies the behaviour out under the lock, so a replacement affects the next
    // connection and not one already running.
    behaviours_[path] = std::move(behaviour);
}

std::string MetadataStandIn::host() const { return "127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> MetadataStandIn::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy, so the caller can read it while serve() keeps appending.
    return requests_;
}

void MetadataStandIn::serve() {
    while (!stop_.load()) {
        pollfd p[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        // Any poll failure other than an interrupt ends the loop for good.
        if (poll(p, 2, -1) < 0 && errno != EINTR) return;
        // The wake event is checked before accepting, so a connection that is pending at shutdown
        // is never served.
        if (p[1].revents) return;
        if (!(p[0].revents & POLLIN)) continue;
        const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // The count rises before any byte is read, so a connection that sends nothing still
        // counts; the tests use this count to show that no connection was made.
        connections_.fetch_add(1);
        // Connections are handled in turn on this thread, so a behaviour that holds its connection
        // delays the next accept until it returns.
        handle(fd);
        close(fd);
    }
}

void MetadataStandIn::handle(int fd) {
    const std::string request = read_request(fd);
    Behaviour behaviour;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Every request is logged, including empty and unmatched ones.
        requests_.push_back(request);
        auto it = behaviours_.find(request_path(request));
        // The behaviour runs after the lock is released, so the test thread can call on() or
        // requests() while it runs.
        if (it != behaviours_.end()) behaviour = it->second;
    }
    if (!behaviour) behaviour = reply(http_reply("HTTP/1.0 404 Not Found", "no such path\n"));
    behaviour(fd, stop_);
}

int refused_port() {
    // The socket is bound to a free port without listen and then closed, so no listener remains on
    // the returned port.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

}  // namespace standin
