// The session manager against a server whose body never ends.
#include "TestSupport.h"
#include "http/NetHTTPSessionManager.h"
#include "support/HostileServer.h"

#include "platform/net/URLError.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace qx;
using namespace qx::test;

namespace {

TEST(HostileServerManager, AnEndlessBodyEndsTheTaskAtTheCollectedDataLimit) {
    HostileServer server([](HostileServer::Connection& c) {
        if (!c.write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                     "Transfer-Encoding: chunked\r\n\r\n"))
            return;
        std::string chunk(64 * 1024, ' ');
        std::string framed = "10000\r\n" + chunk + "\r\n";
        while (c.write(framed)) {
        }
    });
    auto manager = NetHTTPSessionManager::manager();
    manager->maximumResponseDataLength = 1 << 20;
    std::atomic<bool> done{false};
    std::optional<Error> failure;
    manager->GET(
        server.url("/endless"), Value(), {}, nullptr, [&](auto&, auto&) { done = true; },
        [&](auto&, const Error& e) {
            failure = e;
            done = true;
        });
    ASSERT_TRUE(waitFor([&] { return done.load(); }));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->domain, kURLErrorDomain);
    EXPECT_EQ(failure->code, URLErrorDataLengthExceedsMaximum);
}

// A body announced longer than the manager collects is refused with its first bytes; one
// announced at exactly the limit is read whole.
TEST(HostileServerManager, AnAnnouncedLengthOverTheLimitIsRefusedAndOneAtTheLimitIsRead) {
    constexpr std::size_t kLimit = 64 * 1024;
    struct Case {
        std::size_t announced;
        bool succeeds;
    };
    for (const Case c : {Case{kLimit + 1, false}, Case{kLimit, true}}) {
        SCOPED_TRACE(c.announced);
        HostileServer server([&](HostileServer::Connection& conn) {
            std::string body = "[" + std::string(c.announced - 2, ' ') + "]";
            conn.write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                       std::to_string(c.announced) + "\r\n\r\n" + body);
        });
        auto manager = NetHTTPSessionManager::manager();
        manager->maximumResponseDataLength = kLimit;
        std::atomic<bool> done{false};
        std::optional<Error> failure;
        manager->GET(
            server.url("/announced"), Value(), {}, nullptr, [&](auto&, auto&) { done = true; },
            [&](auto&, const Error& e) {
                failure = e;
                done = true;
            });
        ASSERT_TRUE(waitFor([&] { return done.load(); }));
        EXPECT_EQ(!failure, c.succeeds);
        if (failure) {
            EXPECT_EQ(failure->code, URLErrorDataLengthExceedsMaximum);
        }
    }
}

} // namespace
