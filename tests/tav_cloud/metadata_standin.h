// A stand-in for the instance-metadata service: an HTTP server on
// 127.0.0.1 in a thread of the test, answering each path with a behaviour
// chosen by the test and recording the exact bytes of every request.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace standin {

// What the server does with one connection after reading its request.
// `fd` is the accepted socket; `stop` ends waits early at shutdown.
using Behaviour = std::function<void(int fd, const std::atomic<bool> &stop)>;

// Sends `reply` in one piece and closes.
Behaviour reply(std::string reply);
// Sends each segment separately with a pause between them, then closes.
Behaviour segments(std::vector<std::string> parts, std::chrono::milliseconds pause);
// Sends `reply` one byte per segment, then closes.
Behaviour byte_at_a_time(std::string reply);
// Sends `reply` and keeps the connection open until the client closes it.
Behaviour reply_and_hold(std::string reply);
// Sends `reply`, pauses so that the client reads it, then resets the
// connection (RST) instead of closing it in order.
Behaviour reply_then_reset(std::string reply, std::chrono::milliseconds pause);
// Closes without sending anything.
Behaviour close_without_reply();
// Sends nothing and keeps the connection open until the client closes it.
Behaviour silence();

// A complete HTTP/1.0 reply with the given status line and body; with
// `content_length` a Content-Length header announces the body.
std::string http_reply(const std::string &status_line, const std::string &body,
                       bool content_length = true);

class MetadataStandIn {
public:
    MetadataStandIn();
    ~MetadataStandIn();
    MetadataStandIn(const MetadataStandIn &) = delete;
    MetadataStandIn &operator=(const MetadataStandIn &) = delete;

    // Answers requests for `path` with `behaviour`; other paths get a 404.
    void on(const std::string &path, Behaviour behaviour);
    int port() const { return port_; }
    // "127.0.0.1:PORT", the value for GCE_METADATA_HOST.
    std::string host() const;
    // The raw bytes of each request received so far, in order.
    std::vector<std::string> requests() const;
    int connections() const { return connections_.load(); }

private:
    void serve();
    void handle(int fd);

    int listen_fd_ = -1;
    int wake_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    std::map<std::string, Behaviour> behaviours_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// A loopback port on which nothing listens: bound, then closed.
int refused_port();

}  // namespace standin
