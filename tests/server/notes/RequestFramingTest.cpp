// Requests framed as HTTP/1.1 writes them, and nothing else: a request the server refuses before
// its body is read whole ends its connection (the rest of its bytes are never read as another
// request), framing headers that disagree are refused, the head's byte limit is exact, and a
// chunked body's framing lines are read to the letter.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "NotesServer.h"
#include "RawConnection.h"

#include <string>
#include <vector>

namespace qx::server::test {
namespace {

using nlohmann::json;

// A request hidden where the server should see nothing but the refused request's bytes.
const std::string kSmuggled = "GET /client_version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
const std::string kBody = R"({"phonenumber":"13800000001"})"; // 0x1d bytes

struct Exchange {
    std::vector<std::string> statusLines; // one per answer, in order
    std::string bytes;
    bool closed = false; // the server closed the connection (rather than the wait ending)
};

// Sends `request` at once, then reads until the server closes or the wait ends.
Exchange exchange(int port, const std::string& request) {
    RawConnection connection(port);
    Exchange result;
    if (!connection.connected() || !connection.sendAll(request)) return result;
    result.bytes = connection.readAll();
    result.closed = connection.closedByServer();
    for (auto at = result.bytes.find("HTTP/1.1 "); at != std::string::npos;
         at = result.bytes.find("HTTP/1.1 ", at + 1))
        result.statusLines.push_back(result.bytes.substr(at, result.bytes.find("\r\n", at) - at));
    return result;
}

// The JSON body of the first answer.
json firstBody(const Exchange& e) {
    const auto start = e.bytes.find("\r\n\r\n");
    if (start == std::string::npos) return json();
    const auto next = e.bytes.find("HTTP/1.1 ", start);
    return json::parse(
        e.bytes.substr(start + 4, next == std::string::npos ? next : next - start - 4), nullptr,
        false);
}

std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

std::string chunked(const std::string& data) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + data + "\r\n0\r\n\r\n";
}

class RequestFraming : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.start()) << server.error(); }
    NotesServer server;
};

TEST_F(RequestFraming, ARequestRefusedBeforeItsBodyIsReadEndsItsConnection) {
    // A form past its 8 KiB limit whose bytes past the limit hold requests: wherever the server
    // stops reading, a whole smuggled request follows.
    const std::string form = "pwd=" + std::string(8200, 'a') + repeated(kSmuggled, 200);
    const std::string formHead =
        "Host: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n";
    struct Case {
        const char* name;
        std::string request;
    };
    const std::vector<Case> cases = {
        {"share form with a length", "POST /s/abc123 HTTP/1.1\r\n" + formHead + "Content-Length: " +
                                         std::to_string(form.size()) + "\r\n\r\n" + form},
        {"share form chunked", "POST /s/abc123 HTTP/1.1\r\n" + formHead +
                                   "Transfer-Encoding: chunked\r\n\r\n" + chunked(form)},
        {"JSON route with a form body",
         "POST /phonenumber_validity_checks HTTP/1.1\r\n" + formHead +
             "Content-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form},
        {"a method the server does not know",
         "BREW /client_version HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
             std::to_string(kSmuggled.size()) + "\r\n\r\n" + kSmuggled},
    };
    for (const auto& c : cases) {
        const Exchange e = exchange(server.port(), c.request);
        EXPECT_EQ(e.statusLines.size(), 1u) << c.name << ":\n" << e.bytes;
        EXPECT_TRUE(e.closed) << c.name;
    }
}

TEST_F(RequestFraming, FramingHeadersThatDisagreeAreRefusedAndTheConnectionClosed) {
    const std::string head = "POST /phonenumber_validity_checks HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                             "Content-Type: application/json\r\n";
    const std::string length = "Content-Length: " + std::to_string(kBody.size()) + "\r\n";
    struct Case {
        const char* name;
        std::string request;
    };
    const std::vector<Case> cases = {
        {"length, then chunked",
         head + length + "Transfer-Encoding: chunked\r\n\r\n" + chunked(kBody) + kSmuggled},
        {"chunked, then length",
         head + "Transfer-Encoding: chunked\r\n" + length + "\r\n" + chunked(kBody) + kSmuggled},
        {"two lengths", head + length + "Content-Length: 300\r\n\r\n" + kBody + kSmuggled},
        {"a coding other than chunked",
         head + "Transfer-Encoding: gzip, chunked\r\n\r\n" + chunked(kBody) + kSmuggled},
        {"a length ending in a bare LF",
         head + "Content-Length: 2\n" + "\r\n" + kBody.substr(0, 2) + kSmuggled},
        {"a bare CR inside a header line",
         head + "X-Note: a\rContent-Length: 2\r\n" + length + "\r\n" + kBody + kSmuggled},
        {"a header line without a colon",
         head + "Content-Length 2\r\n" + length + "\r\n" + kBody + kSmuggled},
        {"blank before a header's colon",
         head + length + "Transfer-Encoding : chunked\r\n\r\n" + kBody + kSmuggled},
        // The HTTP layer drops a header with an empty value and percent-decodes the others:
        // framing is read from the raw head.
        {"an empty coding", head + "Transfer-Encoding: \r\n\r\n" + chunked(kSmuggled)},
        {"an empty length", head + "Content-Length:\r\n\r\n" + kSmuggled},
        {"a blank length", head + "content-length: \t \r\n\r\n" + kSmuggled},
        {"a percent-encoded length", head + "Content-Length: %32\r\n\r\n" + kSmuggled},
        {"a percent-encoded coding",
         head + "Transfer-Encoding: %63hunked\r\n\r\n" + chunked(kBody) + kSmuggled},
        {"a length with a sign", head + "Content-Length: +29\r\n\r\n" + kBody + kSmuggled},
    };
    for (const auto& c : cases) {
        const Exchange e = exchange(server.port(), c.request);
        ASSERT_EQ(e.statusLines.size(), 1u) << c.name << ":\n" << e.bytes;
        EXPECT_EQ(e.statusLines[0], "HTTP/1.1 400 Bad Request") << c.name;
        EXPECT_EQ(firstBody(e)["code"], "ParamsError") << c.name;
        EXPECT_TRUE(e.closed) << c.name;
    }
    // The same length twice is one length.
    const Exchange same =
        exchange(server.port(), head + length + length + "Connection: close\r\n\r\n" + kBody);
    EXPECT_EQ(firstBody(same)["code"], "OperationSuccess") << same.bytes;
}

TEST_F(RequestFraming, ARequestWithNeitherLengthNorChunksEndsWithItsHead) {
    // Its body is empty; what follows is the next request, not a body read until the client
    // stops sending.
    const Exchange e = exchange(server.port(), "POST /phonenumber_validity_checks HTTP/1.1\r\n"
                                               "Host: 127.0.0.1\r\n\r\n" +
                                                   kSmuggled.substr(0, kSmuggled.size() - 2) +
                                                   "Connection: close\r\n\r\n");
    ASSERT_EQ(e.statusLines.size(), 2u) << e.bytes;
    EXPECT_EQ(firstBody(e)["code"], "ParamsError") << e.bytes; // no phone number
    EXPECT_NE(e.bytes.find("\"version\""), std::string::npos) << e.bytes;
}

TEST_F(RequestFraming, APatchOrPriWithoutALengthIsRefusedAtOnce) {
    // The HTTP layer would read such a body until the client closes, all of it into memory.
    for (const std::string method : {"PATCH", "PRI"}) {
        const std::string head = method + " /common_note HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        // The client sends the head and waits: the answer comes without the connection ending.
        RawConnection waiting(server.port());
        ASSERT_TRUE(waiting.sendAll(head));
        const std::string answer = waiting.readAll();
        EXPECT_EQ(answer.rfind("HTTP/1.1 411 Length Required\r\n", 0), 0u) << method << answer;
        EXPECT_TRUE(waiting.closedByServer()) << method;
        // A client that keeps sending is cut off, not read into memory.
        RawConnection flooding(server.port());
        ASSERT_TRUE(flooding.sendAll(head));
        const std::string block(1 << 20, '[');
        int sent = 0;
        while (sent < 64 && flooding.sendAll(block))
            ++sent;
        EXPECT_LT(sent, 64) << method << ": 64 MiB were taken";
    }
}

// A head of exactly `size` bytes, its last empty line included.
std::string headOfSize(std::size_t size) {
    std::string head = "GET /client_version HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    // Lines of up to 4 KiB (the HTTP layer takes header lines up to 8 KiB).
    for (int i = 10; head.size() + 2 < size; ++i) {
        const std::string name = "X-Fill-" + std::to_string(i) + ": ";
        const std::size_t left = size - 2 - head.size();
        const std::size_t fill = left >= 4096 + name.size() + 20 ? 4096 : left - name.size() - 2;
        head += name + std::string(fill, 'a') + "\r\n";
    }
    return head + "\r\n";
}

TEST_F(RequestFraming, AHeadAtItsByteLimitIsServedAndOneBytePastIsRefused) {
    NotesServerOptions options;
    ASSERT_EQ(headOfSize(options.maxHeaderBytes).size(), options.maxHeaderBytes);
    const Exchange at = exchange(server.port(), headOfSize(options.maxHeaderBytes));
    ASSERT_FALSE(at.statusLines.empty());
    EXPECT_EQ(at.statusLines[0], "HTTP/1.1 200 OK");
    const Exchange past = exchange(server.port(), headOfSize(options.maxHeaderBytes + 1));
    ASSERT_FALSE(past.statusLines.empty());
    EXPECT_EQ(past.statusLines[0].rfind("HTTP/1.1 431 ", 0), 0u) << past.statusLines[0];
}

const std::string kChunkedHead = "POST /phonenumber_validity_checks HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                 "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n";

TEST_F(RequestFraming, ChunkLinesOutsideTheGrammarAreRefusedAndTheConnectionClosed) {
    const std::string end = "\r\n0\r\n\r\n";
    for (const std::string& body : {
             "+1d\r\n" + kBody + end,
             "0x1d\r\n" + kBody + end,
             " 1d\r\n" + kBody + end,
             "1dzz\r\n" + kBody + end,
             "1d\n" + kBody + end,                 // a bare LF ends the size line
             "\n1d\r\n" + kBody + end,             // a bare LF as a size line
             "1d;\r\n" + kBody + end,              // an extension without a name
             "1d;a=\"open\r\n" + kBody + end,      // a quoted value never closed
             "1d;a b\r\n" + kBody + end,           // a blank inside an extension name
             "1d \r\n" + kBody + end,              // a blank at the end of the line
             "1d\r\n" + kBody + "xx\r\n0\r\n\r\n", // data not followed by CRLF
             "10000000000000001d\r\n" + kBody + end,
             "1d\r\n" + kBody + "\r\n0\r\nno colon\r\n\r\n",
             "1d\r\n" + kBody + "\r\n0\r\nX-Bad : 1\r\n\r\n",
             "1d\r\n" + kBody + "\r\n0\r\n\r\r\n",
         }) {
        const Exchange e = exchange(server.port(), kChunkedHead + "\r\n" + body + kSmuggled);
        ASSERT_EQ(e.statusLines.size(), 1u) << body << ":\n" << e.bytes;
        EXPECT_EQ(firstBody(e)["code"], "ParamsError") << body;
        EXPECT_TRUE(e.closed) << body;
    }
}

TEST_F(RequestFraming, ChunkExtensionsAndTrailerFieldsAreAccepted) {
    for (const std::string& body : {
             "1d;name=value\r\n" + kBody + "\r\n0\r\n\r\n",
             "1D ; name = \"quoted; \\\"value\\\"\" ;flag\r\n" + kBody + "\r\n0;last\r\n\r\n",
             "000001d\r\n" + kBody + "\r\n0\r\n\r\n",
             "1d\r\n" + kBody + "\r\n0\r\nX-Checked: yes\r\nX-Empty:\r\n\r\n",
         }) {
        const Exchange e =
            exchange(server.port(), kChunkedHead + "Connection: close\r\n\r\n" + body);
        EXPECT_EQ(firstBody(e)["code"], "OperationSuccess") << body << ":\n" << e.bytes;
    }
}

} // namespace
} // namespace qx::server::test
