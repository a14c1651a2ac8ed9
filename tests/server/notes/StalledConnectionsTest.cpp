// Connections that stop inside their request neither hold other clients back nor stay open:
// workers are added as connections need them, and a silent connection is closed.
#include <gtest/gtest.h>

#include <httplib.h>

#include "NotesServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace qx::server::test {
namespace {

// A connection that sends the start of a request and then nothing.
class StalledConnection {
public:
    explicit StalledConnection(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        const std::string start =
            "POST /phonenumber_validity_checks HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        if (connected_) connected_ = ::send(fd_, start.data(), start.size(), 0) > 0;
    }
    ~StalledConnection() {
        if (fd_ >= 0) ::close(fd_);
    }
    StalledConnection(const StalledConnection&) = delete;
    StalledConnection& operator=(const StalledConnection&) = delete;

    bool connected() const { return connected_; }
    // Waits (each read at most `safety` seconds) for the server to close the connection,
    // reading whatever refusal it sends first; true when it closed it.
    bool closedByServer(int safety) {
        timeval limit{safety, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char buffer[512];
        for (;;) {
            const auto got = ::recv(fd_, buffer, sizeof buffer, 0);
            if (got == 0) return true;
            if (got < 0) return false;
        }
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

bool servesANormalClient(const NotesServer& server, int timeoutSeconds) {
    httplib::Client client("127.0.0.1", server.port());
    client.set_connection_timeout(timeoutSeconds, 0);
    client.set_read_timeout(timeoutSeconds, 0);
    auto reply = client.Post("/phonenumber_validity_checks", R"({"phonenumber":"13800000001"})",
                             "application/json");
    return reply && reply->status == 200 &&
           reply->body.find("OperationSuccess") != std::string::npos;
}

TEST(StalledConnections, SixtyFourStalledConnectionsDoNotHoldANormalClientBack) {
    // Stalled connections would hold their workers for 30 s; the normal client waits 5 s at
    // most, so it is served only when the server does not make it queue behind them.
    NotesServerOptions options;
    options.readTimeout = std::chrono::seconds(30);
    NotesServer server(options);
    ASSERT_TRUE(server.start()) << server.error();
    std::vector<std::unique_ptr<StalledConnection>> stalled;
    for (int i = 0; i < 64; ++i) {
        stalled.push_back(std::make_unique<StalledConnection>(server.port()));
        ASSERT_TRUE(stalled.back()->connected());
    }
    EXPECT_TRUE(servesANormalClient(server, 5));
    stalled.clear();
    server.stop();
}

TEST(StalledConnections, AConnectionSilentInsideItsHeadersIsClosed) {
    NotesServerOptions options;
    options.readTimeout = std::chrono::milliseconds(200);
    NotesServer server(options);
    ASSERT_TRUE(server.start()) << server.error();
    StalledConnection stalled(server.port());
    ASSERT_TRUE(stalled.connected());
    EXPECT_TRUE(stalled.closedByServer(20));
    EXPECT_TRUE(servesANormalClient(server, 5));
}

} // namespace
} // namespace qx::server::test
