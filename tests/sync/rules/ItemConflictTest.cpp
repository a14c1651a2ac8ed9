// An item changed on this device while the server took another device's change of it: the push
// must not erase the other text. The item takes the server's version and this device's version
// becomes a new item beside it, which the push creates.
#include "SyncRulesFixture.h"

#include "model/QXTimelineChunksModel.h"
#include "model/QXTodoChunksModel.h"
#include "sync/QXTimelineRequestModel.h"
#include "sync/QXTodoRequestModel.h"

#include <set>

namespace {

class ItemConflict : public SyncRulesTest {
protected:
    bool pullTodo() { return run(QXTodoRequestModel::loadLatestTodoAndTodoChunksCompleteBlock); }
    bool pushTodoItems() {
        return run(QXTodoRequestModel::loadSncLocalDispatchTodoChunksCompleteBlock);
    }
    // The server's to-do item c1 of note t1 with this text, as another device writes it.
    void seedItem(const std::string& text, nlohmann::json extra = nlohmann::json::object()) {
        nlohmann::json item = {
            {"note_id", "t1"}, {"chunk_id", "c1"}, {"content", contentWith(text)}, {"sort", 7}};
        item.update(extra);
        seed("todo_chunk", nlohmann::json::array({item}));
    }
    // Changes c1 here while the server is out of reach: pending, its update_at left alone.
    static void editHere(const std::function<void(QXTodoChunksModel&)>& change) {
        auto item = QXTodoChunksModel::searchSingleWithWhere(DBWhere("chunk_id = 'c1'"));
        ASSERT_TRUE(item);
        change(*item);
        item->isUpdate = 1;
        ASSERT_TRUE(item->updateToDB());
    }
    static std::multiset<std::string> localTexts() {
        std::multiset<std::string> texts;
        for (const auto& item : QXTodoChunksModel::searchWithWhere({}))
            texts.insert(item->content_text);
        return texts;
    }
    // The server's content of every local item, as texts.
    std::multiset<std::string> serverTexts() {
        std::multiset<std::string> texts;
        for (const auto& item : QXTodoChunksModel::searchWithWhere({})) {
            const auto content = nlohmann::json::parse(
                serverRecord("todo_chunk", item->chunk_id).value("content", "{}"), nullptr, false);
            texts.insert(content.is_discarded() ? "" : content["content"][0].value("text", ""));
        }
        return texts;
    }
    void SetUp() override {
        SyncRulesTest::SetUp();
        seed("todo_note", {{{"note_id", "t1"}}});
        seedItem("base");
        ASSERT_TRUE(pullTodo());
    }
};

TEST_F(ItemConflict, ThePushKeepsTheOtherDevicesTextAndCreatesOursBesideIt) {
    editHere([](QXTodoChunksModel& item) { item.setContent(contentWith("mine")); });
    seedItem("theirs");

    ASSERT_TRUE(pushTodoItems());
    auto rows = QXTodoChunksModel::searchWithWhere({});
    ASSERT_EQ(rows.size(), 2u);
    if (rows[0]->chunk_id != "c1") std::swap(rows[0], rows[1]);
    EXPECT_EQ(rows[0]->chunk_id, "c1");
    EXPECT_EQ(rows[0]->content_text, "theirs");
    EXPECT_EQ(rows[1]->content_text, "mine");
    EXPECT_EQ(rows[1]->sort, rows[0]->sort) << "right beside the original";
    for (const auto& row : rows)
        EXPECT_EQ(row->isLocal + row->isUpdate, 0) << row->content_text;
    EXPECT_EQ(serverTexts(), (std::multiset<std::string>{"theirs", "mine"}));
}

TEST_F(ItemConflict, AChangedReminderIsKeptToo) {
    editHere([](QXTodoChunksModel& item) { item.notify_hour = 9; });
    seedItem("base", {{"notify_hour", 18}});

    ASSERT_TRUE(pushTodoItems());
    std::multiset<std::int64_t> hours;
    for (const auto& row : QXTodoChunksModel::searchWithWhere({}))
        hours.insert(row->notify_hour);
    EXPECT_EQ(hours, (std::multiset<std::int64_t>{9, 18}));
}

// No copy where nothing would be lost: the same text on both sides, or no change on the server
// since the edit (the pull returns the version the edit started from).
TEST_F(ItemConflict, NoCopyWhereNothingWouldBeLost) {
    editHere([](QXTodoChunksModel& item) { item.setContent(contentWith("same")); });
    seedItem("same");
    ASSERT_TRUE(pushTodoItems());
    EXPECT_EQ(localTexts(), (std::multiset<std::string>{"same"}));

    editHere([](QXTodoChunksModel& item) { item.setContent(contentWith("again")); });
    ASSERT_TRUE(pushTodoItems());
    EXPECT_EQ(localTexts(), (std::multiset<std::string>{"again"}));
    EXPECT_EQ(serverTexts(), (std::multiset<std::string>{"again"}));
}

// An update that fails leaves the row at the server's version: a later server change is still
// told from it (the row once took the local clock, newer than any server stamp).
TEST_F(ItemConflict, AFailedUpdateKeepsTheVersionItStartedFrom) {
    auto item = QXTodoChunksModel::searchSingleWithWhere(DBWhere("chunk_id = 'c1'"));
    ASSERT_TRUE(item);
    const std::int64_t base = item->update_at;
    item->setContent(contentWith("mine"));
    qx::server::PathFault refusal;
    refusal.code = "ServerError";
    server().setFault("/upgrade/todo_chunk", refusal);
    bool done = false;
    QXTodoRequestModel::loadTodoChunkUpdateChunkModel(item, [&](bool, auto) { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    settle();
    auto stored = QXTodoChunksModel::searchSingleWithWhere(DBWhere("chunk_id = 'c1'"));
    EXPECT_EQ(stored->isUpdate, 1);
    EXPECT_EQ(stored->update_at, base);
}

TEST_F(ItemConflict, TimelineItemsKeepBothTexts) {
    seed("timeline_note", {{{"note_id", "l1"}}});
    seed("timeline_chunk",
         {{{"note_id", "l1"}, {"chunk_id", "d1"}, {"content", contentWith("base")}}});
    ASSERT_TRUE(run(QXTimelineRequestModel::loadLatestTimelineAndTimelineChunksCompleteBlock));
    auto item = QXTimelineChunksModel::searchSingleWithWhere({});
    ASSERT_TRUE(item);
    item->setContent(contentWith("mine"));
    item->isUpdate = 1;
    ASSERT_TRUE(item->updateToDB());
    seed("timeline_chunk",
         {{{"note_id", "l1"}, {"chunk_id", "d1"}, {"content", contentWith("theirs")}}});

    ASSERT_TRUE(run(QXTimelineRequestModel::loadSncLocalDispatchTimelineChunksCompleteBlock));
    std::multiset<std::string> texts;
    for (const auto& row : QXTimelineChunksModel::searchWithWhere({})) {
        texts.insert(row->content_text);
        EXPECT_EQ(row->isLocal + row->isUpdate, 0);
    }
    EXPECT_EQ(texts, (std::multiset<std::string>{"theirs", "mine"}));
}

} // namespace
