/*
 * Runs timeline notes and their items through create, update and delete, online and with the item
 * path unreachable, and compares the local rows with the server's records. The requests answer
 * through a block, so each test waits for its completion before it reads a result. Ids and
 * `isLocal` are then read from the very objects handed to the request, which it updates in place.
 */
#include "RecordsFixture.h"

#include "NotesServer.h"
#include "model/QXDate.h"
#include "platform/foundation/Date.h"
#include "sync/QXRecordRequest.h"
#include "sync/QXTimelineRequestModel.h"

namespace {

using NotePtr = QXTimelineRequestModel::NotePtr;
using ItemPtr = QXTimelineRequestModel::ItemPtr;

class TimelineRequests : public RecordsTest {
protected:
    // Returns the object it passed in, which by then carries the `note_id` that items need. The
    // checks are `EXPECT` because `ASSERT` cannot be used in a function that returns a value, so a
    // failed create is recorded and the test goes on.
    NotePtr createdNote(const std::string& title) {
        auto note = std::make_shared<QXTimelineModel>();
        note->title = title;
        Completion<bool, const qx::Value&, NotePtr> calls;
        QXTimelineRequestModel::loadTimelineCreateTimelineModel(note, calls.block());
        EXPECT_TRUE(waitUntil([&] { return calls.done(); }));
        EXPECT_TRUE(calls.get<0>());
        return note;
    }
    Completion<bool, ItemPtr> createItem(ItemPtr item) {
        return runOnce(QXTimelineRequestModel::loadTimelineChunkCreateChunkModel, std::move(item));
    }
};

TEST_F(TimelineRequests, AnItemWithoutAReminderDateTakesNowAndTheSignedInUser) {
    auto note = createdNote("diary");
    const qx::Date now = qx::Date::now();
    auto item = std::make_shared<QXTimelineChunksModel>();
    item->note_id = note->note_id;
    item->setContent("{\"text\":\"entry\"}");
    item->remind_popup = "on";
    // Built before the create, so the user id must come from the signed-in account, as the item
    // was given none.
    qx::Dictionary body = QXTimelineRequestModel::chunkBody(*item, true);
    EXPECT_EQ(body.get("remind_user_ids").stringOr(), userId());
    EXPECT_EQ(body.get("remind_sms").stringOr(), "off");

    auto calls = createItem(item);
    ASSERT_TRUE(calls.get<0>());
    // The create writes the date it chose back into the item, and the server's record must agree
    // with it.
    EXPECT_EQ(item->remind_year, QXDate::year(now));
    EXPECT_EQ(item->remind_month, QXDate::month(now));
    EXPECT_EQ(item->isLocal, 0);
    auto onServer = server().record("timeline_chunk", userId(), item->chunk_id);
    EXPECT_EQ(onServer["remind_year"], item->remind_year);
}

TEST_F(TimelineRequests, OfflineItemsKeepDistinctIdsAndAreCreatedOnceLater) {
    auto note = createdNote("diary");
    // Set only after the note's create has succeeded; from here on the items' requests fail.
    makeUnreachable("/timeline_chunk");
    std::vector<ItemPtr> items;
    for (int i = 0; i < 2; ++i) {
        auto item = std::make_shared<QXTimelineChunksModel>();
        item->note_id = note->note_id;
        item->setContent("{\"text\":\"same second\"}");
        // A failed create answers false but still leaves a row with `isLocal` 1, which the counts
        // below rely on.
        EXPECT_FALSE(createItem(item).get<0>());
        items.push_back(item);
    }
    EXPECT_NE(items[0]->chunk_id, items[1]->chunk_id);
    EXPECT_EQ(QXTimelineChunksModel::rowCountWithWhere(DBWhere("isLocal = 1")), 2);
    server().clearFaults();
    for (auto& item : items) {
        Completion<bool, ItemPtr> calls;
        // The server has never seen these items, so the update has to end in a create.
        QXTimelineRequestModel::loadTimelineChunkUpdateChunkModel(item, calls.block());
        ASSERT_TRUE(waitUntil([&] { return calls.done(); }));
        EXPECT_TRUE(calls.get<0>());
    }
    EXPECT_EQ(QXTimelineChunksModel::rowCountWithWhere(), 2);
    EXPECT_EQ(QXTimelineChunksModel::rowCountWithWhere(DBWhere("isLocal = 1")), 0);
    // Two records for two items: neither was lost, and neither was created twice.
    EXPECT_EQ(server().recordCount("timeline_chunk", userId()), 2);
}

TEST_F(TimelineRequests, AnUnreachableItemDeleteCompletesOnceAndKeepsTheItem) {
    auto note = createdNote("diary");
    auto item = std::make_shared<QXTimelineChunksModel>();
    item->note_id = note->note_id;
    ASSERT_TRUE(createItem(item).get<0>());
    makeUnreachable("/timeline_chunk");
    Completion<bool, const qx::Value&> calls;
    QXTimelineRequestModel::loadDeleteChunkModel(item, calls.block());
    ASSERT_TRUE(waitUntil([&] { return calls.done(); }));
    // Leaves time for a second call of the block, which the count below would show.
    settle();
    EXPECT_EQ(calls.calls, 1);
    EXPECT_FALSE(calls.get<0>());
    // The server did not confirm the delete, so the local row has to stay.
    EXPECT_EQ(QXTimelineChunksModel::rowCountWithWhere(), 1);
    ASSERT_FALSE(toasts().empty());
    EXPECT_EQ(toasts().back(), QXRecordRequest::kUnreachableMessage);
}

// The note's create, then its items' behind it under the server's id.
TEST_F(TimelineRequests, ANoteWithItemsTakesThemToTheServer) {
    auto note = std::make_shared<QXTimelineModel>();
    note->title = "with items";
    std::vector<ItemPtr> items;
    for (int i = 0; i < 2; ++i) {
        // No `note_id` is set here; the request has to fill it in.
        items.push_back(std::make_shared<QXTimelineChunksModel>());
        items.back()->setContent("{\"text\":\"entry\"}");
    }
    Completion<bool, const qx::Value&, NotePtr> calls;
    QXTimelineRequestModel::loadTimelineAndChunksCreateTimelineModel(note, items, calls.block());
    ASSERT_TRUE(waitUntil([&] { return calls.done(); }));
    ASSERT_TRUE(calls.get<0>());
    // The items' creates follow the note's, so the note's completion alone is not enough to read
    // their results.
    ASSERT_TRUE(quiet());
    EXPECT_EQ(note->isLocal, 0);
    for (const auto& item : items) {
        EXPECT_EQ(item->note_id, note->note_id);
        EXPECT_EQ(item->isLocal, 0);
        // Also checked on the server, where an item sent under the note's temporary id would show.
        EXPECT_EQ(server().record("timeline_chunk", userId(), item->chunk_id)["note_id"],
                  note->note_id);
    }
    EXPECT_EQ(server().recordCount("timeline_chunk", userId()), 2);
}

} // namespace
