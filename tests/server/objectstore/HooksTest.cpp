// The test hooks: the request recorder and the injected faults (status, cut body, closed
// connection, stall, wrong CRC).
#include "StoreTestSupport.h"

#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

namespace qx::server::test {

class HooksTest : public StoreTest {};

// Sends a key with a space to show that the recorder keeps the target as it went over the wire,
// with %20, and numbers requests in sequence. The header sent in lower case is found by an
// upper-case name.
TEST_F(HooksTest, RecorderKeepsEachRequestWhole) {
    SignedCall c;
    c.method = "PUT";
    c.key = "rec ord";
    c.encodedKey = "rec%20ord";
    c.query = "acl";
    c.subresource = "acl";
    c.headers = {{"x-cs-object-acl", "private"}};
    ASSERT_EQ(put("rec ord", "payload").status, 200);
    ASSERT_EQ(send(c).status, 200);
    auto all = store_->recordedRequests();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].sequence + 1, all[1].sequence);
    EXPECT_EQ(all[0].method, "PUT");
    EXPECT_EQ(all[0].body, "payload");
    EXPECT_EQ(all[0].status, 200);
    EXPECT_EQ(all[1].target, "/bkt/rec%20ord?acl");
    EXPECT_EQ(all[1].query, "acl");
    EXPECT_EQ(all[1].header("X-CS-OBJECT-ACL"), "private");
    EXPECT_TRUE(all[1].header("authorization")->rfind("CS ", 0) == 0);
    store_->clearRecordedRequests();
    EXPECT_EQ(store_->requestCount(), 0u);
}

// Faults with the same method are used up in the order they were injected. The first takes two
// GETs, the second, with its count left at the default, takes the third, and the fourth GET
// reaches the stored object again.
TEST_F(HooksTest, StatusFaultsHitTheGivenNumberOfMatchingRequests) {
    ASSERT_EQ(put("k", "v").status, 200);
    StoreFault fault;
    fault.method = "GET";
    fault.count = 2;
    fault.status = 503;
    fault.errorCode = "ServiceUnavailable";
    store_->injectFault(fault);
    StoreFault custom;
    custom.method = "GET";
    custom.status = 203;
    custom.body = "not xml at all";
    custom.contentType = "text/plain";
    store_->injectFault(custom);

    // The PUT comes between injection and the GETs, so it also shows that a request that does not
    // match leaves the fault's count alone.
    EXPECT_EQ(put("other", "x").status, 200) << "a PUT does not match";
    EXPECT_EQ(get("k").errorCode(), "ServiceUnavailable");
    EXPECT_EQ(get("k").status, 503);
    auto third = get("k");
    EXPECT_EQ(third.status, 203);
    EXPECT_EQ(third.body, "not xml at all");
    EXPECT_EQ(get("k").body, "v");
}

// With skip 1, PUT a uses up the skip, PUT b takes the fault and PUT c is normal again. The failed
// PUT must leave no object, so only a and c are listed.
TEST_F(HooksTest, SkipLetsTheFirstMatchingRequestsPass) {
    StoreFault fault;
    fault.method = "PUT";
    fault.skip = 1;
    fault.status = 500;
    store_->injectFault(fault);
    EXPECT_EQ(get("a").status, 404) << "a GET neither matches nor counts";
    EXPECT_EQ(put("a", "1").status, 200);
    EXPECT_EQ(put("b", "2").status, 500);
    EXPECT_EQ(put("c", "3").status, 200);
    EXPECT_EQ(store_->objectKeys("bkt"), (std::vector<std::string>{"a", "c"}));
}

// The client sees a Content-Length of 1000 but gets 100 bytes, which curl reports as a partial
// file. The fault is then spent, and the next GET brings all 1000 bytes.
TEST_F(HooksTest, CutBodyAnnouncesAllAndSendsPart) {
    ASSERT_EQ(put("k", std::string(1000, 'z')).status, 200);
    StoreFault fault;
    fault.kind = StoreFault::Kind::CutBody;
    fault.cutAfter = 100;
    store_->injectFault(fault);
    auto reply = get("k");
    EXPECT_EQ(reply.curlCode, CURLE_PARTIAL_FILE);
    EXPECT_EQ(reply.header("content-length"), "1000");
    EXPECT_EQ(reply.body.size(), 100u);
    EXPECT_EQ(get("k").body.size(), 1000u);
}

TEST_F(HooksTest, ClosedConnectionsUntilCleared) {
    StoreFault fault;
    fault.kind = StoreFault::Kind::CloseConnection;
    // A count of -1 never runs out, and with no method set the fault hits GET and PUT alike until
    // clearFaults().
    fault.count = -1;
    store_->injectFault(fault);
    EXPECT_EQ(get("k").curlCode, CURLE_GOT_NOTHING);
    EXPECT_EQ(get("k").curlCode, CURLE_GOT_NOTHING);
    EXPECT_EQ(put("k", "v").curlCode, CURLE_GOT_NOTHING);
    EXPECT_FALSE(store_->objectInfo("bkt", "k")) << "a closed request does nothing";
    store_->clearFaults();
    EXPECT_EQ(get("k").errorCode(), "NoSuchKey");
    auto recorded = store_->recordedRequests();
    ASSERT_EQ(recorded.size(), 4u);
    // Closed requests are recorded too, with status 0 because no answer was sent. The four entries
    // are two GETs, the PUT and the GET after clearing.
    EXPECT_EQ(recorded[0].status, 0);
}

TEST_F(HooksTest, StallHoldsARequestUntilReleased) {
    ASSERT_EQ(put("k", "v").status, 200);
    std::promise<std::string> stalled;
    // Set before the fault is injected, so the stall cannot happen unnoticed. A promise takes a
    // value only once, so this observer suits a single stall.
    store_->setStallObserver([&](const StoreRequest& r) { stalled.set_value(r.target); });
    StoreFault fault;
    fault.kind = StoreFault::Kind::Stall;
    store_->injectFault(fault);
    // The GET blocks until the stall is released, so it needs a thread of its own; calling it here
    // would never reach releaseStalls().
    auto reply = std::async(std::launch::async, [&] { return get("k"); });
    // Waiting for the observer proves that the request has arrived and is held. Only then does a
    // request count of 1, the earlier PUT, show that it is still unanswered.
    EXPECT_EQ(stalled.get_future().get(), "/bkt/k");
    EXPECT_EQ(store_->requestCount(), 1u) << "the stalled request is not answered yet";
    store_->releaseStalls();
    EXPECT_EQ(reply.get().body, "v");
}

// Unlike a cut body, a stalled one is completed after the release: the client ends with CURLE_OK
// and all 200000 bytes, though sending paused after the first 1000.
TEST_F(HooksTest, StallBodySendsTheFirstBytesThenHolds) {
    std::string body(200000, 'b');
    ASSERT_EQ(put("k", body).status, 200);
    std::promise<void> stalled;
    store_->setStallObserver([&](const StoreRequest&) { stalled.set_value(); });
    StoreFault fault;
    fault.kind = StoreFault::Kind::StallBody;
    fault.cutAfter = 1000;
    store_->injectFault(fault);
    auto reply = std::async(std::launch::async, [&] { return get("k"); });
    // The release has to wait for this signal, so that it meets a body that is already being held.
    stalled.get_future().get();
    store_->releaseStalls();
    auto got = reply.get();
    EXPECT_EQ(got.curlCode, CURLE_OK);
    EXPECT_TRUE(got.body == body);
}

// No object is stored under this key, so the status, body and header can only come from the fault.
TEST_F(HooksTest, StatusFaultCanCarryChosenHeaders) {
    StoreFault fault;
    fault.status = 200;
    fault.body = "processed image";
    fault.contentType = "image/png";
    fault.headers = {{"x-cs-hash-crc64ecma", "12345"}};
    store_->injectFault(fault);
    SignedCall c;
    c.key = c.encodedKey = "k";
    c.query = c.subresource = "x-cs-process=image%2Fresize";
    auto reply = send(c);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "processed image");
    EXPECT_EQ(reply.header("x-cs-hash-crc64ecma"), "12345");
}

TEST_F(HooksTest, WrongCrcAndClockOffset) {
    auto stored = put("k", "v");
    // The fault changes the checksum header of one answer and leaves the body intact. The
    // following GET has the checksum of the PUT again, so the stored value was not touched.
    StoreFault fault;
    fault.kind = StoreFault::Kind::WrongCrc;
    store_->injectFault(fault);
    auto wrong = get("k");
    EXPECT_EQ(wrong.body, "v");
    EXPECT_FALSE(wrong.header("x-cs-hash-crc64ecma").empty());
    EXPECT_NE(wrong.header("x-cs-hash-crc64ecma"), stored.header("x-cs-hash-crc64ecma"));
    EXPECT_EQ(get("k").header("x-cs-hash-crc64ecma"), stored.header("x-cs-hash-crc64ecma"));

    auto fixed = std::chrono::system_clock::from_time_t(1'577'836'800); // 2020-01-01
    store_->setClock([fixed] { return fixed; });
    // The offset is added to the clock set above: midnight plus 90 s gives the 00:01:30 in the
    // Date header.
    store_->setClockOffset(std::chrono::seconds(90));
    HttpCall anonymous;
    anonymous.url = store_->pathStyleEndpoint() + "/bkt/k";
    EXPECT_EQ(perform(anonymous).header("date"), "Wed, 01 Jan 2020 00:01:30 GMT");
}

} // namespace qx::server::test

namespace qx::server::test {

TEST_F(HooksTest, AuthorizationServerIssuesWorkingTemporaryCredentials) {
    auto fixed = std::chrono::system_clock::from_time_t(1'577'836'800); // 2020-01-01
    // Captured by reference, so raising `fixed` further down moves the store's clock as well.
    store_->setClock([&] { return fixed; });
    store_->setIssuedTokenLifetime(std::chrono::seconds(600));
    HttpCall fetch;
    fetch.url = store_->authorizationServerUrl();
    auto reply = perform(fetch);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.header("content-type"), "application/json");
    EXPECT_NE(reply.body.find("\"StatusCode\":200"), std::string::npos);
    // Issued at midnight with a lifetime of 600 s, the credentials expire at 00:10:00.
    EXPECT_NE(reply.body.find("\"Expiration\":\"2020-01-01T00:10:00Z\""), std::string::npos);
    auto member = [&](const std::string& name) {
        // The 4 covers the two quotes around the name, the colon and the value's opening quote.
        // For AccessKeyId the value thus starts 15 characters after the match.
        auto b = reply.body.find("\"" + name + "\":\"") + name.size() + 4;
        return reply.body.substr(b, reply.body.find('"', b) - b);
    };
    SignedCall c;
    c.key = c.encodedKey = "k";
    c.date = fixed;
    c.accessKeyId = member("AccessKeyId");
    c.secret = member("AccessKeySecret");
    c.headers = {{"x-cs-security-token", member("SecurityToken")}};
    // The store can only say that the key is missing after it has accepted the credentials, so
    // this error is the success case.
    EXPECT_EQ(send(c).errorCode(), "NoSuchKey") << "accepted";
    // One second past the lifetime of 600 s. The request date moves along with the store's clock,
    // which leaves the token's age as the reason for the refusal.
    fixed += std::chrono::seconds(601);
    c.date = fixed;
    EXPECT_EQ(send(c).errorCode(), "SecurityTokenExpired");
    EXPECT_NE(perform(fetch).body, reply.body) << "every fetch issues new credentials";
}

} // namespace qx::server::test

namespace qx::server::test {

// A 204 answer ends at its headers: bytes after them would be taken as the next reply on a
// kept-alive connection. Read raw from the socket, since HTTP clients drop such bytes silently.
TEST_F(HooksTest, ANoContentAnswerCarriesNoBody) {
    StoreFault fault;
    fault.status = 204;
    fault.errorCode = "Test";
    store_->injectFault(fault);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(store_->port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string request =
        "GET /bkt/k HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    std::string reply;
    char buffer[4096];
    // Reads until the server closes, which the request's "Connection: close" asks for; on a
    // connection kept alive the loop would wait for more. Stopping at the first read could miss a
    // body sent separately.
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
        reply.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    ASSERT_EQ(reply.rfind("HTTP/1.1 204", 0), 0u) << reply;
    const auto end = reply.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    // The 4 skips the blank line that ends the headers, so whatever is left would be a body.
    EXPECT_EQ(reply.substr(end + 4), "") << "a body followed the 204";
}

} // namespace qx::server::test
