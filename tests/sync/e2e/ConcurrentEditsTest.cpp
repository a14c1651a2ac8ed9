// Two devices of one account change the same note while apart. The server keeps the last
// write; the device whose edit lost keeps it as a backup record of the note, from which the
// history sheet restores it. And a note deleted while apart takes its items with it.
#include "E2EFixture.h"

#include <set>

namespace qx::test {
namespace {

std::string content(const std::string& text) {
    return "{\"text\":\"" + text + "\"}";
}

using ConcurrentEdits = E2ETest;

TEST_F(ConcurrentEdits, TheLosingEditStaysRecoverableOnItsDevice) {
    startServer();
    ASSERT_EQ(signInClient("A", {"common X x-initial"}).status, 0);
    ASSERT_EQ(signInClient("K").status, 0);
    stopServer();

    ASSERT_EQ(runDriver("A", edits({"edit X x-from-A"}), true).status, 0);
    ASSERT_EQ(runDriver("K", edits({"edit X x-from-K"}), true).status, 0);

    // Refresh A, then K, then A: K's edit is the last write.
    startServer();
    for (const char* client : {"A", "K", "A"}) {
        const auto refresh = runDriver(client, {"--chain", "refresh"});
        EXPECT_EQ(refresh.status, 0) << client;
        EXPECT_EQ(refresh.pending(), 0) << client;
    }
    const Snapshot server = serverSnapshot();
    EXPECT_EQ(clientSnapshot("A"), server);
    EXPECT_EQ(clientSnapshot("K"), server);
    ASSERT_EQ(server.at("common_note").size(), 1u);
    EXPECT_EQ(server.at("common_note").begin()->second, "X\x1f" + content("x-from-K"));

    // A's own text is one of X's backups on A.
    bool kept = false;
    for (const auto& [title, body] : backups("A"))
        kept = kept || (title == "X" && body == content("x-from-A"));
    EXPECT_TRUE(kept);
}

// The contents of a kind's rows, in any order.
std::multiset<std::string> contents(const std::map<std::string, std::string>& rows) {
    std::multiset<std::string> out;
    for (const auto& [id, value] : rows)
        out.insert(value.substr(value.find('\x1f') + 1));
    return out;
}

// Both devices edit the first item of a to-do note and of a timeline note while apart. The
// later push must not erase the earlier one's text: the item shows the first text to reach the
// server, and the other device's text becomes a new item beside it, on every device.
TEST_F(ConcurrentEdits, BothItemEditsSurviveOnEveryDevice) {
    startServer();
    ASSERT_EQ(signInClient("A", {"todo T 2", "timeline L 2"}).status, 0);
    ASSERT_EQ(signInClient("K").status, 0);
    stopServer();

    const auto a = runDriver("A", edits({"item T t-from-A", "item L l-from-A"}), true);
    ASSERT_EQ(a.status, 0);
    EXPECT_EQ(a.pending(), 2);
    ASSERT_EQ(runDriver("K", edits({"item T t-from-K", "item L l-from-K"}), true).status, 0);

    startServer();
    for (const char* client : {"A", "K", "A"}) {
        const auto refresh = runDriver(client, {"--chain", "refresh"});
        EXPECT_EQ(refresh.status, 0) << client;
        EXPECT_EQ(refresh.pending(), 0) << client;
    }
    const Snapshot server = serverSnapshot();
    EXPECT_EQ(contents(server.at("todo_chunk")),
              (std::multiset<std::string>{content("t-from-A"), content("t-from-K"),
                                          content("T item 2")}));
    EXPECT_EQ(contents(server.at("timeline_chunk")),
              (std::multiset<std::string>{content("l-from-A"), content("l-from-K"),
                                          content("L item 2")}));
    EXPECT_EQ(clientSnapshot("A"), server);
    EXPECT_EQ(clientSnapshot("K"), server);
}

// A to-do note made and deleted while offline takes its items into the recycle bin: the next
// pushes have nothing to send and succeed.
TEST_F(ConcurrentEdits, ANoteDeletedOfflineLeavesNoItemPending) {
    startServer();
    ASSERT_EQ(signInClient("A").status, 0);
    stopServer();
    const auto offline = runDriver("A", edits({"todo T 2", "delete T"}), true);
    ASSERT_EQ(offline.status, 0);
    EXPECT_EQ(offline.pending(), 0);

    startServer();
    for (int i = 0; i < 2; ++i) {
        const auto push = runDriver("A", {"--chain", "push"});
        EXPECT_TRUE(push.printed("step push-all ok")) << i;
        EXPECT_EQ(push.pending(), 0) << i;
    }
    Snapshot server = serverSnapshot();
    EXPECT_TRUE(server["todo_chunk"].empty());
    EXPECT_TRUE(server["todo_note"].empty());
    EXPECT_EQ(recycled("A").count("T"), 1u);
}

} // namespace
} // namespace qx::test
