// A request body must keep a minimum pace once its grace has passed: a few connections that send
// a burst and then trickle a byte at a time would otherwise hold the budget all bodies share
// for as long as they like, and every POST (sign-ins among them) would answer "ServerBusy".
#include <gtest/gtest.h>

#include "NotesServer.h"
#include "NotesTestClient.h"
#include "RawConnection.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace qx::server::test {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;

TEST(SlowBodies, FifteenSlowBodiesDoNotKeepSignInsOut) {
    NotesServerOptions options;
    // Silence alone closes nothing within the test: only the pace may.
    options.readTimeout = std::chrono::seconds(120);
    options.maxBodyBytesInFlight = 32 * kMiB;
    options.bodyRateGrace = std::chrono::seconds(2);
    options.minBodyBytesPerSecond = 1024;
    NotesServer server(options);
    ASSERT_TRUE(server.start()) << server.error();
    ASSERT_FALSE(server.createAccount("13800000001", "secret-1").empty());
    // The server's clock stands still until the test moves it.
    const std::int64_t start = server.nowMicroseconds();
    server.setTime(start);

    // Fifteen connections with no account send 2.2 MiB of a sign-in's body at once (those the
    // budget has no room for are refused and closed) ...
    const std::string head = "POST /password_login HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                             "Content-Type: application/json\r\nContent-Length: 4194304\r\n\r\n";
    const std::string burst = R"({"username":")" + std::string(2200 * 1024, 'a');
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < 15; ++i) {
        slow.push_back(std::make_unique<RawConnection>(server.port(), 30));
        ASSERT_TRUE(slow.back()->connected());
        (void)slow.back()->sendAll(head + burst);
    }
    // ... then an hour passes by the server's clock, which from there on runs a thousand times
    // faster than the real one (a request that reached its worker late still passes its grace
    // within milliseconds), while each sends one byte: far behind 1 KiB a second, and the burst
    // earns no credit, whenever it was read.
    const auto jump = std::chrono::steady_clock::now();
    server.setClock([start, jump] {
        const auto real = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - jump);
        return start + 3602 * 1'000'000LL + 1000 * real.count();
    });
    for (auto& connection : slow)
        (void)connection->sendAll("a");
    for (auto& connection : slow) {
        (void)connection->readAll(256);
        ASSERT_TRUE(connection->closedByServer());
    }
    // Their budget came back, and a sign-in is served.
    EXPECT_EQ(server.memoryFigures().bodies, 0u);
    NotesTestClient client(server);
    EXPECT_EQ(client.signIn("13800000001", "secret-1").code(), "OperationSuccess");
}

TEST(SlowBodies, ABodyWithinItsGraceIsRead) {
    NotesServerOptions options;
    options.readTimeout = std::chrono::seconds(120);
    options.bodyRateGrace = std::chrono::seconds(2);
    options.minBodyBytesPerSecond = 1024;
    NotesServer server(options);
    ASSERT_TRUE(server.start()) << server.error();
    const std::int64_t start = server.nowMicroseconds();
    server.setTime(start);
    const std::string body = R"({"phonenumber":"13800000001"})";
    RawConnection connection(server.port(), 30);
    ASSERT_TRUE(connection.sendAll("POST /phonenumber_validity_checks HTTP/1.1\r\nHost: "
                                   "127.0.0.1\r\nConnection: close\r\nContent-Type: "
                                   "application/json\r\nContent-Length: " +
                                   std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 5)));
    // The rest within the grace, however long it took.
    server.setTime(start + 1'000'000LL);
    ASSERT_TRUE(connection.sendAll(body.substr(5)));
    const std::string reply = connection.readAll();
    EXPECT_NE(reply.find("OperationSuccess"), std::string::npos) << reply;
}

} // namespace
} // namespace qx::server::test
