// The session manager against a server whose body never ends.
#include "TestSupport.h"
#include "http/NetHTTPSessionManager.h"
#include "support/HostileServer.h"

#include "platform/net/URLError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>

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

// The collected bytes grow toward the limit but never past it: a buffer that doubled would
// hold up to twice the limit (and copy it all) before the body is refused.
TEST(HostileServerManager, TheCollectedBodyNeverReservesMoreThanTheLimit) {
    HostileServer server([](HostileServer::Connection& c) {
        if (!c.write(
                "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n"))
            return;
        std::string block(64 * 1024, ' ');
        while (c.write(block)) {
        }
    });
    // Limits no run of doublings lands on exactly.
    for (std::size_t limit : {std::size_t{3} << 20, (std::size_t{1} << 20) + 12345}) {
        SCOPED_TRACE(limit);
        auto manager = NetHTTPSessionManager::manager();
        manager->maximumResponseDataLength = limit;
        // Read on the delegate queue, after each chunk was added.
        struct Seen {
            std::atomic<std::size_t> largest{0}, collected{0};
        };
        auto seen = std::make_shared<Seen>();
        std::weak_ptr<NetHTTPSessionManager> weak = manager;
        manager->dataTaskDidReceiveData = [seen, weak](const auto&, const auto& task, const auto&) {
            auto owner = weak.lock();
            auto d = owner ? owner->delegateForTask(task) : nullptr;
            if (!d) return;
            seen->largest = std::max(seen->largest.load(), d->mutableData.capacity());
            seen->collected = d->mutableData.size();
        };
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
        EXPECT_EQ(failure->code, URLErrorDataLengthExceedsMaximum);
        EXPECT_GT(seen->collected.load(), limit / 2);
        EXPECT_LE(seen->largest.load(), limit);
        manager->invalidateSessionCancelingTasks(true, false);
    }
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
