// What the store refuses or bounds: ranges past the end or in great numbers, keys that no
// listing could carry, a Content-Length that is no number, and bodies over its size limit.
#include "StoreTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qx::server::test {

namespace {

// Sends raw request bytes and reads the answer until the store closes the connection (or a
// read waits longer than two seconds).
std::string rawExchange(int port, const std::string& bytes) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    // Bounds each single read, not the whole exchange, so a store that keeps the connection open
    // cannot hang the test.
    timeval timeout{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        // An empty answer fails the caller's comparison with a status line, so a failed connection
        // is not mistaken for a refusal.
        return {};
    }
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[4096];
    ssize_t n;
    // Ends on 0, when the store has closed, and on -1, when a read timed out or failed. Whatever
    // arrived before that is still returned.
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
        answer.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return answer;
}

} // namespace

class RangeAndLimitTest : public StoreTest {
protected:
    // Sends the range text as it stands, so odd or malformed ranges reach the store too.
    HttpReply ranged(const std::string& key, const std::string& range, bool head = false) {
        SignedCall c;
        c.method = head ? "HEAD" : "GET";
        c.key = key;
        c.encodedKey = encodeKey(key);
        c.headers = {{"Range", range}};
        return send(c);
    }
};

TEST_F(RangeAndLimitTest, RangesAreAnsweredWithinTheObjectOrRefusedWith416) {
    ASSERT_EQ(put("ten", "0123456789").status, 200);
    struct Case {
        std::string range;
        long status;
        std::string contentRange;
        std::string body;
    };
    // Ranges are cut to the ten bytes 0 to 9: "-30" becomes the whole object and "8-200" becomes
    // 8-9, while "10-" starts just past the end and is refused. In "0-3,2-6,7-7" the first two
    // overlap to 0-6, and 7 adjoins that, giving 0-7.
    const Case cases[] = {
        {"bytes=2-5", 206, "bytes 2-5/10", "2345"},
        {"bytes=5-", 206, "bytes 5-9/10", "56789"},
        {"bytes=-3", 206, "bytes 7-9/10", "789"},
        {"bytes=-30", 206, "bytes 0-9/10", "0123456789"},
        {"bytes=8-200", 206, "bytes 8-9/10", "89"},
        {"bytes=0-9", 206, "bytes 0-9/10", "0123456789"},
        {"bytes=100-200", 416, "bytes */10", ""},
        {"bytes=10-", 416, "bytes */10", ""},
        {"bytes=-0", 416, "bytes */10", ""},
        {"bytes=100-200,2-3", 206, "bytes 2-3/10", "23"},       // the one satisfiable range
        {"bytes=0-3,2-6,7-7", 206, "bytes 0-7/10", "01234567"}, // merged
        {"bytes=0-1,5-6", 200, "", "0123456789"},               // several: the whole object
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        auto reply = ranged("ten", c.range);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.header("content-range"), c.contentRange);
        if (c.status == 416) {
            EXPECT_EQ(reply.errorCode(), "InvalidRange");
        } else {
            EXPECT_EQ(reply.body, c.body);
            EXPECT_EQ(reply.header("content-length"), std::to_string(c.body.size()));
            // The object's CRC, whatever part of it is sent.
            EXPECT_EQ(reply.header("x-cs-hash-crc64ecma"), std::to_string(xzCrc64("0123456789")));
        }
    }
    EXPECT_EQ(ranged("ten", "bytes=5-2").status, 416); // refused by the HTTP layer's parser
    auto head = ranged("ten", "bytes=100-200", true);
    EXPECT_EQ(head.status, 416);
    // A HEAD reply carries no body but must announce the length a GET would send: bytes 1 and 2.
    EXPECT_EQ(ranged("ten", "bytes=1-2", true).header("content-length"), "2");
}

TEST_F(RangeAndLimitTest, ThousandsOfOverlappingRangesNeverOutgrowTheObject) {
    const std::string body(1000, 'r');
    ASSERT_EQ(put("r", body).status, 200);
    // As many as a header line holds.
    std::string many = "bytes=0-999";
    // Adds 1500 ranges from 0-0 to 0-9, all inside the first one. Merged they are a single range,
    // so the reply is 206 with 1000 bytes instead of the sum of the parts.
    for (int i = 0; i < 1500; ++i)
        many += ",0-" + std::to_string(i % 10);
    auto reply = ranged("r", many);
    EXPECT_EQ(reply.status, 206);
    EXPECT_EQ(reply.body, body);
    std::string apart = "bytes=0-0";
    // Takes even offsets up to 598, which makes 300 one-byte ranges with a gap of one byte between
    // neighbours. None can merge, so the store sends the whole object.
    for (int i = 2; i < 600; i += 2)
        apart += "," + std::to_string(i) + "-" + std::to_string(i);
    reply = ranged("r", apart);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body.size(), body.size());
}

TEST_F(RangeAndLimitTest, AnEmptyObjectIsSentWholeWhateverTheRange) {
    ASSERT_EQ(put("empty", "").status, 200);
    // No range can lie within zero bytes, yet the answer is 200 with an empty body and not the 416
    // that other unsatisfiable ranges get.
    auto reply = ranged("empty", "bytes=0-");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "");
}

TEST_F(RangeAndLimitTest, KeysWithControlCharactersAreRefusedAndListingsStayReadable) {
    for (const std::string& key : {std::string("tab\there"), std::string("bell\x07"),
                                   std::string("nul\x01x"), std::string("del\x7f")}) {
        SCOPED_TRACE(encodeKey(key));
        auto reply = put(key, "x");
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.errorCode(), "InvalidObjectName");
    }
    EXPECT_TRUE(store_->objectKeys("bkt").empty());
    // Blanks and non-ASCII letters remain allowed; only control characters are refused.
    EXPECT_EQ(put("fine key ü", "x").status, 200);
}

TEST_F(RangeAndLimitTest, AContentLengthThatIsNoNumberIsRefused) {
    // A lenient parser would read a number from the front of these, such as 1 from "1e3" or 5 from
    // "+5", and take the remaining body bytes for another request. The last value does not fit in
    // 64 bits.
    for (const std::string length : {"1e3", "0x10", "+5", " 5x", "99999999999999999999999"}) {
        SCOPED_TRACE(length);
        std::string answer = rawExchange(
            store_->port(), "PUT /bkt/k HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + length +
                                "\r\n\r\n" + std::string(1000, 'b'));
        // Twelve characters hold the protocol version, a blank and the three digits of the status.
        EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 400") << answer.substr(0, 200);
    }
    EXPECT_TRUE(store_->objectKeys("bkt").empty());
}

TEST_F(RangeAndLimitTest, ABodyOverTheSizeLimitIsRefusedAsEntityTooLarge) {
    // The limit is inclusive: a body of exactly 1000 bytes is stored, and the append of 1001 below
    // is refused.
    store_->setMaxObjectSize(1000);
    EXPECT_EQ(put("fits", std::string(1000, 'f')).status, 200);
    auto reply = put("big", std::string(5000, 'b'));
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.errorCode(), "EntityTooLarge");
    const auto recorded = store_->recordedRequests().back();
    EXPECT_EQ(recorded.bodySize, 0u) << "refused before its bytes were read";
    EXPECT_FALSE(store_->objectBody("bkt", "big"));

    // An append may not carry more either.
    SignedCall append;
    append.method = "POST";
    append.key = "app";
    append.encodedKey = "app";
    append.query = "append&position=0";
    append.subresource = "append&position=0";
    append.body = std::string(1001, 'a');
    EXPECT_EQ(send(append).errorCode(), "EntityTooLarge");
    EXPECT_EQ(store_->bodyFileCount(), 1u) << "only the body that fits";
}

} // namespace qx::server::test
