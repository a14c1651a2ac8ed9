// Request bodies are held to the size limit however they arrive: a chunked body is refused as
// soon as it passes the limit (the server's memory does not grow with it), a body where none is
// read is refused, and bodies within the limit are read whatever their framing.
#include <gtest/gtest.h>

#include <fstream>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "NotesServerFixture.h"
#include "RawConnection.h"
#include "ServerProcess.h"

namespace qx::server::test {
namespace {

using nlohmann::json;

constexpr std::size_t kMiB = 1024 * 1024;

std::string chunk(const std::string& data) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + data + "\r\n";
}

std::string chunkedHead(const std::string& method, const std::string& path) {
    return method + " " + path +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
           "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
}

// The JSON body of an HTTP reply.
json replyBody(const std::string& reply) {
    const auto start = reply.find("\r\n\r\n");
    if (start == std::string::npos) return json();
    return json::parse(reply.substr(start + 4), nullptr, false);
}

// The peak resident size of a process, in KiB ("VmHWM" of its status).
long peakKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

class BodyLimit : public NotesServerFixture {};

TEST_F(BodyLimit, ChunkedBodiesWithinTheLimitAreRead) {
    const std::string body =
        json{{"username", kUser}, {"kickout", "on"}, {"password", preparedPassword(kPassword)}}
            .dump();
    RawConnection connection(server.port());
    ASSERT_TRUE(connection.connected());
    ASSERT_TRUE(connection.sendAll(chunkedHead("POST", "/password_login") +
                                   chunk(body.substr(0, 10)) + chunk(body.substr(10)) +
                                   "0\r\n\r\n"));
    EXPECT_EQ(replyBody(connection.readAll())["code"], "OperationSuccess");
}

TEST_F(BodyLimit, ChunkedBodyJustPastTheLimitIsRefused) {
    NotesServerOptions options;
    options.maxBodyBytes = 64 * 1024;
    NotesServer small(options);
    ASSERT_TRUE(small.start());
    RawConnection connection(small.port());
    ASSERT_TRUE(connection.connected());
    const std::string piece(16 * 1024, ' ');
    std::string request = chunkedHead("POST", "/password_login") + chunk("{");
    for (int i = 0; i < 4; ++i)
        request += chunk(piece);
    ASSERT_TRUE(connection.sendAll(request + chunk("}") + "0\r\n\r\n"));
    const json reply = replyBody(connection.readAll());
    EXPECT_EQ(reply["code"], "ParamsError");
    EXPECT_EQ(reply["msg"], "request body too large");
}

TEST_F(BodyLimit, BodiesWhereNoneIsReadAreRefused) {
    // A GET's body was never read: its bytes were taken for the connection's next requests.
    for (const std::string& head :
         {std::string("GET /client_version HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\n"),
          std::string(
              "PATCH /common_note HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"),
          std::string("POST /password_login HTTP/1.1\r\nHost: x\r\nContent-Length: 1x\r\n\r\n")}) {
        RawConnection connection(server.port());
        ASSERT_TRUE(connection.connected());
        ASSERT_TRUE(connection.sendAll(head));
        EXPECT_EQ(replyBody(connection.readAll())["code"], "ParamsError") << head;
    }
}

// The server as a process of its own, so that its peak memory is its own: a chunked body of
// 192 MiB stops being read at the limit (8 MiB), and the server serves on.
TEST(BodyLimitProcess, ChunkedBodyPastTheLimitLeavesTheServersMemoryAlone) {
    ServerProcess process({"--port", "0", "--account", "13800000009:pw-9"});
    const std::string first = process.line();
    ASSERT_EQ(first.rfind("port ", 0), 0u) << first;
    const int port = std::stoi(first.substr(5));
    httplib::Client client("127.0.0.1", port);
    const std::string login =
        json{{"username", "13800000009"}, {"kickout", "on"}, {"password", preparedPassword("pw-9")}}
            .dump();
    ASSERT_TRUE(client.Post("/password_login", login, "application/json"));
    const long before = peakKiB(process.pid());
    ASSERT_GT(before, 0);

    std::size_t sent = 0;
    {
        RawConnection connection(port);
        ASSERT_TRUE(connection.connected());
        ASSERT_TRUE(connection.sendAll(chunkedHead("POST", "/password_login")));
        const std::string piece = chunk(std::string(64 * 1024, ' '));
        while (sent < 192 * kMiB && connection.sendAll(piece))
            sent += 64 * 1024;
        connection.readAll();
    }
    // Answered after the refused request: the server is done with it.
    auto after = client.Post("/password_login", login, "application/json");
    ASSERT_TRUE(after);
    EXPECT_EQ(json::parse(after->body)["code"], "OperationSuccess");
    const long grown = peakKiB(process.pid()) - before;
    EXPECT_LT(sent, 64 * kMiB) << "the server read on past the limit";
    EXPECT_LT(grown, 64L * 1024) << "peak grew by " << grown << " KiB";
    EXPECT_EQ(process.terminate(), 0);
}

} // namespace
} // namespace qx::server::test
