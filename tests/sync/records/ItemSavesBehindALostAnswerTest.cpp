#include "CreateAnswersSupport.h"

// Saves of an item made while an earlier save is on its way wait for it (one request of an item
// at a time). When that one's answer is lost after the server took it, the saves waiting behind
// it fail unsent and the row stays pending with the last text; the refresh's pull then finds
// the first save's text on the server, newer than the version the row started from. It is this
// device's own write, however many saves waited behind it: the refresh ends with the last text
// as one item, here and on the server (sixteen saves or more once brought the first text back
// as a second item).
namespace {

using ItemSavesBehindALostAnswer = CreateAnswers;

TEST_F(ItemSavesBehindALostAnswer, EndAsOneItemHoldingTheLastText) {
    for (const ItemDriver& kind : itemDrivers()) {
        for (const int behind : {15, 16, 20}) {
            SCOPED_TRACE(std::string(kind.itemType) + ", " + std::to_string(behind) + " behind");
            server().clearFaults();
            const std::string noteId = makeNote(kind);
            auto created = std::make_shared<std::atomic<bool>>(false);
            kind.create(noteId, "第一版", [created](bool) { *created = true; });
            ASSERT_TRUE(waitUntil([&] { return created->load(); }));
            ASSERT_TRUE(quiet());
            ASSERT_EQ(kind.rows(noteId).size(), 1u);
            const std::string chunkId = std::get<0>(kind.rows(noteId)[0]); // the server's id

            auto answered = std::make_shared<std::atomic<int>>(0);
            auto save = [&](const std::string& text) {
                kind.save(
                    noteId, chunkId,
                    [text](QXTodoChunksModel* todo, QXTimelineChunksModel* timeline) {
                        if (todo) todo->setContent(content(text));
                        if (timeline) timeline->setContent(content(text));
                    },
                    [answered](bool) { ++*answered; });
            };
            holdNext(kind.itemPath, true);
            save("保存 0");
            ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 1; }));
            for (int i = 1; i <= behind; ++i)
                save("保存 " + std::to_string(i));
            server().releaseHeldReplies();
            ASSERT_TRUE(waitUntil([&] { return answered->load() == behind + 1; }));
            ASSERT_TRUE(quiet());
            server().clearFaults();

            EXPECT_TRUE(run(kind.push));
            EXPECT_TRUE(run(kind.pullAll));
            const std::string last = content("保存 " + std::to_string(behind));
            const auto rows = kind.rows(noteId);
            ASSERT_EQ(rows.size(), 1u);
            const auto& [id, text, doneFlag, local, changed, deleteAt] = rows[0];
            EXPECT_EQ(text, last);
            EXPECT_FALSE(local || changed || deleteAt != 0) << "left pending";
            const auto live = liveOnServer(kind.itemType, noteId);
            ASSERT_EQ(live.size(), 1u);
            EXPECT_EQ(live[0].value("content", std::string()), last);
        }
    }
}

} // namespace
