// A list deleted on the server between the two requests of one pull (its lists, then its
// items): the items' deletions must not drop the items before the list's deletion takes them
// into its recycle record.
#include "SyncRulesFixture.h"

#include "NotesServer.h"
#include "model/QXRecycleModel.h"
#include "model/QXTimelineChunksModel.h"
#include "model/QXTimelineModel.h"
#include "model/QXTodoChunksModel.h"
#include "model/QXTodoModel.h"
#include "sync/QXTimelineRequestModel.h"
#include "sync/QXTodoRequestModel.h"

#include <atomic>
#include <chrono>

namespace {

using qx::server::PathFault;

// The fixture's helpers, for the kinds' functions below.
struct Access : SyncRulesTest {
    using SyncRulesTest::contentWith;
    using SyncTestFixture::runUntil;
};

struct ListKind {
    const char* noteKind; // as the server stores it
    const char* itemKind;
    const char* itemsPath; // the items' pull
    // Gives the new list's id, or an empty string if no answer came before the wait ran out;
    // makeItem does the same for an item.
    std::function<std::string(const std::string& title)> makeList;
    std::function<std::string(const std::string& noteId, const std::string& text)> makeItem;
    std::function<void(std::function<void(bool)>)> pullNotes, pullBoth;
    std::function<bool(const std::string& noteId)> listed;
};

// Requests occurs only as a qualifier of the block types, from which C++ cannot deduce it, so a
// caller has to name it explicitly.
template <class Note, class Item, class Requests>
ListKind kindOf(const char* noteKind, const char* itemKind, const char* itemsPath,
                void (*createNote)(std::shared_ptr<Note>, typename Requests::NoteBlock),
                void (*createItem)(std::shared_ptr<Item>, typename Requests::ItemBlock),
                void (*pullNotes)(std::function<void(bool)>),
                void (*pullBoth)(std::function<void(bool)>)) {
    ListKind kind;
    kind.noteKind = noteKind;
    kind.itemKind = itemKind;
    kind.itemsPath = itemsPath;
    // The function pointer is captured by value because the lambda outlives this call's
    // parameters.
    kind.makeList = [createNote](const std::string& title) {
        auto note = std::make_shared<Note>();
        note->title = title;
        std::atomic<bool> done{false};
        createNote(note, [&](bool, const qx::Value&, auto) { done = true; });
        // The id is read from the same object that was handed to the request, and only once the
        // answer has set done.
        return Access::runUntil([&] { return done.load(); }) ? note->note_id : std::string();
    };
    kind.makeItem = [createItem](const std::string& noteId, const std::string& text) {
        auto item = std::make_shared<Item>();
        item->note_id = noteId;
        item->setContent(Access::contentWith(text));
        std::atomic<bool> done{false};
        createItem(item, [&](bool, auto) { done = true; });
        return Access::runUntil([&] { return done.load(); }) ? item->chunk_id : std::string();
    };
    kind.pullNotes = pullNotes;
    kind.pullBoth = pullBoth;
    // Counts rows by id alone, so a row that was kept but marked as deleted would still count as
    // listed.
    kind.listed = [](const std::string& noteId) {
        return Note::rowCountWithWhere(DBWhere("note_id = ?", {qx::Value(noteId)})) > 0;
    };
    return kind;
}

std::vector<ListKind> kinds() {
    using Todo = QXTodoRequestModel;
    using Timeline = QXTimelineRequestModel;
    return {kindOf<QXTodoModel, QXTodoChunksModel, Todo>(
                "todo_note", "todo_chunk", "/upgrade/todo_chunks", &Todo::loadTodoCreateTodoModel,
                &Todo::loadTodoChunkCreateChunkModel, &Todo::loadLatestTodoCompleteBlock,
                &Todo::loadLatestTodoAndTodoChunksCompleteBlock),
            kindOf<QXTimelineModel, QXTimelineChunksModel, Timeline>(
                "timeline_note", "timeline_chunk", "/timeline_chunks",
                &Timeline::loadTimelineCreateTimelineModel,
                &Timeline::loadTimelineChunkCreateChunkModel,
                &Timeline::loadLatestTimelineCompleteBlock,
                &Timeline::loadLatestTimelineAndTimelineChunksCompleteBlock)};
}

class ListDeletedMidPull : public SyncRulesTest {};

TEST_F(ListDeletedMidPull, ItsItemsStayInItsRecycleRecord) {
    // Both kinds run in one fixture, so rows of the first are still there during the second; the
    // checks therefore look up by note_id. A failed ASSERT ends the whole test, not just this
    // round.
    for (const ListKind& kind : kinds()) {
        SCOPED_TRACE(kind.noteKind);
        const std::string noteId = kind.makeList("清单");
        ASSERT_FALSE(noteId.empty());
        const std::string first = kind.makeItem(noteId, "一");
        const std::string second = kind.makeItem(noteId, "二");
        ASSERT_FALSE(first.empty() || second.empty());
        // A complete pull before the fault is set, so that the held pull starts from a synced list
        // with two items.
        ASSERT_TRUE(run(kind.pullBoth));

        // The items' request waits at the server, after the lists' was answered; meanwhile
        // another device deletes the list, and the server its items.
        PathFault held;
        held.delay = std::chrono::minutes(1);
        // The request has to wait before the endpoint handles it: its answer must be made after
        // the seeds below, or it would not carry the items' deletions.
        held.holdBeforeEndpoint = true;
        held.times = 1;
        server().setFault(kind.itemsPath, held);
        std::atomic<bool> pulled{false};
        // Started directly, not through run, because the test has to act while this pull is still
        // under way.
        kind.pullBoth([&](bool) { pulled = true; });
        // One held reply means the pull has reached its items' request, so its lists' answer is
        // already fixed without the deletion.
        ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 1; }));
        seed(kind.noteKind, {{{"note_id", noteId}, {"title", "清单"}, {"delete_at", 1}}});
        seed(kind.itemKind, {{{"note_id", noteId}, {"chunk_id", first}, {"delete_at", 1}},
                             {{"note_id", noteId}, {"chunk_id", second}, {"delete_at", 1}}});
        server().releaseHeldReplies();
        ASSERT_TRUE(waitUntil([&] { return pulled.load(); }));
        server().clearFaults();
        // The held pull saw only the items' deletions; this one brings the list's own, which makes
        // the recycle record.
        ASSERT_TRUE(run(kind.pullBoth));

        EXPECT_FALSE(kind.listed(noteId));
        auto record =
            QXRecycleModel::searchSingleWithWhere(DBWhere("note_id = ?", {qx::Value(noteId)}));
        ASSERT_TRUE(record);
        // Had the held pull dropped the two items, the list's deletion would have found none to
        // take along and the size would be 0.
        EXPECT_EQ(record->chunksArray.size(), 2u) << "both items restorable with their list";
    }
}

} // namespace
