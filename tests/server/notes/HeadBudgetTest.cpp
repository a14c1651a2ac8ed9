// The bytes of all heads being gathered are bounded together: each head may take 64 KiB, and as
// many unfinished heads as there are descriptors would otherwise hold gigabytes. Past the bound
// the slowest heads are closed, a normal client is still served, and the heads' count comes
// back down when they go.
#include <gtest/gtest.h>

#include <httplib.h>

#include "NotesServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace qx::server::test {
namespace {

// The descriptors this process may open, raised towards `wanted` as far as allowed.
std::size_t descriptorsUpTo(rlim_t wanted) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur < wanted) {
        limit.rlim_cur = std::min(wanted, limit.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    return limit.rlim_cur;
}

int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A head of about `size` bytes in header lines of 4 KiB, its empty last line never sent.
std::string unfinishedHead(std::size_t size) {
    std::string head = "GET /client_version HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (int i = 0; head.size() + 4096 < size; ++i)
        head += "X-Fill-" + std::to_string(i) + ": " + std::string(4000, 'a') + "\r\n";
    return head;
}

// Waits (up to `deadline`) until the server has closed at least `wanted` of `fds`; answers how
// many it closed. A closed descriptor is set to -1.
std::size_t waitForClosed(std::vector<int>& fds, std::size_t wanted,
                          std::chrono::seconds deadline) {
    std::size_t closed = 0;
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (closed < wanted && std::chrono::steady_clock::now() < end) {
        std::vector<pollfd> watched;
        for (int fd : fds)
            if (fd >= 0) watched.push_back({fd, POLLIN | POLLRDHUP, 0});
        if (::poll(watched.data(), watched.size(), 200) <= 0) continue;
        for (const pollfd& p : watched) {
            if (!p.revents) continue;
            char byte = 0;
            if (::recv(p.fd, &byte, 1, MSG_DONTWAIT) > 0) continue; // an answer: not expected
            for (int& fd : fds)
                if (fd == p.fd) {
                    ::close(fd);
                    fd = -1;
                }
            ++closed;
        }
    }
    return closed;
}

TEST(HeadBudget, UnfinishedHeadsPastTheBoundAreClosedAndTheirBytesCounted) {
    // Each connection costs a descriptor here and one in the server. 12,000 connections would
    // need more descriptors than a test may count on: the bound is scaled down with them.
    const std::size_t descriptors = descriptorsUpTo(4096);
    ASSERT_GE(descriptors, 512u) << "too few descriptors for the test";
    const std::size_t connections = std::min<std::size_t>(600, (descriptors - 128) / 2);
    NotesServerOptions options;
    options.maxHeadBytesInFlight = 4 * 1024 * 1024;
    options.readTimeout = std::chrono::seconds(60);
    options.headDeadline = std::chrono::seconds(60);
    NotesServer server(options);
    ASSERT_TRUE(server.start()) << server.error();

    const std::string head = unfinishedHead(60'000);
    std::vector<int> fds;
    for (std::size_t i = 0; i < connections; ++i) {
        const int fd = connectTo(server.port());
        ASSERT_GE(fd, 0) << i;
        // The kernel takes the head whatever the server does with it.
        ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL | MSG_DONTWAIT),
                  static_cast<ssize_t>(head.size()));
        fds.push_back(fd);
    }
    // At most 4 MiB of 64 KiB heads stay: the rest are closed as the heads pass the bound.
    const std::size_t kept = options.maxHeadBytesInFlight / (64 * 1024);
    const std::size_t closed = waitForClosed(fds, connections - kept, std::chrono::seconds(60));
    EXPECT_GE(closed, connections - kept);
    const auto figures = server.memoryFigures();
    EXPECT_LE(figures.headsHighest, options.maxHeadBytesInFlight);
    EXPECT_GT(figures.headsHighest, options.maxHeadBytesInFlight / 2);

    httplib::Client client("127.0.0.1", server.port());
    client.set_read_timeout(30, 0);
    auto reply = client.Get("/client_version");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);

    // The heads still held go with their connections.
    for (int& fd : fds)
        if (fd >= 0) ::close(fd);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (server.memoryFigures().heads > 0 && std::chrono::steady_clock::now() < end) {
        pollfd none{};
        ::poll(&none, 0, 50); // the hub lets closed connections go as it notices them
    }
    EXPECT_EQ(server.memoryFigures().heads, 0u);
}

} // namespace
} // namespace qx::server::test
