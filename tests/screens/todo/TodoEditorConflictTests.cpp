// Another device changes the item the editor has open. Whichever way the other text arrives (an
// update of the editor refused as stale, with or without typing while the refusal is on its way,
// or a refresh pulling it while the user types), the next saves keep both texts, here and on
// the server: the item holds the other device's text, what was typed here stands beside it as
// a conflict copy, and the editor shows the item as stored.
#include "TodoScreenFixture.h"

#include <nlohmann/json.hpp>

#include <gmock/gmock.h>

#include <set>

using namespace qx::test;
using ::testing::StartsWith;

namespace {

enum class Arrival { Refusal, RefusalWhileTyping, PullWhileTyping };

struct Case {
    const char* name;
    Arrival arrival;
    // The texts of the copies beside the item after the saves.
    std::multiset<std::string> copies;
};

class TodoEditorConflictTest : public TodoScreenTest, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override {
        TodoScreenTest::SetUp();
        note = makeTodoNote("工作");
        item = makeItem(note, "base");
        host();
        ASSERT_EQ(controller->chunkModel()->chunk_id, item->chunk_id);
    }
    // Another device writes the whole item, as its update would.
    void otherDeviceWrites(const std::string& text) {
        nlohmann::json record = serverItem(item->chunk_id);
        ASSERT_FALSE(record.is_null());
        record["content"] = body(text);
        ASSERT_EQ(server->seed("todo_chunk", userId(), nlohmann::json::array({record})), 1);
    }
    // Types and lets the autosave store and send it.
    void typeAndSave(const QString& text) {
        type(text);
        advance(std::chrono::seconds(6));
    }
    // Every item of the note is stored, sent and answered, and the screen shows what is stored.
    // Otherwise says what is stored and shown.
    ::testing::AssertionResult allSent(std::size_t items) {
        if (pumpUntil([&] {
                return itemsOf(note->note_id).size() == items && pendingItems() == 0 &&
                       QXHttpsRequest::requestsInFlight() == 0 && !controller->isLoading() &&
                       controller->lastTextChangeTime() == 0;
            }) &&
            settled())
            return ::testing::AssertionSuccess();
        auto failure = ::testing::AssertionFailure() << "stored:";
        for (const auto& row : itemsOf(note->note_id))
            failure << " \"" << row->content_text << "\"" << (row->isLocal ? " (not created)" : "")
                    << (row->isUpdate ? " (not sent)" : "");
        return failure << "; editor: \"" << controller->textView()->text().toStdString() << "\"";
    }
    std::int64_t pendingItems() const {
        return QXTodoChunksModel::rowCountWithWhere(DBWhere("isLocal = 1 or isUpdate = 1"));
    }
    static std::string textOf(const std::string& content) {
        QXTodoChunksModel parsed;
        parsed.setContent(content);
        return parsed.content_text;
    }
    // The copies' texts here and on the server (every item but the original).
    std::multiset<std::string> localCopies() const {
        std::multiset<std::string> texts;
        for (const auto& row : itemsOf(note->note_id))
            if (row->chunk_id != item->chunk_id) texts.insert(row->content_text);
        return texts;
    }
    // A copy with this text is stored under the server's id.
    bool created(const std::string& text) const {
        for (const auto& row : itemsOf(note->note_id))
            if (row->chunk_id != item->chunk_id && row->content_text == text && !row->isLocal)
                return true;
        return false;
    }
    std::multiset<std::string> serverCopies() const {
        std::multiset<std::string> texts;
        for (const auto& row : itemsOf(note->note_id))
            if (row->chunk_id != item->chunk_id) texts.insert(textOf(serverText(row->chunk_id)));
        return texts;
    }

    NotePtr note;
    ItemPtr item;
};

TEST_P(TodoEditorConflictTest, TheNextSaveKeepsTheOtherDevicesTextAndTheTypedOne) {
    const Case& c = GetParam();
    otherDeviceWrites("theirs");
    switch (c.arrival) {
    case Arrival::Refusal:
        // The update of "basemine" is refused: its base is older than the other write.
        typeAndSave(QStringLiteral("mine"));
        break;
    case Arrival::RefusalWhileTyping: {
        qx::server::PathFault hold;
        hold.delay = std::chrono::minutes(1); // until released
        hold.times = 1;
        server->setFault("/upgrade/todo_chunk", hold);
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
        QXTodoRequestModel::loadLatestTodoAndTodoChunksCompleteBlock([&](bool) { pulled = true; });
        ASSERT_TRUE(pumpUntil([&] { return pulled; }));
        ASSERT_EQ(stored(*item)->content_text, "theirs");
        controller->searchTodoData();
        break;
    }
    }
    ASSERT_TRUE(allSent(1 + c.copies.size()));
    // The editor and the row show the item as stored: the other device's text.
    EXPECT_EQ(stored(*item)->content_text, "theirs");
    EXPECT_EQ(controller->chunkModel()->chunk_id, item->chunk_id);
    EXPECT_EQ(controller->textView()->text(), QStringLiteral("theirs"));
    EXPECT_GE(rowOf("theirs"), 0);
    for (const std::string& copy : c.copies)
        EXPECT_GE(rowOf(copy), 0) << copy;

    // The save that wrote the typing over the other text.
    typeAndSave(QStringLiteral("2"));
    ASSERT_TRUE(allSent(1 + c.copies.size()));
    EXPECT_EQ(stored(*item)->content_text, "theirs2");
    EXPECT_EQ(textOf(serverText(item->chunk_id)), "theirs2");
    EXPECT_EQ(localCopies(), c.copies);
    EXPECT_EQ(serverCopies(), c.copies);
    EXPECT_EQ(server->recordCount("todo_chunk", userId()), int(1 + c.copies.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Arrivals, TodoEditorConflictTest,
    ::testing::Values(
        Case{"refusal", Arrival::Refusal, {"basemine"}},
        // The refused text is one copy, the typing that followed it another.
        Case{"refusal_while_typing", Arrival::RefusalWhileTyping, {"basemine", "basemineX"}},
        Case{"pull_while_typing", Arrival::PullWhileTyping, {"basemine"}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
