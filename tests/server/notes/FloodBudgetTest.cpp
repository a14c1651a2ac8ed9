// What floods of large requests may hold, and what they leave to everyone else: a refused body
// is counted until its buffer is freed and its sender then holds nothing; the hub gathers no
// more of a body than came with its head; the last part of the budget is kept for requests that
// need little of it; and share pages waiting for room hold at most a quarter of the workers, so
// a sign-in is served however many views wait.
#include <gtest/gtest.h>

#include "BodyBudget.h"
#include "NotesServer.h"
#include "NotesTestClient.h"
#include "RawConnection.h"

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qx::server::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kMiB = 1024 * kKiB;

// Polls `condition` until it holds or `deadline` passes (generous: CI is two loaded cores).
bool eventually(const std::function<bool()>& condition, std::chrono::seconds deadline = 30s) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::yield();
        std::this_thread::sleep_for(5ms); // a poll interval, not a wait for an outcome
    }
    return true;
}

std::string postHead(const std::string& target, std::size_t length) {
    return "POST " + target +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nConnection: "
           "close\r\nContent-Length: " +
           std::to_string(length) + "\r\n\r\n";
}

// A body for the open route whose text is one long string: read whole before any check.
std::string longBody(std::size_t bytes) {
    const std::string start = R"({"phonenumber":")";
    return start + std::string(bytes - start.size() - 2, '7') + "\"}";
}

TEST(BodyBudgetHeadroom, LargeSharesLeaveTheLastSixteenthToSmallOnes) {
    struct Case {
        const char* what;
        std::size_t heldByLarge; // taken first by a large share
        int smallHeld;           // then by this many small shares of 256 KiB
        std::size_t bytes;       // then taken by a share of
        std::size_t shareTotal;  // this size in all
        bool taken;
    };
    const std::size_t limit = 16 * kMiB; // headroom 1 MiB
    const Case cases[] = {
        {"a large share up to the headroom", 0, 0, 15 * kMiB, 15 * kMiB, true},
        {"a large share into the headroom", 0, 0, 15 * kMiB + 1, 15 * kMiB + 1, false},
        {"a large share beside small ones", 14 * kMiB, 3, 512 * kKiB, 512 * kKiB, false},
        {"a small share in the headroom", 15 * kMiB, 0, 256 * kKiB, 256 * kKiB, true},
        {"a small share at its largest", 15 * kMiB, 2, BodyBudget::kSmallShare,
         BodyBudget::kSmallShare, true},
        {"a share grown past small, its growth into the headroom", 15 * kMiB - 64 * kKiB, 0,
         128 * kKiB, BodyBudget::kSmallShare + 1, false},
        {"a small share past the limit", 15 * kMiB, 3, 300 * kKiB, 300 * kKiB, false},
        {"bytes alone count as their share", 15 * kMiB, 0, 64 * kKiB, 0, true},
    };
    for (const Case& c : cases) {
        BodyBudget budget(limit);
        if (c.heldByLarge) ASSERT_TRUE(budget.take(c.heldByLarge, limit)) << c.what;
        for (int i = 0; i < c.smallHeld; ++i)
            ASSERT_TRUE(budget.take(256 * kKiB)) << c.what;
        const std::size_t before = budget.inFlight();
        EXPECT_EQ(budget.take(c.bytes, c.shareTotal), c.taken) << c.what;
        EXPECT_EQ(budget.inFlight(), before + (c.taken ? c.bytes : 0)) << c.what;
    }
}

TEST(BodyBudgetHeadroom, AShareGrowingPastSmallNeedsRoomBelowTheHeadroom) {
    BodyBudget budget(16 * kMiB);
    BodyBudget::Share large(&budget), small(&budget);
    ASSERT_TRUE(large.resize(15 * kMiB - 100 * kKiB));
    ASSERT_TRUE(small.resize(300 * kKiB)); // into the headroom
    EXPECT_FALSE(small.resize(400 * kKiB));
    EXPECT_EQ(small.held(), 300 * kKiB);
    large.resize(0);
    EXPECT_TRUE(small.resize(400 * kKiB));
}

// What a share gives back stays counted until the memory is handed back to the system: a
// flood that refills the budget as fast as it frees it cannot hold what the allocator kept of
// the freed bodies beside the budget. Before, the bytes left the count as they were freed.
TEST(BodyBudgetHandBack, GivenBytesCountUntilHandedBack) {
    const std::size_t limit = 16 * kMiB; // large shares up to 15 MiB; a quarter is 4 MiB
    struct Case {
        const char* what;
        std::size_t held;      // kept by one share
        std::size_t freed;     // taken by another, then given back
        std::size_t bytes;     // then taken by a large share
        bool handedBackAtGive; // the give itself handed memory back
        bool taken;
        bool handedBackAtTake; // the take handed memory back first
    };
    const Case cases[] = {
        {"a take that fits beside what awaits", 8 * kMiB, 3 * kMiB, 3 * kMiB, false, true, false},
        {"a take that needs what awaits", 10 * kMiB, 3 * kMiB, 4 * kMiB, false, true, true},
        {"a take past the budget however much is handed back", 10 * kMiB, 3 * kMiB, 6 * kMiB, false,
         false, false},
        {"a quarter of the budget freed at once", 10 * kMiB, 4 * kMiB, 4 * kMiB, true, true, false},
        {"what is held drained to a quarter of its peak", 1 * kMiB, 3 * kMiB + 512 * kKiB,
         14 * kMiB, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BodyBudget budget(limit);
        BodyBudget::Share held(&budget), freed(&budget);
        ASSERT_TRUE(held.resize(c.held));
        ASSERT_TRUE(freed.resize(c.freed));
        freed.resize(0);
        EXPECT_EQ(budget.inFlight(), c.held);
        EXPECT_EQ(budget.handBacks(), c.handedBackAtGive ? 1u : 0u);
        EXPECT_EQ(budget.awaitingHandBack(), c.handedBackAtGive ? 0 : c.freed);
        const std::size_t handBacks = budget.handBacks();
        EXPECT_EQ(budget.take(c.bytes, c.bytes), c.taken);
        EXPECT_EQ(budget.handBacks() - handBacks, c.handedBackAtTake ? 1u : 0u);
        EXPECT_LE(budget.highest(), limit);
    }
}

TEST(BodyBudgetHandBack, AWaitingTakeGetsWhatAwaitsHandBack) {
    BodyBudget budget(16 * kMiB);
    BodyBudget::Share held(&budget), freed(&budget);
    ASSERT_TRUE(held.resize(9 * kMiB));
    ASSERT_TRUE(freed.resize(3 * kMiB));
    // 5 MiB fit beside the 9 held only once the 3 given back are handed back.
    std::future<bool> waiting =
        std::async(std::launch::async, [&] { return budget.takeWaiting(5 * kMiB, 30s, 5 * kMiB); });
    freed.resize(0);
    EXPECT_TRUE(waiting.get());
    EXPECT_EQ(budget.handBacks(), 1u);
    EXPECT_EQ(budget.inFlight(), 14 * kMiB);
    EXPECT_EQ(budget.awaitingHandBack(), 0u);
}

class FloodBudget : public ::testing::Test {
protected:
    static NotesServerOptions options() {
        NotesServerOptions o;
        o.maxBodyBytesInFlight = 8 * kMiB; // large shares up to 7.5 MiB
        o.maxWorkers = 8;                  // share pages wait in at most 2 of them
        o.busyWait = 60'000ms;             // longer than any wait here
        return o;
    }

    void SetUp() override {
        ASSERT_TRUE(server.start()) << server.error();
        userId = server.createAccount("13800000001", "secret-1");
        ASSERT_FALSE(userId.empty());
        ASSERT_FALSE(server.createAccount("13800000002", "secret-2").empty());
        ASSERT_EQ(client.signIn("13800000001", "secret-1").code(), "OperationSuccess");
    }

    void TearDown() override { server.releaseHeldReplies(); }

    // Sends `body` on `holder` to a route whose answer is held before its endpoint: the body
    // stays read and counted until the replies are released. True once it is held.
    bool holdBody(RawConnection& holder, const std::string& body) {
        PathFault hold;
        hold.delay = 60s;
        hold.holdBeforeEndpoint = true;
        hold.times = 1;
        server.setFault("/phonenumber_validity_checks", hold);
        return holder.sendAll(postHead("/phonenumber_validity_checks", body.size()) + body) &&
               server.awaitHeldRequests(1, 30s);
    }

    NotesServer server{options()};
    NotesTestClient client{server};
    std::string userId;
};

TEST_F(FloodBudget, ARefusedBodyIsCountedUntilFreedAndItsSenderThenHoldsNothing) {
    // 3 MiB cannot be read within 8 MiB less its headroom: growing from 2 MiB to 4 MiB holds
    // both at once (6 MiB), past the 5.5 MiB left beside the 2 MiB held below.
    const std::string held = longBody(1 * kMiB + 1); // grows to 2 MiB
    RawConnection holder(server.port(), 60);
    ASSERT_TRUE(holdBody(holder, held));
    const std::size_t heldBytes = server.memoryFigures().bodies;
    EXPECT_GE(heldBytes, held.size());

    const std::string refused = longBody(3 * kMiB);
    RawConnection sender(server.port(), 60);
    ASSERT_TRUE(sender.sendAll(postHead("/phonenumber_validity_checks", refused.size())));
    // Half of it arrives and waits: counted while the server holds it.
    ASSERT_TRUE(sender.sendAll(refused.substr(0, refused.size() / 2)));
    EXPECT_TRUE(eventually(
        [&] { return server.memoryFigures().bodies >= heldBytes + refused.size() / 2; }));
    // The rest passes the budget: refused, its buffer freed and its count given back at once.
    sender.sendAll(refused.substr(refused.size() / 2)); // may be cut off by the refusal
    const std::string reply = sender.readAll();
    EXPECT_TRUE(sender.closedByServer());
    if (!reply.empty()) EXPECT_EQ(reply.rfind("HTTP/1.1 503", 0), 0u) << reply.substr(0, 200);
    EXPECT_TRUE(eventually([&] { return server.memoryFigures().bodies == heldBytes; }));
    EXPECT_LE(server.memoryFigures().bodiesHighest, options().maxBodyBytesInFlight);
    // The refused sender's connection is gone: what it sends now reaches nothing.
    EXPECT_FALSE(sender.sendAll(std::string(1 * kMiB, '7')) &&
                 sender.sendAll(std::string(1 * kMiB, '7')));
    EXPECT_EQ(server.memoryFigures().bodies, heldBytes);

    server.releaseHeldReplies();
    EXPECT_NE(holder.readAll().find("HTTP/1.1 200"), std::string::npos);
    EXPECT_TRUE(eventually([&] { return server.memoryFigures().bodies == 0; }));
}

TEST_F(FloodBudget, TheHubGathersNoMoreOfABodyThanCameWithItsHead) {
    // Head and a 200 KiB body in one write: the head is whole within its first piece, the body
    // is then the worker's to read within the bodies' budget, not gathered with the head.
    const std::string body = longBody(200 * kKiB);
    RawConnection sender(server.port(), 60);
    ASSERT_TRUE(sender.sendAll(postHead("/phonenumber_validity_checks", body.size()) + body));
    EXPECT_NE(sender.readAll().find("HTTP/1.1 200"), std::string::npos);
    EXPECT_LE(server.memoryFigures().headsHighest, 17 * kKiB);
}

TEST_F(FloodBudget, ASignInIsServedWhileSharePagesWaitForRoom) {
    // A held body keeps 4 MiB of the budget; the page of a 600 KiB note needs about 4.2 MiB
    // for its making, so its views wait for room.
    const json content = {
        {"version", "101"},
        {"content", json::array({{{"type", 0}, {"text", std::string(600 * kKiB, 'a')}}})}};
    ASSERT_EQ(server.seed(
                  "common_note", userId,
                  json::array({{{"note_id", "big"}, {"title", "t"}, {"content", content.dump()}}})),
              1);
    Reply shared = client.send("POST", "/note/share",
                               json{{"note_id", "big"},
                                    {"note_title", "t"},
                                    {"note_type", "common_note"},
                                    {"share_type", "public"},
                                    {"validity_type", "permanent"}});
    ASSERT_EQ(shared.code(), "OperationSuccess") << shared.body;
    const std::string path =
        shared.body["data"].value("share_link", "").substr(server.baseURL().size());

    const std::string held = longBody(2 * kMiB + 1); // grows to 4 MiB
    RawConnection holder(server.port(), 60);
    ASSERT_TRUE(holdBody(holder, held));

    // As many views as there are workers: two wait for room, the others are told at once that
    // the server is busy (before, each waited in a worker of its own, and the sign-in found
    // none until busyWait had passed).
    std::vector<std::unique_ptr<RawConnection>> views;
    for (int i = 0; i < 8; ++i) {
        views.push_back(std::make_unique<RawConnection>(server.port(), 60));
        ASSERT_TRUE(views.back()->sendAll(
            "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
    }
    ASSERT_TRUE(eventually([&] { return server.memoryFigures().pagesWaiting == 2; }));

    NotesTestClient other(server, "device-b");
    EXPECT_EQ(other.signIn("13800000002", "secret-2").code(), "OperationSuccess");
    EXPECT_EQ(server.memoryFigures().pagesWaiting, 2u);

    // Room again: the waiting views get their pages.
    server.releaseHeldReplies();
    EXPECT_NE(holder.readAll().find("HTTP/1.1 200"), std::string::npos);
    int shown = 0, busy = 0;
    for (auto& view : views) {
        const std::string head = view->readAll(64);
        shown += head.rfind("HTTP/1.1 200", 0) == 0 ? 1 : 0;
        busy += head.rfind("HTTP/1.1 503", 0) == 0 ? 1 : 0;
    }
    // (A view that found no worker until the room came back is shown as well.)
    EXPECT_GE(shown, 2);
    EXPECT_EQ(shown + busy, 8);
    EXPECT_EQ(server.memoryFigures().pagesWaiting, 0u);
}

} // namespace
} // namespace qx::server::test
