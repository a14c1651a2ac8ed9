// Another device changes the timeline item the editor has open. Whichever way the other text
// arrives (an update of the editor refused as stale, with or without typing while the refusal
// is on its way, or a refresh pulling it while the user types), the next saves keep both texts,
// here and on the server: the item holds the other device's text, what was typed here stands
// beside it as a conflict copy, and the editor shows the item as stored.
#include "TimelineScreenFixture.h"

#include "screens/notes/QXTimelineItemModel.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <set>

namespace qx::test {
namespace {

enum class Arrival { Refusal, RefusalWhileTyping, PullWhileTyping };

struct Case {
    const char* name;
    Arrival arrival;
    // The texts of the copies beside the item after the saves.
    std::multiset<std::string> copies;
};

class TimelineEditorConflictTest : public TimelineScreenTest,
                                   public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override {
        TimelineScreenTest::SetUp();
        note = makeNote("两端");
        item = makeItem(note, "base");
        open();
        ASSERT_EQ(screen->openItemId(), item);
    }
    std::string userId() const { return server->userIdForUsername(username); }
    // Another device writes the whole item, as its update would.
    void otherDeviceWrites(const std::string& text) {
        nlohmann::json record = server->record("timeline_chunk", userId(), item);
        ASSERT_FALSE(record.is_null());
        record["content"] = QXTimelineItemAdder::body(text);
        ASSERT_EQ(server->seed("timeline_chunk", userId(), nlohmann::json::array({record})), 1);
    }
    void typeAndSave(const QString& text) {
        type(text);
        advance(std::chrono::seconds(6));
    }
    static std::vector<std::shared_ptr<QXTimelineChunksModel>> items() {
        return QXTimelineChunksModel::searchWithWhere({});
    }
    static std::int64_t pendingItems() {
        return QXTimelineChunksModel::rowCountWithWhere(DBWhere("isLocal = 1 or isUpdate = 1"));
    }
    // Every item is stored, sent and answered, and the screen shows what is stored. Otherwise
    // says what is stored and shown.
    ::testing::AssertionResult allSent(std::size_t count) {
        if (pumpUntil([&] {
                return items().size() == count && pendingItems() == 0 &&
                       QXHttpsRequest::requestsInFlight() == 0 && !screen->hasPendingEdit() &&
                       screen->itemModel()->rows().size() == count;
            }))
            return ::testing::AssertionSuccess();
        auto failure = ::testing::AssertionFailure() << "stored:";
        for (const auto& row : items())
            failure << " \"" << row->content_text << "\"" << (row->isLocal ? " (not created)" : "")
                    << (row->isUpdate ? " (not sent)" : "");
        return failure << "; editor: \"" << editorText().toStdString() << "\"";
    }
    std::string serverText(const std::string& chunkId) const {
        QXTimelineChunksModel parsed;
        parsed.setContent(
            server->record("timeline_chunk", userId(), chunkId).value("content", std::string()));
        return parsed.content_text;
    }
    std::multiset<std::string> localCopies() const {
        std::multiset<std::string> texts;
        for (const auto& row : items())
            if (row->chunk_id != item) texts.insert(row->content_text);
        return texts;
    }
    // A copy with this text is stored under the server's id.
    bool created(const std::string& text) const {
        for (const auto& row : items())
            if (row->chunk_id != item && row->content_text == text && !row->isLocal) return true;
        return false;
    }
    std::multiset<std::string> serverCopies() const {
        std::multiset<std::string> texts;
        for (const auto& row : items())
            if (row->chunk_id != item) texts.insert(serverText(row->chunk_id));
        return texts;
    }
    std::multiset<std::string> listedTexts() const {
        std::multiset<std::string> texts;
        for (const auto& row : screen->itemModel()->rows())
            texts.insert(row.content_text);
        return texts;
    }

    std::string note, item;
};

TEST_P(TimelineEditorConflictTest, TheNextSaveKeepsTheOtherDevicesTextAndTheTypedOne) {
    const Case& c = GetParam();
    otherDeviceWrites("theirs");
    switch (c.arrival) {
    case Arrival::Refusal:
        // The update of "basemine" is refused: its base is older than the other write.
        typeAndSave(QStringLiteral("mine"));
        break;
    case Arrival::RefusalWhileTyping: {
        server::PathFault hold;
        hold.delay = std::chrono::minutes(1); // until released
        hold.times = 1;
        server->setFault("/timeline_chunk", hold);
        typeAndSave(QStringLiteral("mine"));
        ASSERT_TRUE(pumpUntil([&] { return server->heldReplies() == 1; }));
        type(QStringLiteral("X")); // while the refusal is on its way
        server->releaseHeldReplies();
        // The refused text is a copy on the server; then the typing's autosave comes.
        ASSERT_TRUE(pumpUntil([&] { return created("basemine"); }));
        advance(std::chrono::seconds(6));
        break;
    }
    case Arrival::PullWhileTyping: {
        type(QStringLiteral("mine"));
        // A refresh pulls the other text while the typing waits for its autosave; its re-query
        // stores the typing.
        bool pulled = false;
        QXTimelineRequestModel::loadLatestTimelineAndTimelineChunksCompleteBlock(
            [&](bool) { pulled = true; });
        ASSERT_TRUE(pumpUntil([&] { return pulled; }));
        ASSERT_EQ(storedItem(item)->content_text, "theirs");
        screen->searchTimelineData();
        break;
    }
    }
    std::multiset<std::string> listed = c.copies;
    listed.insert("theirs");
    ASSERT_TRUE(allSent(listed.size()));
    // The editor and the list show the items as stored: the other device's text is open.
    EXPECT_EQ(storedItem(item)->content_text, "theirs");
    EXPECT_EQ(screen->openItemId(), item);
    EXPECT_EQ(editorText(), QStringLiteral("theirs"));
    EXPECT_EQ(listedTexts(), listed);

    // The save that wrote the typing over the other text.
    typeAndSave(QStringLiteral("2"));
    ASSERT_TRUE(allSent(listed.size()));
    EXPECT_EQ(storedItem(item)->content_text, "theirs2");
    EXPECT_EQ(serverText(item), "theirs2");
    EXPECT_EQ(localCopies(), c.copies);
    EXPECT_EQ(serverCopies(), c.copies);
    EXPECT_EQ(server->recordCount("timeline_chunk", userId()), int(listed.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Arrivals, TimelineEditorConflictTest,
    ::testing::Values(
        Case{"refusal", Arrival::Refusal, {"basemine"}},
        // The refused text is one copy, the typing that followed it another.
        Case{"refusal_while_typing", Arrival::RefusalWhileTyping, {"basemine", "basemineX"}},
        Case{"pull_while_typing", Arrival::PullWhileTyping, {"basemine"}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
} // namespace qx::test
