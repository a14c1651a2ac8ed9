// Two clients of one account (two HOME folders, two devices) edit offline, then sync in turn;
// both end with the server's copy and nothing a user typed is lost.
#include "E2EFixture.h"

#include <algorithm>

namespace qx::test {
namespace {

std::string content(const std::string& text) {
    return "{\"text\":\"" + text + "\"}";
}
std::string note(const std::string& title, const std::string& text) {
    return title + "\x1f" + content(text);
}

// The values of a kind, sorted (ids differ between runs; what they hold does not).
std::vector<std::string> values(const Snapshot& snapshot, const std::string& kind) {
    std::vector<std::string> out;
    if (auto it = snapshot.find(kind); it != snapshot.end())
        for (const auto& [id, value] : it->second)
            out.push_back(value);
    std::sort(out.begin(), out.end());
    return out;
}

// The id of the record of a kind whose value starts with `prefix`.
std::string idOf(const Snapshot& snapshot, const std::string& kind, const std::string& prefix) {
    for (const auto& [id, value] : snapshot.at(kind))
        if (value.rfind(prefix, 0) == 0) return id;
    return {};
}

using TwoClients = E2ETest;

TEST_F(TwoClients, OfflineEditsOfBothConvergeOnTheServersCopy) {
    startServer();
    const auto a0 = signInClient("A", {"common X x-initial", "common Y y-initial",
                                       "common Z z-initial", "common D d-initial"});
    ASSERT_EQ(a0.status, 0);
    ASSERT_EQ(a0.pending(), 0);
    const auto b0 = signInClient("B");
    ASSERT_EQ(b0.status, 0);
    ASSERT_EQ(clientSnapshot("B"), serverSnapshot());
    stopServer();

    // Offline: both add notes of the three kinds with items, a folder with a note moved in,
    // edit the same note X and notes of their own; B edits D, which A will delete.
    const auto aOff = runDriver(
        "A",
        edits({"common A1 a-one", "todo A2 3", "timeline A3 2", "folder FA", "folder FA-sub FA",
               "move A1 FA", "move A2 FA-sub", "edit X x-from-A", "edit Y y-from-A"}),
        true);
    ASSERT_EQ(aOff.status, 0);
    EXPECT_GT(aOff.pending(), 0);
    const auto bOff =
        runDriver("B",
                  edits({"common B1 b-one", "todo B2 2", "timeline B3 2", "folder FB", "move B1 FB",
                         "edit X x-from-B", "edit Z z-from-B", "edit D d-from-B"}),
                  true);
    ASSERT_EQ(bOff.status, 0);
    EXPECT_GT(bOff.pending(), 0);

    // Server back: A syncs (deleting D first), B syncs, A syncs.
    startServer();
    const auto a1 = runDriver("A", edits({"delete D"}, {"--chain", "refresh"}));
    EXPECT_TRUE(a1.printed("edit 1 delete D ok"));
    EXPECT_EQ(a1.status, 0);
    const auto b1 = runDriver("B", {"--chain", "refresh"});
    EXPECT_EQ(b1.pending(), 0);
    const auto a2 = runDriver("A", {"--chain", "refresh"});
    EXPECT_EQ(a2.status, 0);
    EXPECT_EQ(a2.pending(), 0);

    const Snapshot server = serverSnapshot();
    EXPECT_EQ(clientSnapshot("A"), server);
    EXPECT_EQ(clientSnapshot("B"), server);

    // Every create exactly once; both clients' edits of different notes kept; X holds B's
    // version (the last push); D is gone.
    EXPECT_EQ(
        values(server, "common_note"),
        (std::vector<std::string>{note("A1", "a-one"), note("B1", "b-one"), note("X", "x-from-B"),
                                  note("Y", "y-from-A"), note("Z", "z-from-B")}));
    EXPECT_EQ(server.at("todo_note").size(), 2u);
    EXPECT_EQ(server.at("timeline_note").size(), 2u);
    EXPECT_EQ(server.at("todo_chunk").size(), 5u);
    EXPECT_EQ(server.at("timeline_chunk").size(), 4u);
    const std::string a2Id = idOf(server, "todo_note", "A2\x1f");
    const std::string b2Id = idOf(server, "todo_note", "B2\x1f");
    ASSERT_FALSE(a2Id.empty());
    ASSERT_FALSE(b2Id.empty());
    int itemsOfA2 = 0;
    for (const auto& [id, value] : server.at("todo_chunk"))
        itemsOfA2 += value.rfind(a2Id + "\x1f", 0) == 0;
    EXPECT_EQ(itemsOfA2, 3);

    // Folders: FA with its sub-folder FA-sub, FB; the moves point at the server's ids.
    const std::string fa = idOf(server, "folder", std::string("\x1f") + "FA");
    const std::string faSub = idOf(server, "folder", fa + "\x1f" + "FA-sub");
    const std::string fb = idOf(server, "folder", std::string("\x1f") + "FB");
    ASSERT_FALSE(fa.empty());
    ASSERT_FALSE(faSub.empty());
    ASSERT_FALSE(fb.empty());
    EXPECT_EQ(server.at("folder").size(), 3u);
    const std::string a1Id = idOf(server, "common_note", "A1\x1f");
    const std::string b1Id = idOf(server, "common_note", "B1\x1f");
    EXPECT_EQ(server.at("folder_note"),
              (std::map<std::string, std::string>{{a1Id, fa}, {a2Id, faSub}, {b1Id, fb}}));

    // B's edit of the note A deleted waits in B's recycle bin.
    const auto bin = recycled("B");
    auto d = bin.find("D");
    ASSERT_NE(d, bin.end());
    EXPECT_EQ(d->second, content("d-from-B"));
}

} // namespace
} // namespace qx::test
