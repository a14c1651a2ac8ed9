#include "RecordsFixture.h"

#include "NotesServer.h"
#include "model/QXFolderNoteModel.h"
#include "model/QXNoteDatabase.h"
#include "model/QXRecycleModel.h"
#include "storage/orm/DBHelper.h"
#include "storage/sql/SQLDatabase.h"
#include "sync/QXHttpsRequest.h"
#include "sync/QXTodoRequestModel.h"

namespace {

using NotePtr = QXTodoRequestModel::NotePtr;
using ItemPtr = QXTodoRequestModel::ItemPtr;
using NoteCalls = Completion<bool, const qx::Value&, NotePtr>;
using ItemCalls = Completion<bool, ItemPtr>;

// The same condition serves the note, item, folder link and recycle tables, as each has a note_id
// column. The id is bound as a value, so its characters need no quoting.
DBWhere byNote(const std::string& id) {
    return DBWhere("note_id = ?", {qx::Value(id)});
}

NotePtr newNote(const std::string& title) {
    auto note = std::make_shared<QXTodoModel>();
    note->title = title;
    note->theme = "theme2";
    note->privacy = "off";
    note->top = "off";
    return note;
}

// The text goes into the JSON unescaped, so it must hold no quote or backslash. chunk_id is left
// alone: the create sets it on this same object, which is why the tests read it from the item
// afterwards. An empty noteId is for items created together with their note.
ItemPtr newItem(const std::string& noteId, const std::string& text, std::int64_t sort) {
    auto item = std::make_shared<QXTodoChunksModel>();
    item->note_id = noteId;
    item->setContent("{\"text\":\"" + text + "\"}");
    item->sort = sort;
    return item;
}

class TodoRequests : public RecordsTest {};

// Sending the note again re-keys its own row, its items' note_id and its folder link, but the
// items themselves stay local until each is sent in turn.
TEST_F(TodoRequests, ANoteMadeOfflineTakesItsItemsAndLinkToTheServerId) {
    makeUnreachable("/upgrade/todo_note");
    makeUnreachable("/upgrade/todo_chunk");
    auto note = newNote("offline list");
    EXPECT_FALSE(runOnce(QXTodoRequestModel::loadTodoCreateTodoModel, note).get<0>());
    // Copied now, because the update below overwrites note->note_id and the old id is still needed
    // to show that no row is left under it.
    const std::string temporary = note->note_id;
    std::vector<ItemPtr> items;
    for (int i = 0; i < 3; ++i) {
        items.push_back(newItem(temporary, "item " + std::to_string(i), i + 1));
        EXPECT_FALSE(
            runOnce(QXTodoRequestModel::loadTodoChunkCreateChunkModel, items.back()).get<0>());
    }
    EXPECT_EQ(QXTodoChunksModel::rowCountWithWhere(byNote(temporary)), 3);
    // Items made in quick succession without an answer must still get different temporary ids, or
    // two of them could not be told apart.
    EXPECT_NE(items[0]->chunk_id, items[1]->chunk_id);
    QXFolderNoteModel link;
    link.note_id = temporary;
    link.folder_id = "f";
    link.note_type = "todo_note";
    ASSERT_TRUE(link.saveToDB());
    server().clearFaults();

    // The server does not know this note yet, so its update has to create it there; the new id
    // comes back on the caller's object.
    ASSERT_TRUE(runOnce(QXTodoRequestModel::loadTodoUpdateTodoModel, note).get<0>());
    EXPECT_NE(note->note_id, temporary);
    // The re-keying replaces the temporary row: a count of 2 would mean the note now stands under
    // both ids.
    EXPECT_EQ(QXTodoModel::rowCountWithWhere(), 1);
    EXPECT_EQ(QXTodoChunksModel::rowCountWithWhere(byNote(temporary)), 0);
    EXPECT_EQ(QXTodoChunksModel::rowCountWithWhere(byNote(note->note_id)), 3);
    auto moved = QXFolderNoteModel::searchSingleWithWhere(byNote(note->note_id));
    ASSERT_TRUE(moved);
    // The moved link is left pending, so that it is still sent to the server, now with the new
    // note id.
    EXPECT_EQ(moved->isUpdate, 1);

    // Each item, sent again, is created under the note's server id.
    for (auto& item : QXTodoChunksModel::searchWithWhere(byNote(note->note_id))) {
        // The update rewrites chunk_id on the item, so the temporary one is kept aside for the
        // comparison.
        const std::string local = item->chunk_id;
        ASSERT_TRUE(runOnce(QXTodoRequestModel::loadTodoChunkUpdateChunkModel, item).get<0>());
        EXPECT_NE(item->chunk_id, local);
        EXPECT_EQ(item->isLocal, 0);
    }
    // Together the two counts show that each item row was replaced: none is left local, and the
    // total is still 3 and not 6.
    EXPECT_EQ(QXTodoChunksModel::rowCountWithWhere(DBWhere("isLocal = 1")), 0);
    EXPECT_EQ(QXTodoChunksModel::rowCountWithWhere(), 3);
    EXPECT_EQ(server().recordCount("todo_chunk", userId()), 3);
}

// Runs SQL on the notes database (the test's own triggers).
bool executeStatements(const std::string& sql) {
    // Starts false, so a callback that never runs counts as a failure. The result is returned
    // right away, which relies on executeDB running the callback before it returns.
    bool ok = false;
    QXNoteDatabase::getUsingDBHelper()->executeDB(
        [&](SQLDatabase& db) { ok = db.executeStatements(sql); });
    return ok;
}

// The server makes the note, but moving its item to the new id fails here. The update must then
// report a failure with note and item still under the temporary id, and the next one must go on
// with the note the server already has.
TEST_F(TodoRequests, AReKeyingCutShortKeepsEveryTemporaryRowAndIsNotDuplicatedLater) {
    makeUnreachable("/upgrade/todo_note");
    makeUnreachable("/upgrade/todo_chunk");
    auto note = newNote("cut short");
    runOnce(QXTodoRequestModel::loadTodoCreateTodoModel, note);
    const std::string temporary = note->note_id;
    auto item = newItem(temporary, "never synced", 1);
    runOnce(QXTodoRequestModel::loadTodoChunkCreateChunkModel, item);
    server().clearFaults();
    // Writing an item under any other note id fails, as a cut between the writes would.
    const std::string table = QXTodoChunksModel::getTableName();
    // The trigger stops inserts only, and lets those under the temporary id through: with
    // temporary id T, a row for T is written, while a row for the server's id S aborts its
    // statement with "cut". The id is pasted in as a SQL literal, so it must hold no single quote.
    ASSERT_TRUE(executeStatements("create trigger cut before insert on \"" + table +
                                  "\" when new.note_id <> '" + temporary +
                                  "' begin select raise(abort, 'cut'); end;"));

    EXPECT_FALSE(runOnce(QXTodoRequestModel::loadTodoUpdateTodoModel, note).get<0>());
    // The caller's object must agree with the rows: had it kept the server's id, the next update
    // would look for a note that is not stored here.
    EXPECT_EQ(note->note_id, temporary);
    EXPECT_EQ(QXTodoModel::rowCountWithWhere(), 1);
    EXPECT_EQ(QXTodoModel::searchSingleWithWhere(byNote(temporary))->isLocal, 1);
    EXPECT_EQ(QXTodoChunksModel::rowCountWithWhere(byNote(temporary)), 1);
    EXPECT_EQ(QXTodoChunksModel::rowCountWithWhere(), 1);
    // The server did take the create; the failure came afterwards, while the answer was being
    // stored.
    EXPECT_EQ(server().recordCount("todo_note", userId()), 1);

    ASSERT_TRUE(executeStatements("drop trigger cut;"));
    ASSERT_TRUE(runOnce(QXTodoRequestModel::loadTodoUpdateTodoModel, note).get<0>());
    // Still one record: a retry that simply created the note again would leave two.
    EXPECT_EQ(server().recordCount("todo_note", userId()), 1);
    EXPECT_EQ(QXTodoModel::rowCountWithWhere(), 1);
    EXPECT_EQ(QXTodoChunksModel::rowCountWithWhere(byNote(note->note_id)), 1);
}

// The note's create and its items' creates, as the screens make them: stored at once under the
// temporary ids, then re-keyed by the answers; the items keep their order.
TEST_F(TodoRequests, ANoteWithItemsIsStoredAtOnceAndCreatedWithThemInOrder) {
    auto note = newNote("with items");
    std::vector<ItemPtr> items{newItem("", "one", 1), newItem("", "two", 2),
                               newItem("", "three", 3)};
    NoteCalls calls;
    QXTodoRequestModel::loadTodoAndChunksCreateTodoModel(note, items, calls.block());
    // Read before anything waits, while the create is still out, so the two counts below show what
    // was stored without any answer.
    const std::string temporary = note->note_id;
    EXPECT_EQ(QXTodoModel::rowCountWithWhere(byNote(temporary)), 1);
    EXPECT_EQ(QXTodoChunksModel::rowCountWithWhere(byNote(temporary)), 3);
    ASSERT_TRUE(waitUntil([&] { return calls.done(); }));
    // Waiting on past the completion gives a second call the chance to come in, so the count of 1
    // below means exactly once.
    ASSERT_TRUE(quiet());
    settle();
    EXPECT_EQ(calls.calls, 1);
    ASSERT_TRUE(calls.get<0>());
    ASSERT_TRUE(calls.get<2>());
    EXPECT_NE(calls.get<2>()->note_id, temporary);
    EXPECT_EQ(calls.get<2>()->isLocal, 0);
    const std::string id = calls.get<2>()->note_id;
    // Sorted by sort, so that row i belongs to items[i]. The ids can be compared directly because
    // the answers also set chunk_id on the caller's items.
    auto rows = QXTodoChunksModel::searchWithWhere(byNote(id), "sort asc");
    ASSERT_EQ(rows.size(), 3u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i]->chunk_id, items[i]->chunk_id);
        EXPECT_EQ(rows[i]->isLocal, 0);
        EXPECT_EQ(server().record("todo_chunk", userId(), rows[i]->chunk_id)["sort"], i + 1);
    }
    EXPECT_EQ(server().recordCount("todo_chunk", userId()), 3);
}

// With no items there is no item answer to end on, so the completion must come from the note's
// create alone, and still only once.
TEST_F(TodoRequests, ANoteWithoutItemsStillCompletes) {
    NoteCalls calls;
    QXTodoRequestModel::loadTodoAndChunksCreateTodoModel(newNote("empty"), {}, calls.block());
    ASSERT_TRUE(waitUntil([&] { return calls.done(); }));
    settle();
    EXPECT_EQ(calls.calls, 1);
    EXPECT_TRUE(calls.get<0>());
}

// The note's row goes, and the recycle record takes its place under the same note id, carrying the
// items itself in chunksArray.
TEST_F(TodoRequests, DeleteKeepsTheItemsInTheRecycleRecord) {
    auto note = newNote("to delete");
    ASSERT_TRUE(runOnce(QXTodoRequestModel::loadTodoCreateTodoModel, note).get<0>());
    auto item = newItem(note->note_id, "kept", 1);
    ASSERT_TRUE(runOnce(QXTodoRequestModel::loadTodoChunkCreateChunkModel, item).get<0>());
    Completion<bool, const qx::Value&> deleted;
    QXTodoRequestModel::loadTodoDeleteTodoModel(note, deleted.block());
    ASSERT_TRUE(waitUntil([&] { return deleted.done(); }));
    EXPECT_TRUE(deleted.get<0>());
    EXPECT_EQ(QXTodoModel::rowCountWithWhere(), 0);
    auto recycled = QXRecycleModel::searchSingleWithWhere(byNote(note->note_id));
    ASSERT_TRUE(recycled);
    EXPECT_EQ(recycled->note_type, "todo_note");
    ASSERT_EQ(recycled->chunksArray.size(), 1u);
    EXPECT_EQ(recycled->chunksArray[0]["chunk_id"].stringOr(), item->chunk_id);
}

TEST_F(TodoRequests, PrivacyTurnsAnythingButOnIntoOn) {
    auto note = newNote("lock me");
    note->privacy.clear();
    ASSERT_TRUE(runOnce(QXTodoRequestModel::loadTodoCreateTodoModel, note).get<0>());
    // Cleared again so that the switch starts from an empty value whatever the create left there;
    // an empty privacy counts as not locked.
    note->privacy.clear();
    ASSERT_TRUE(runOnce(QXTodoRequestModel::loadTodoPrivacyUpdateTodoModel, note).get<0>());
    EXPECT_EQ(note->privacy, "on");
    // The lock is stored and shown at once; its request follows.
    ASSERT_TRUE(waitUntil([] { return QXHttpsRequest::requestsInFlight() == 0; }));
    EXPECT_EQ(server().record("todo_note", userId(), note->note_id)["privacy"], "on");
}

// The new sort comes from an item's place in the array alone, counted from 1; the sort it had
// before plays no part.
TEST_F(TodoRequests, ReSortingNumbersTheItemsInArrayOrderAndCanUnpin) {
    auto note = newNote("sorted");
    std::vector<ItemPtr> items{newItem("", "a", 3), newItem("", "b", 1), newItem("", "c", 2)};
    for (auto& item : items)
        item->top = "on";
    NoteCalls made;
    QXTodoRequestModel::loadTodoAndChunksCreateTodoModel(note, items, made.block());
    ASSERT_TRUE(waitUntil([&] { return made.done(); }));
    ASSERT_TRUE(made.get<0>());
    // The order is c, a, b. Their sorts go from 2, 3, 1 to 1, 2, 3, so every item changes and a
    // request that did nothing would fail on each.
    std::vector<ItemPtr> order{items[2], items[0], items[1]};
    Completion<bool, const qx::Value&> sorted;
    QXTodoRequestModel::loadUpdateSortAndTopChunksArray(order, note->note_id, sorted.block());
    ASSERT_TRUE(waitUntil([&] { return sorted.done(); }));
    ASSERT_TRUE(sorted.get<0>());
    for (std::size_t i = 0; i < order.size(); ++i) {
        auto onServer = server().record("todo_chunk", userId(), order[i]->chunk_id);
        EXPECT_EQ(onServer["sort"], static_cast<int>(i + 1));
        EXPECT_EQ(onServer["top"], "off");
        auto row = QXTodoChunksModel::searchSingleWithWhere(
            DBWhere("chunk_id = ?", {qx::Value(order[i]->chunk_id)}));
        ASSERT_TRUE(row);
        EXPECT_EQ(row->sort, static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(row->top, "off");
        // The server has taken the new order, so the row must not stay pending and be sent again
        // by a push.
        EXPECT_EQ(row->isUpdate, 0);
    }
}

// Unescaped in a URL, a slash would split the path, a hash would cut off the rest, and an
// ampersand, plus, equals or percent sign could be read as something else. The id must come
// through a fetch and a delete unchanged.
TEST_F(TodoRequests, AnItemIdWithReservedCharactersRoundTrips) {
    const std::string noteId = "n/1 &", chunkId = "c#1+2=3 %便签";
    ASSERT_EQ(server().seed("todo_note", userId(), {{{"note_id", noteId}, {"title", "t"}}}), 1);
    ASSERT_EQ(server().seed("todo_chunk", userId(),
                            {{{"note_id", noteId}, {"chunk_id", chunkId}, {"content", "x"}}}),
              1);
    ItemCalls fetched;
    QXTodoRequestModel::loadTodoChunkChunk_id(chunkId, fetched.block());
    ASSERT_TRUE(waitUntil([&] { return fetched.done(); }));
    ASSERT_TRUE(fetched.get<0>());
    EXPECT_EQ(fetched.get<1>()->chunk_id, chunkId);
    EXPECT_EQ(fetched.get<1>()->note_id, noteId);
    Completion<bool, const qx::Value&> deleted;
    QXTodoRequestModel::loadDeleteChunkModel(fetched.get<1>(), deleted.block());
    ASSERT_TRUE(waitUntil([&] { return deleted.done(); }));
    EXPECT_TRUE(deleted.get<0>());
    EXPECT_EQ(QXTodoChunksModel::rowCountWithWhere(), 0);
    // The server keeps the deleted record and marks it with a time, so the proof is a delete_at
    // other than 0 and not a missing record.
    EXPECT_NE(server().record("todo_chunk", userId(), chunkId)["delete_at"], 0);
}

// constant_at is built from the notify fields, padded to two digits: 2026, 3, 7, 9, 5 gives
// "2026-03-07 09:05:00" with the popup on, and just the date with it off.
TEST(TodoChunkBody, AOneOffItemTakesItsOccurrenceFromTheReminder) {
    struct Case {
        const char* popup;
        const char* expected;
    };
    for (const Case& c : {Case{"on", "2026-03-07 09:05:00"}, Case{"off", "2026-03-07"}}) {
        QXTodoChunksModel item;
        item.constant_pattern = "once";
        item.notify_popup = c.popup;
        item.notify_year = 2026;
        item.notify_month = 3;
        item.notify_day = 7;
        item.notify_hour = 9;
        item.notify_minute = 5;
        item.create_at = 5;
        qx::Dictionary body = QXTodoRequestModel::chunkBody(item, true);
        // chunkBody also writes the occurrence back onto the item it is given, so the item and the
        // request agree.
        EXPECT_EQ(item.constant_at, c.expected);
        EXPECT_EQ(body.get("constant_at").stringOr(), c.expected);
        // The notify fields are filled in both cases; the popup alone decides whether they are
        // sent.
        EXPECT_EQ(body.contains("notify_year"), std::string(c.popup) == "on");
        EXPECT_EQ(body.get("create_at").int64Or(), 5);
        EXPECT_EQ(body.get("top").stringOr(), "off");
    }
}

TEST(TodoChunkBody, RepeatKeysFollowThePattern) {
    QXTodoChunksModel item;
    item.constant_pattern = "every_week";
    item.constant_over_pattern = "times";
    item.constant_times = 4;
    // Bits 0 and 2 are set, so the number sent is 1 + 4 = 5.
    item.setConstant_days_of_week(0b101);
    item.constant_at = "2026-01-05";
    qx::Dictionary update = QXTodoRequestModel::chunkBody(item, false);
    EXPECT_FALSE(update.contains("note_id"));
    EXPECT_FALSE(update.contains("create_at"));
    EXPECT_EQ(update.get("constant_days_of_week").int64Or(), 5);
    EXPECT_EQ(update.get("constant_times").int64Or(), 4);
    // The repeat ends by a number of times here, so the key for an end year stays out.
    EXPECT_FALSE(update.contains("constant_year_to"));
    EXPECT_FALSE(update.contains("notify_hour")); // no reminder on

    // The item keeps its count of 4 from before; with the yearly pattern it must not be sent all
    // the same.
    item.constant_pattern = "every_solar_year";
    qx::Dictionary yearly = QXTodoRequestModel::chunkBody(item, true);
    EXPECT_FALSE(yearly.contains("constant_times"));
    EXPECT_FALSE(yearly.contains("constant_year_from"));
    EXPECT_GT(yearly.get("create_at").int64Or(), 0); // never sent as 0
}

} // namespace

namespace {
TEST(TodoChunkBody, AnItemWithoutRuleSaysSoSoTheServerDropsAnEarlierOne) {
    QXTodoChunksModel item;
    item.done = "off";
    qx::Dictionary update = QXTodoRequestModel::chunkBody(item, false);
    // The fallback tells a missing key from an empty one: without the key this would read "none",
    // so the three checks pass only when the key is sent with an empty value.
    EXPECT_EQ(update.get("constant_pattern").stringOr("none"), "");
    EXPECT_EQ(update.get("constant_at").stringOr("none"), "");
    EXPECT_EQ(update.get("doer_id").stringOr("none"), "");
    EXPECT_FALSE(update.contains("constant_dates"));
    item.constant_pattern = "date";
    item.constant_dates = "2026-01-09";
    item.constant_at = "2026-01-09";
    update = QXTodoRequestModel::chunkBody(item, false);
    EXPECT_EQ(update.get("constant_pattern").stringOr(), "date");
    EXPECT_EQ(update.get("constant_dates").stringOr(), "2026-01-09");
}
} // namespace
