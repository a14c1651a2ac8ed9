// The session manager against a server whose body never ends.
#include "TestSupport.h"
#include "http/NetHTTPSessionManager.h"
#include "support/HostileServer.h"

#include "platform/net/URLError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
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

// A download writes to a file, not memory, so the collected-data limit does not bind it; its
// own bound does: a body written or announced past it fails the task with -1103 (announced:
// with its first bytes), and one at the bound is written whole.
TEST(HostileServerManager, ADownloadPastItsBoundFailsAndOneAtTheBoundIsWritten) {
    constexpr std::size_t kLimit = 256 * 1024;
    struct Case {
        const char* name;
        std::string head;      // the response's head; its body follows
        std::size_t bodyBytes; // 0: endless
        bool succeeds;
    };
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
    const Case cases[] = {
        {"endless", ok + "Connection: close\r\n\r\n", 0, false},
        {"announced past the bound",
         ok + "Content-Length: " + std::to_string(kLimit + 1) + "\r\n\r\n", kLimit + 1, false},
        {"announced past the bound, endless", ok + "Content-Length: 100000000000\r\n\r\n", 0,
         false},
        {"at the bound", ok + "Content-Length: " + std::to_string(kLimit) + "\r\n\r\n", kLimit,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HostileServer server([&](HostileServer::Connection& conn) {
            if (!conn.write(c.head)) return;
            std::string block(16 * 1024, ' ');
            for (std::size_t sent = 0; c.bodyBytes == 0 || sent < c.bodyBytes;
                 sent += block.size()) {
                if (c.bodyBytes) block.resize(std::min(block.size(), c.bodyBytes - sent));
                if (!conn.write(block)) return;
            }
        });
        auto manager = NetURLSessionManager::create();
        manager->maximumResponseDataLength = 1024; // not a download's bound
        manager->maximumDownloadLength = kLimit;
        std::atomic<bool> done{false};
        std::optional<Error> failure;
        std::atomic<std::uint64_t> fileBytes{0};
        auto task = manager->downloadTaskWithRequest(
            URLRequest(URL::parse(server.url("/download"))), nullptr,
            [&](const URL& location, auto&) {
                std::error_code ec;
                fileBytes = std::filesystem::file_size(location.decodedPath(), ec);
                return std::optional<URL>();
            },
            [&](auto&, const Value&, const std::optional<Error>& e) {
                failure = e;
                done = true;
            });
        ASSERT_TRUE(task);
        task->resume();
        ASSERT_TRUE(waitFor([&] { return done.load(); }));
        EXPECT_EQ(!failure, c.succeeds);
        if (failure) {
            EXPECT_EQ(failure->code, URLErrorDataLengthExceedsMaximum);
        } else {
            EXPECT_EQ(fileBytes.load(), kLimit);
        }
        // Refused within what the sockets and one delegate's lag take, not the whole body.
        if (c.bodyBytes == 0) EXPECT_LT(server.bytesWritten(), std::uint64_t{32} << 20);
    }
}

// A reply past the bound that arrives whole, in the same pass as its end, still fails: the
// bound is checked where the bytes are written, so the task never finishes with the file and
// the destination never sees it.
TEST(HostileServerManager, AWholeReplyPastTheDownloadBoundIsNeverHandedOver) {
    constexpr std::size_t kLimit = 64;
    const std::string body(4096, 'x');
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
    const struct {
        const char* name;
        std::string reply;
    } cases[] = {
        {"announced", ok + "Content-Length: 4096\r\n\r\n" + body},
        {"unannounced", ok + "Connection: close\r\n\r\n" + body},
        {"chunked", ok + "Transfer-Encoding: chunked\r\n\r\n1000\r\n" + body + "\r\n0\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostileServer server([&](HostileServer::Connection& conn) { conn.write(c.reply); });
        auto manager = NetURLSessionManager::create();
        manager->maximumDownloadLength = kLimit;
        // Each run is one chance for the reply to finish before a late check could refuse it.
        for (int run = 0; run < 10; ++run) {
            std::atomic<bool> done{false}, handedOver{false};
            std::optional<Error> failure;
            auto task = manager->downloadTaskWithRequest(
                URLRequest(URL::parse(server.url("/whole"))), nullptr,
                [&](const URL&, auto&) {
                    handedOver = true;
                    return std::optional<URL>();
                },
                [&](auto&, const Value&, const std::optional<Error>& e) {
                    failure = e;
                    done = true;
                });
            ASSERT_TRUE(task);
            task->resume();
            ASSERT_TRUE(waitFor([&] { return done.load(); }));
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->code, URLErrorDataLengthExceedsMaximum);
            EXPECT_FALSE(handedOver.load());
        }
    }
}

} // namespace
