// Replies the client must not take at face value: bodies larger than memory may hold, reply
// documents that cannot be read whole, ranges that cover the whole object, and uploads from
// files that have nothing to send.
#include "StoreFixture.h"

#include "objectstore/CSBucketRecords.h"
#include "objectstore/CSClientConfiguration.h"
#include "objectstore/CSHttpResponseParser.h"
#include "support/HostileServer.h"

#include <algorithm>
#include <fstream>
#include <new>

using namespace cstest;
using qx::server::StoreFault;
using qx::test::HostileServer;

namespace {

// The fields argument must be whole header lines, each with its own CRLF, since just the CRLF of
// the blank line is added after it. With empty fields the head carries no length, so the client
// can find the end of the body only when the connection closes.
std::string replyHead(const std::string& status, const std::string& fields) {
    return "HTTP/1.1 " + status + "\r\nConnection: close\r\n" + fields + "\r\n";
}

class ReplyBoundsTests : public StoreFixture {
protected:
    // No retries, so the error a test sees comes from the first attempt and the server handles one
    // request for each call. The CRC check is switched on here for the range test below. The bound
    // is in bytes.
    std::shared_ptr<CSClientConfiguration> configuration(std::uint64_t memoryBound) {
        auto c = std::make_shared<CSClientConfiguration>();
        c->maxRetryCount = 0;
        c->crc64Verifiable = true;
        c->maxMemoryBodyBytes = memoryBound;
        return c;
    }
    // A client whose bucket host ("bk-test.localhost") reaches the hostile server.
    std::shared_ptr<CSClient> hostileClient(const HostileServer& server,
                                            std::uint64_t memoryBound = 1 << 20) {
        return makeClient(configuration(memoryBound), nullptr,
                          "http://localhost:" + std::to_string(server.port()));
    }
    // A task without an error gives -1, so a comparison with an expected code fails in the test
    // instead of dereferencing a null error.
    std::int64_t errorCode(const CSTaskPtr& task) {
        return task->error() ? task->error()->code : -1;
    }
};

// Tries one 3000-byte object on both sides of the bound: refused at 1000, accepted at 3000, and
// accepted at 1000 when the body goes to a file.
TEST_F(ReplyBoundsTests, AGetIntoMemoryEndsWithAnErrorBeyondItsBoundAndAFileGetDoesNot) {
    const std::string body(3000, 'm');
    store->putObject(kBucket, "big", body);
    auto client = makeClient(configuration(1000));
    auto memory = run(client->getObject(getRequest("big")));
    ASSERT_TRUE(memory->error());
    EXPECT_EQ(memory->error()->domain, CSClientErrorDomain);
    EXPECT_EQ(memory->error()->code, CSClientErrorCodeNetworkError);
    // The message has to name the configured bound, so that a caller can tell this refusal from
    // other failures that share the network error code.
    EXPECT_NE(errorMessageOf(memory).find("1000 bytes"), std::string::npos)
        << errorMessageOf(memory);

    // The same client and its bound of 1000 are used again, so the destination is the one thing
    // that differs from the refused get.
    auto toFile = getRequest("big");
    toFile->downloadToFileURL = qx::URL::fileURL(home.file("big.bin"));
    auto file = run(client->getObject(toFile));
    ASSERT_FALSE(file->error()) << file->error()->description();

    // A head announces the object's length without a body: no bound applies, not even the
    // 16 MiB of reply documents.
    store->putObject(kBucket, "huge", std::string(17u << 20, 'h'));
    // The object is 17,825,792 bytes, above both this client's 1000 and the 16 MiB limit. Checking
    // the announced length against either of them would make this head fail.
    auto head = std::make_shared<CSHeadObjectRequest>();
    head->bucketName = kBucket;
    head->objectKey = "huge";
    auto headed = run(client->headObject(head));
    ASSERT_FALSE(headed->error()) << headed->error()->description();

    // The bound is inclusive: 3000 bytes against a bound of 3000 must pass. The bound belongs to
    // the configuration, hence a second client.
    auto small = run(makeClient(configuration(3000))->getObject(getRequest("big")));
    ASSERT_FALSE(small->error());
    EXPECT_EQ(resultOf<CSGetObjectResult>(small)->downloadedData->size(), body.size());
}

TEST_F(ReplyBoundsTests, AnAnnouncedOrEndlessBodyOverTheBoundEndsTheGet) {
    struct Case {
        const char* name;
        std::string head;
    };
    // The first length can be refused from the head alone, and it does not fit in 32 bits. The
    // second reply announces nothing, so the client must count what arrives.
    const Case cases[] = {
        {"announced", replyHead("200 OK", "Content-Length: 100000000000\r\n")},
        {"endless", replyHead("200 OK", "")}, // the body ends with the connection
    };
    for (const auto& c : cases) {
        // The handler writes until a write fails, so it ends when the client drops the connection.
        // It holds c by reference, which works because the server is destroyed at the end of each
        // pass, before c moves on.
        HostileServer server([&](HostileServer::Connection& connection) {
            if (!connection.write(c.head)) return;
            const std::string block(64 * 1024, 'e');
            while (connection.write(block)) {
            }
        });
        // The bound is 262,144 bytes, exactly four of the server's 64 KiB blocks, so the fifth
        // block is already too much.
        auto task = run(hostileClient(server, 256 * 1024)->getObject(getRequest("endless")));
        ASSERT_TRUE(task->error()) << c.name;
        EXPECT_EQ(errorCode(task), CSClientErrorCodeNetworkError) << c.name;
        // The server may write more than the client accepted, because socket buffers fill up as
        // well. 64 MiB leaves ample room for that and still shows that the transfer was broken off
        // early.
        EXPECT_LT(server.bytesWritten(), 64u << 20) << c.name;
    }
}

// A get into memory fed an endless body: the memory it reserves grows toward the bound but
// never past it (a doubling buffer held up to twice the bound before it refused the body).
TEST(ReplyBoundsGrowth, AnEndlessBodyIntoMemoryNeverReservesMoreThanTheBound) {
    struct Case {
        std::uint64_t bound;
        std::size_t chunk;
    };
    // In the first case 192 chunks of 16,384 fill 3,145,728 bytes exactly and the 193rd is
    // refused. In the second the bound is 1,060,921: 106 chunks make 1,060,000, and the 107th does
    // not fit in the 921 bytes left.
    for (const Case c : {Case{3u << 20, 16 * 1024}, Case{(1u << 20) + 12345, 10000}}) {
        SCOPED_TRACE(c.bound);
        // The parser is driven directly and gets no response head, so no announced length can tell
        // it how much to reserve.
        CSHttpResponseParser parser(7); // get
        parser.maxMemoryBodyBytes = c.bound;
        const qx::Data chunk(c.chunk, 'e');
        std::uint64_t kept = 0;
        std::size_t largest = 0;
        // A returned error ends the loop. Should the parser accept too much, the assertion inside
        // stops the test, which would otherwise run until memory ran out.
        while (!parser.consumeBody(chunk)) {
            kept += chunk.size();
            // Sampled after every accepted chunk, because the peak matters here and not the size
            // held at the end.
            largest = std::max(largest, parser.memoryHeldForBody());
            ASSERT_LE(kept, c.bound);
        }
        EXPECT_GT(kept + chunk.size(), c.bound); // refused at the first chunk past the bound
        EXPECT_LE(largest, c.bound);
    }
}

// One byte every 20 ms is about 50 bytes a second, far below the limit of 2000, and the full
// 100,000 bytes would take over half an hour. Data keeps arriving, so a timeout that waits for
// silence would not fire; the low-speed rule has to end the get after 0.3 seconds.
TEST_F(ReplyBoundsTests, ATricklingReplyEndsTheGetAsTimedOut) {
    HostileServer server([](HostileServer::Connection& connection) {
        if (!connection.write(replyHead("200 OK", "Content-Length: 100000\r\n"))) return;
        while (connection.write("t") && connection.pause(std::chrono::milliseconds(20))) {
        }
    });
    auto c = configuration(1 << 20);
    c->lowSpeedLimit = 2000;
    c->lowSpeedTime = 0.3;
    auto task = run(makeClient(c, nullptr, "http://localhost:" + std::to_string(server.port()))
                        ->getObject(getRequest("trickle")));
    ASSERT_TRUE(task->error());
    EXPECT_EQ(errorCode(task), CSClientErrorCodeNetworkError);
    // The task's own code is the general network error. The cause is kept as text in userInfo,
    // where -1001 is the URL loading system's code for a timeout.
    EXPECT_EQ(task->error()->userInfo.get(CSOriginErrorCodeKey).stringOr(), "-1001");
}

TEST_F(ReplyBoundsTests, AReplyBodyBlockThatThrowsEndsTheGetWithTheError) {
    store->putObject(kBucket, "obj", std::string(1000, 'o'));
    auto request = getRequest("obj");
    // The exception is thrown in the caller's block while the body is being delivered. It has to
    // come back as the task's error and not escape through the client's own threads or callbacks.
    request->onRecieveData = [](const qx::Data&) { throw std::bad_alloc(); };
    auto task = run(makeClient()->getObject(request));
    ASSERT_TRUE(task->error());
    EXPECT_EQ(errorCode(task), CSClientErrorCodeExcpetionCatched);
}

TEST_F(ReplyBoundsTests, AListingThatCannotBeReadWholeIsAnError) {
    // The root element is left open so that each case can continue it. Object "a" is already
    // complete, so a lenient reader could return a plausible but short listing.
    const std::string good = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListBucketResult>"
                             "<Name>bk-test</Name><Contents><Key>a</Key></Contents>";
    struct Case {
        const char* name;
        std::string document;
    };
    // U+0001 is not allowed in XML 1.0, and the second document ends inside its root. In the
    // third, a is 10 characters, b is ten times a and c eight times b, so one reference grows to
    // 800 characters.
    const Case cases[] = {
        {"control character", good + "<Contents><Key>b\x01</Key></Contents>"
                                     "<Contents><Key>c</Key></Contents></ListBucketResult>"},
        {"cut short", good + "<Contents><Key>b</Key>"},
        {"entity bomb",
         "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\">"
         "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
         "<ListBucketResult><Name>&c;</Name></ListBucketResult>"},
    };
    for (const auto& c : cases) {
        HostileServer server([&](HostileServer::Connection& connection) {
            // The length matches the bytes sent, even for the document cut short, so the transfer
            // itself succeeds and the error must come from reading the document.
            connection.write(replyHead("200 OK", "Content-Type: application/xml\r\n"
                                                 "Content-Length: " +
                                                     std::to_string(c.document.size()) + "\r\n") +
                             c.document);
        });
        auto request = std::make_shared<CSGetBucketRequest>();
        request->bucketName = kBucket;
        auto task = run(hostileClient(server)->getBucket(request));
        ASSERT_TRUE(task->error()) << c.name;
        EXPECT_EQ(errorCode(task), CSClientErrorCodeNetworkError) << c.name;
        // The code is the same as for a transport failure; the message shows that the document was
        // the reason.
        EXPECT_NE(errorMessageOf(task).find("reply document"), std::string::npos) << c.name;
    }

    // A readable listing still answers every object.
    for (const char* key : {"k1", "k2", "k3"})
        store->putObject(kBucket, key, "x");
    auto request = std::make_shared<CSGetBucketRequest>();
    request->bucketName = kBucket;
    auto listed = run(makeClient()->getBucket(request));
    ASSERT_FALSE(listed->error());
    EXPECT_EQ(resultOf<CSGetBucketResult>(listed)->contents->size(), 3u);
}

TEST_F(ReplyBoundsTests, TheWholeObjectIsAskedForWithoutARangeAndItsCrcIsChecked) {
    const std::string body = "0123456789";
    store->putObject(kBucket, "ten", body);
    auto client = makeClient(configuration(1 << 20));
    auto whole = getRequest("ten");
    whole->range = CSRange(-1, -1);
    auto task = run(client->getObject(whole));
    ASSERT_FALSE(task->error()) << task->error()->description();
    EXPECT_EQ(qx::stringFromData(*resultOf<CSGetObjectResult>(task)->downloadedData), body);
    // With both ends open the range would format as "bytes=-1--1", which is not a valid Range
    // value, so the header has to be left out.
    EXPECT_FALSE(store->recordedRequests().back().header("Range"));

    struct Case {
        CSRange range;
        bool checked; // the whole object came, so a wrong CRC is caught
    };
    // The object has 10 bytes and range ends are inclusive, so 0-9 covers it and 0-99 runs past
    // its end. 2-5 yields four bytes and (-1, 3) the last three; the CRC of the whole object
    // cannot be compared with such a part.
    const Case cases[] = {{CSRange(-1, -1), true}, {CSRange(0, -1), true}, {CSRange(0, 9), true},
                          {CSRange(0, 99), true},  {CSRange(2, 5), false}, {CSRange(-1, 3), false}};
    for (const auto& c : cases) {
        StoreFault fault;
        fault.kind = StoreFault::Kind::WrongCrc;
        fault.method = "GET";
        store->injectFault(fault);
        auto request = getRequest("ten");
        request->range = c.range;
        auto got = run(client->getObject(request));
        const std::string label = c.range.toHeaderString();
        if (c.checked) {
            ASSERT_TRUE(got->error()) << label;
            EXPECT_EQ(errorCode(got), CSClientErrorCodeInvalidCRC) << label;
        } else {
            EXPECT_FALSE(got->error()) << label;
        }
    }
}

TEST_F(ReplyBoundsTests, AnAppendFromAMissingOrEmptyFileIsRefusedBeforeAnythingIsSent) {
    // Opening and closing the stream creates a file of zero bytes. The other path is deliberately
    // not created.
    std::ofstream(home.file("empty.txt")).close();
    auto client = makeClient();
    // Comparing with an earlier count keeps the check independent of requests made before this
    // point.
    const auto before = store->requestCount();
    for (const std::string& path : {home.file("empty.txt"), home.file("missing.txt")}) {
        auto request = std::make_shared<CSAppendObjectRequest>();
        request->bucketName = kBucket;
        request->objectKey = "appended";
        request->uploadingFileURL = qx::URL::fileURL(path);
        auto task = run(client->appendObject(request));
        EXPECT_TRUE(task->error()) << path;
    }
    EXPECT_EQ(store->requestCount(), before);
    EXPECT_FALSE(store->objectInfo(kBucket, "appended"));
}

} // namespace

namespace {
TEST_F(ReplyBoundsTests, AnUploadOverTheStoresLimitEndsWithItsRefusal) {
    store->setMaxObjectSize(1000);
    // The larger body, 3,145,728 bytes, may still be on its way when the store refuses it. The
    // client must then report the store's answer and not a broken upload.
    for (std::size_t size : {std::size_t(5000), std::size_t(3) << 20}) {
        auto task = run(makeClient()->putObject(putRequest("big", std::string(size, 'b'))));
        ASSERT_TRUE(task->error()) << size;
        EXPECT_EQ(task->error()->domain, CSServerErrorDomain) << size;
        // Server errors carry the HTTP status negated, so a 400 reply becomes -400. The store's
        // own error code is read from userInfo.
        EXPECT_EQ(task->error()->code, -400) << size;
        EXPECT_EQ(task->error()->userInfo.get("Code").stringOr(), "EntityTooLarge") << size;
    }
    EXPECT_FALSE(store->objectInfo(kBucket, "big"));
}
} // namespace
