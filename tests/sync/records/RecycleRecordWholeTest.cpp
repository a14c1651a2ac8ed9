#include "RecordsFixture.h"
#include "support/ReplacedNoteId.h"

#include "NotesServer.h"
#include "model/QXAccountTools.h"
#include "model/QXRecycleModel.h"
#include "model/QXTimelineChunksModel.h"
#include "model/QXTimelineModel.h"
#include "model/QXTodoChunksModel.h"
#include "model/QXTodoModel.h"
#include "sync/QXRecordStore.h"
#include "sync/QXRecycleRestore.h"
#include "sync/QXTimelineRequestModel.h"
#include "sync/QXTodoRequestModel.h"

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

// A list deleted here whose deletion the server decided enters the recycle bin with every item,
// however the deletion becomes known: the pulls of notes and of items merged in either order or
// in parallel, or the delete's own answer arriving after a pull. A late answer changes nothing
// the pull decided, and a note restored and written into meanwhile stays.
namespace {

using qx::server::PathFault;
using Done = std::function<void(bool ok)>;

DBWhere byNoteId(const std::string& id) {
    return DBWhere("note_id = ?", {qx::Value(id)});
}

// The fixture's wait (spinning the main run loop), for the helpers below.
struct Loop : qx::test::SyncTestFixture {
    using SyncTestFixture::runUntil;
};

// How the deletion is pulled.
enum class Pull { ItemsFirst, NotesFirst, InParallel };

struct Kind {
    const char* noteType;
    const char* itemType;
    const char* path;
    // Makes a note with three items online; answers the note's id.
    std::function<std::string()> make;
    std::function<void(const std::string& noteId, std::function<void(bool)> done)> remove;
    std::function<void(Done)> pullNotes, pullItems, pullBoth, pushNotes;
    // The note's stored title, when it is stored.
    std::function<std::optional<std::string>(const std::string& noteId)> title;
    // Sets the title of the stored note and saves it as a screen does.
    std::function<void(const std::string& noteId, const std::string& title, Done)> save;
    // The recycle bin's restore: the id the note is stored under now ("" when it failed).
    std::function<std::string(const std::string& noteId)> restore;
};

template <class Note, class Item, class Requests>
Kind kindOf(const char* noteType, const char* itemType, const char* path,
            void (*createNote)(std::shared_ptr<Note>, typename Requests::NoteBlock),
            void (*createItem)(std::shared_ptr<Item>, typename Requests::ItemBlock),
            void (*update)(std::shared_ptr<Note>, typename Requests::NoteBlock),
            void (*remove)(std::shared_ptr<Note>, typename Requests::ReplyBlock),
            void (*pullNotes)(Done), void (*pullItems)(Done), void (*pullBoth)(Done),
            void (*pushNotes)(Done)) {
    Kind kind{noteType, itemType, path};
    kind.make = [createNote, createItem] {
        auto note = std::make_shared<Note>();
        note->title = "要删的清单";
        note->privacy = "off";
        Completion<bool, const qx::Value&, std::shared_ptr<Note>> made;
        createNote(note, made.block());
        EXPECT_TRUE(Loop::runUntil([&] { return made.done(); }));
        EXPECT_TRUE(made.template get<0>());
        for (const char* text : {"一", "二", "三"}) {
            auto item = std::make_shared<Item>();
            item->note_id = note->note_id;
            item->setContent(std::string("{\"text\":\"") + text + "\"}");
            Completion<bool, std::shared_ptr<Item>> added;
            createItem(item, added.block());
            EXPECT_TRUE(Loop::runUntil([&] { return added.done(); }));
            EXPECT_TRUE(added.template get<0>());
        }
        return note->note_id;
    };
    kind.remove = [remove](const std::string& noteId, std::function<void(bool)> done) {
        auto note = Note::searchSingleWithWhere(byNoteId(noteId));
        ASSERT_TRUE(note);
        remove(note, [done](bool ok, const qx::Value&) { done(ok); });
    };
    kind.pullNotes = pullNotes;
    kind.pullItems = pullItems;
    kind.pullBoth = pullBoth;
    kind.pushNotes = pushNotes;
    kind.title = [](const std::string& noteId) -> std::optional<std::string> {
        auto note = Note::searchSingleWithWhere(byNoteId(noteId));
        if (!note) return std::nullopt;
        return note->title;
    };
    kind.save = [update](const std::string& noteId, const std::string& title, Done done) {
        auto note = Note::searchSingleWithWhere(byNoteId(noteId));
        ASSERT_TRUE(note);
        note->title = title;
        update(note, [done](bool ok, const qx::Value&, auto) { done(ok); });
    };
    kind.restore = [](const std::string& noteId) {
        std::string restoredId;
        return QXRecycleRestore::restore(noteId, &restoredId) ? restoredId : std::string();
    };
    return kind;
}

std::vector<Kind> kinds() {
    using Todo = QXTodoRequestModel;
    using Timeline = QXTimelineRequestModel;
    return {
        kindOf<QXTodoModel, QXTodoChunksModel, Todo>(
            "todo_note", "todo_chunk", "/upgrade/todo_note", &Todo::loadTodoCreateTodoModel,
            &Todo::loadTodoChunkCreateChunkModel, &Todo::loadTodoUpdateTodoModel,
            &Todo::loadTodoDeleteTodoModel, &Todo::loadLatestTodoCompleteBlock,
            &Todo::loadLatestTodoChunksCompleteBlock,
            &Todo::loadLatestTodoAndTodoChunksCompleteBlock,
            &Todo::loadSncLocalDispatchTodoCompleteBlock),
        kindOf<QXTimelineModel, QXTimelineChunksModel, Timeline>(
            "timeline_note", "timeline_chunk", "/timeline_note",
            &Timeline::loadTimelineCreateTimelineModel,
            &Timeline::loadTimelineChunkCreateChunkModel,
            &Timeline::loadTimelineUpdateTimelineModel, &Timeline::loadTimelineDeleteTimelineModel,
            &Timeline::loadLatestTimelineCompleteBlock,
            &Timeline::loadLatestTimelineChunksCompleteBlock,
            &Timeline::loadLatestTimelineAndTimelineChunksCompleteBlock,
            &Timeline::loadSncLocalDispatchTimelineCompleteBlock),
    };
}

class RecycleRecordWhole : public RecordsTest {
protected:
    static bool run(const std::function<void(Done)>& step) {
        Completion<bool> done;
        step(done.block());
        return waitUntil([&] { return done.done(); }) && done.get<0>();
    }
    static bool pull(const Kind& kind, Pull how) {
        switch (how) {
        case Pull::ItemsFirst:
            return run(kind.pullItems) && run(kind.pullNotes);
        case Pull::NotesFirst:
            return run(kind.pullNotes) && run(kind.pullItems);
        case Pull::InParallel:
            return run(kind.pullBoth);
        }
        return false;
    }
    static std::shared_ptr<QXRecycleModel> recycled(const std::string& noteId) {
        return QXRecycleModel::searchSingleWithWhere(byNoteId(noteId));
    }
    static std::set<std::string> itemTexts(const QXRecycleModel& record) {
        std::set<std::string> texts;
        for (const qx::Value& entry : record.chunksArray)
            texts.insert(entry["content"].stringOr());
        return texts;
    }
    static std::set<std::string> allThree() {
        return {"{\"text\":\"一\"}", "{\"text\":\"二\"}", "{\"text\":\"三\"}"};
    }
    // Other notes of the kind, each with items, changed on the server meanwhile.
    void changeManyOthers(const Kind& kind, int notes) {
        nlohmann::json others = nlohmann::json::array(), items = nlohmann::json::array();
        for (int n = 0; n < notes; ++n) {
            const std::string noteId = "other-" + std::to_string(n);
            others.push_back({{"note_id", noteId}, {"title", "别的" + std::to_string(n)}});
            for (int i = 0; i < 4; ++i)
                items.push_back({{"note_id", noteId},
                                 {"chunk_id", noteId + "-" + std::to_string(i)},
                                 {"content", "{\"text\":\"x\"}"}});
        }
        ASSERT_EQ(server().seed(kind.noteType, userId(), others), notes);
        ASSERT_EQ(server().seed(kind.itemType, userId(), items), notes * 4);
    }
    // Starts the delete of the note with its answer held (the server has deleted it).
    void deleteHeld(const Kind& kind, const std::string& noteId, Completion<bool>& calls) {
        PathFault held;
        held.delay = std::chrono::minutes(10);
        held.times = 1;
        server().setFault(kind.path, held);
        kind.remove(noteId, calls.block());
        ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 1; }));
    }
};

TEST_F(RecycleRecordWhole, ADeletionPulledInAnyOrderKeepsEveryItem) {
    struct Case {
        const char* name;
        Pull pull;
        int others;
    };
    const Case cases[] = {
        {"items first", Pull::ItemsFirst, 0},
        {"notes first", Pull::NotesFirst, 0},
        {"in parallel", Pull::InParallel, 0},
        {"in parallel, many others changed", Pull::InParallel, 60},
        {"items first, many others changed", Pull::ItemsFirst, 60},
    };
    for (const Kind& kind : kinds()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kind.noteType) + ": " + c.name);
            ASSERT_TRUE(run(kind.pullBoth));
            const std::string noteId = kind.make();
            // The delete's answer cut by a logout after the server deleted the note.
            Completion<bool> calls;
            deleteHeld(kind, noteId, calls);
            cutOff(Cut::SignOut);
            ASSERT_TRUE(waitUntil([&] { return calls.done(); }));
            server().releaseHeldReplies();
            server().clearFaults();
            ASSERT_TRUE(runUntilIdle());
            ASSERT_TRUE(signIn());
            // Gone at once, into the recycle bin with every item; the pull settles its delete.
            ASSERT_FALSE(kind.title(noteId));
            if (c.others) changeManyOthers(kind, c.others);

            ASSERT_TRUE(pull(kind, c.pull));
            EXPECT_FALSE(kind.title(noteId));
            auto record = recycled(noteId);
            ASSERT_TRUE(record);
            EXPECT_EQ(itemTexts(*record), allThree());
            const std::string restoredId = kind.restore(noteId);
            ASSERT_FALSE(restoredId.empty());
            EXPECT_EQ(kind.title(restoredId), std::optional<std::string>("要删的清单"));
        }
    }
}

// The delete's answer arrives after a pull put the note into the recycle bin: the record stays
// as the pull made it. Before, the answer wrote it again from the note as it was when the delete
// left, without its items.
TEST_F(RecycleRecordWhole, ALateDeleteAnswerLeavesThePulledRecord) {
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.noteType);
        ASSERT_TRUE(run(kind.pullBoth));
        const std::string noteId = kind.make();
        Completion<bool> calls;
        deleteHeld(kind, noteId, calls);
        ASSERT_TRUE(pull(kind, Pull::InParallel));
        auto pulled = recycled(noteId);
        ASSERT_TRUE(pulled);
        ASSERT_EQ(itemTexts(*pulled), allThree());

        server().releaseHeldReplies();
        server().clearFaults();
        ASSERT_TRUE(waitUntil([&] { return calls.done(); }));
        settle();
        auto after = recycled(noteId);
        ASSERT_TRUE(after);
        EXPECT_EQ(itemTexts(*after), allThree());
        EXPECT_EQ(after->delete_at, pulled->delete_at);
        QXRecycleModel::deleteWithWhere(DBWhere());
    }
}

// Restored and written into before the late answer: the note stays with its new text, here and,
// once pushed, on the server. Before, the late answer deleted the restored note.
TEST_F(RecycleRecordWhole, ANoteRestoredBeforeTheLateAnswerStaysWithItsNewText) {
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.noteType);
        ASSERT_TRUE(run(kind.pullBoth));
        const std::string noteId = kind.make();
        Completion<bool> calls;
        deleteHeld(kind, noteId, calls);
        ASSERT_TRUE(pull(kind, Pull::InParallel));
        // Back as a new note (the server's may be deleted by the answer on its way).
        const std::string restoredId = kind.restore(noteId);
        ASSERT_FALSE(restoredId.empty());
        ASSERT_NE(restoredId, noteId);
        // Written into while the server is out of reach: stored, pending.
        makeUnreachable(kind.path);
        bool saved = false;
        kind.save(restoredId, "恢复后写的", [&](bool) { saved = true; });
        ASSERT_TRUE(waitUntil([&] { return saved; }));

        server().releaseHeldReplies();
        ASSERT_TRUE(waitUntil([&] { return calls.done(); }));
        settle();
        ASSERT_EQ(kind.title(restoredId), std::optional<std::string>("恢复后写的"));
        EXPECT_FALSE(recycled(noteId));

        server().clearFaults();
        ASSERT_TRUE(run(kind.pushNotes));
        ASSERT_TRUE(runUntilIdle());
        EXPECT_FALSE(kind.title(restoredId)) << "not re-keyed";
        const std::string newId = qx::test::replacementOf(restoredId);
        ASSERT_FALSE(newId.empty());
        ASSERT_NE(newId, noteId);
        EXPECT_EQ(kind.title(newId), std::optional<std::string>("恢复后写的"));
        const auto record = server().record(kind.noteType, userId(), newId);
        ASSERT_FALSE(record.is_null());
        EXPECT_EQ(record.value("title", std::string()), "恢复后写的");
        EXPECT_EQ(record.value("delete_at", std::int64_t(0)), 0);
    }
}

} // namespace
