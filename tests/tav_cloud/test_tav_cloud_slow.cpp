// The cloud identifier's 10-second time-outs: a silent metadata service, a
// service that never completes the handshake, a reply that trickles in for
// longer than the deadline, and a zone request that times out after a good
// id. Each case waits about 10 seconds; the transport's connection wait with a
// 3-second time-out, about 5.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

#include <string>
#include <vector>

#include "cloud_fixture.h"
#include "tav_comm.h"

namespace {

using namespace cloudtest;
using standin::http_reply;

const std::string kOk = "HTTP/1.0 200 OK";

// A listening socket with backlog 0 whose queue is filled by connections that
// are never accepted, so that further handshakes are not answered.
class FullBacklog {
public:
    FullBacklog() {
        listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
        listen(listen_fd_, 0);
        socklen_t len = sizeof addr;
        getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        for (int i = 0; i < 16 && !hanging_; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            fillers_.push_back(fd);
            connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
            pollfd p{fd, POLLOUT, 0};
            hanging_ = poll(&p, 1, 300) == 0;
        }
    }
    ~FullBacklog() {
        for (int fd : fillers_) close(fd);
        close(listen_fd_);
    }
    int port() const { return port_; }
    // True when a handshake to this port stays unanswered.
    bool hanging() const { return hanging_; }

private:
    int listen_fd_ = -1;
    int port_ = 0;
    bool hanging_ = false;
    std::vector<int> fillers_;
};

TEST_F(CloudFixture, SilentServiceTimesOutAsAReadError) {
    server.on(kIdPath, standin::silence());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(cloud_value(), "");
    const double waited = seconds_since(start);
    EXPECT_EQ(tav_stat(handle), TAV_ERR_READ);
    EXPECT_GE(waited, 9.5);
    EXPECT_LT(waited, 20.0);
}

TEST_F(CloudFixture, UnansweredHandshakeTimesOutAsCannotConnect) {
    FullBacklog backlog;
    if (!backlog.hanging()) GTEST_SKIP() << "loopback here answers every handshake even with a full backlog";
    const std::string port = std::to_string(backlog.port());
    setenv("GCE_METADATA_HOST", ("127.0.0.1:" + port).c_str(), 1);
    setenv("TAV_DEBUG_GC", "1", 1);
    testing::internal::CaptureStdout();
    const auto start = std::chrono::steady_clock::now();
    const std::string value = cloud_value();
    const double waited = seconds_since(start);
    const std::string trace = testing::internal::GetCapturedStdout();
    EXPECT_EQ(value, "");
    EXPECT_EQ(tav_stat(handle), TAV_ERR_CONNECT_URL);
    EXPECT_GE(waited, 9.5);
    EXPECT_LT(waited, 20.0);
    EXPECT_NE(trace.find("*** Connect failed, comm error: -210 (error in connect() syscall)\n"
                         "*** system error: 115\n"),
              std::string::npos)
        << trace;
}

TEST_F(CloudFixture, TricklingReplyIsCutOffByOneDeadlineForTheWholeReply) {
    // Every byte comes within a second, but the whole body would take 12: no
    // single wait runs out, the deadline of the whole reply does.
    const std::string body = "123456789012";
    std::vector<std::string> parts = {kOk + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"};
    for (char c : body) parts.emplace_back(1, c);
    server.on(kIdPath, standin::segments(parts, std::chrono::milliseconds(1000)));
    server.on(kZonePath, standin::reply(http_reply(kOk, "abc")));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(cloud_value(), "");
    const double waited = seconds_since(start);
    EXPECT_EQ(tav_stat(handle), TAV_ERR_READ);
    EXPECT_GE(waited, 9.5);
    EXPECT_LT(waited, 20.0);
}

TEST_F(CloudFixture, ZoneTimeOutKeepsTheIdWithTheDigestOfNothing) {
    server.on(kIdPath, standin::reply(http_reply(kOk, std::string(kId) + "\r\n")));
    server.on(kZonePath, standin::silence());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(cloud_value(), value_without_zone());
    const double waited = seconds_since(start);
    EXPECT_EQ(tav_stat(handle), TAV_ERR_READ);
    EXPECT_GE(waited, 9.5);
    EXPECT_LT(waited, 20.0);
}

TEST(CommOpenSlices, ShortTimeOutStillWaitsFiveSlicesOfOneSecond) {
    FullBacklog backlog;
    if (!backlog.hanging()) GTEST_SKIP() << "loopback here answers every handshake even with a full backlog";
    const auto start = std::chrono::steady_clock::now();
    tav_comm_handle *h = _tav_comm_open(backlog.port(), "127.0.0.1", TAV_COMM_KIND_CLIENT, 3);
    const double waited = seconds_since(start);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->error, TAV_COMM_CONNECT);
    EXPECT_EQ(h->syserr, EINPROGRESS);
    EXPECT_EQ(h->sock, -1);
    EXPECT_GE(waited, 4.5);
    EXPECT_LT(waited, 9.0);
    _tav_comm_close(h);
}

}  // namespace
