// Two devices of one account change the same note while apart. The server keeps the last
// write; the device whose edit lost keeps it as a backup record of the note, from which the
// history sheet restores it. And a note deleted while apart takes its items with it.
#include "E2EFixture.h"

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
