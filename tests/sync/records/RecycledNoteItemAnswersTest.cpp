#include "RecordsFixture.h"

#include "NotesServer.h"
#include "model/QXRecycleModel.h"
#include "model/QXTimelineChunksModel.h"
#include "model/QXTimelineModel.h"
#include "model/QXTodoChunksModel.h"
#include "model/QXTodoModel.h"
#include "sync/QXRequestModel.h"
#include "sync/QXTimelineRequestModel.h"
#include "sync/QXTodoRequestModel.h"

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

// Another device deletes a list while this device holds an item edit still to send (in that
// list or another). The refresh's push first pulls the server's changes (to see other devices'
// edits before an update leaves), and the server has deleted the list's items with it: every
// item this device held must enter its recycle record with the list, the clean ones too. They
// may hold text the deleting device never had: an edit acknowledged after that device last
// pulled, or an item whose create answer was lost and which the next push took in under its
// server id.
namespace {

using qx::server::PathFault;
using Done = std::function<void(bool ok)>;

DBWhere byNoteId(const std::string& id) {
    return DBWhere("note_id = ?", {qx::Value(id)});
}

std::string content(const std::string& text) {
    return "{\"text\":\"" + text + "\"}";
}

struct Loop : qx::test::SyncTestFixture {
    using SyncTestFixture::runUntil;
};

// One list kind, driven by its request class.
struct Kind {
    const char* noteType;
    const char* itemType;
    const char* itemPath;
    std::function<std::string()> makeNote;
    // Starts an item create; answers the item's temporary id.
    std::function<std::string(const std::string& noteId, const std::string& text, Done)> add;
    // Saves the stored item with a new text, as the editor does.
    std::function<void(const std::string& noteId, const std::string& chunkId,
                       const std::string& text, Done)>
        edit;
    // The stored items of a note: chunk id → content.
    std::function<std::vector<std::pair<std::string, std::string>>(const std::string& noteId)>
        items;
    std::function<int()> pendingItems;
    std::function<bool(const std::string& noteId)> noteStored;
};

template <class Note, class Item, class Requests>
Kind kindOf(const char* noteType, const char* itemType, const char* itemPath,
            void (*createNote)(std::shared_ptr<Note>, typename Requests::NoteBlock),
            void (*createItem)(std::shared_ptr<Item>, typename Requests::ItemBlock),
            void (*updateItem)(std::shared_ptr<Item>, typename Requests::ItemBlock)) {
    Kind kind;
    kind.noteType = noteType;
    kind.itemType = itemType;
    kind.itemPath = itemPath;
    kind.makeNote = [createNote] {
        auto note = std::make_shared<Note>();
        note->title = "别处删掉的清单";
        note->privacy = "off";
        bool made = false;
        createNote(note, [&](bool ok, const qx::Value&, auto) { made = ok; });
        EXPECT_TRUE(Loop::runUntil([&] { return made; }));
        return note->note_id;
    };
    kind.add = [createItem](const std::string& noteId, const std::string& text, Done done) {
        auto item = std::make_shared<Item>();
        item->note_id = noteId;
        item->setContent(content(text));
        createItem(item, [done](bool ok, auto) { done(ok); });
        return item->chunk_id;
    };
    kind.edit = [updateItem](const std::string& noteId, const std::string& chunkId,
                             const std::string& text, Done done) {
        auto item = Item::searchSingleWithWhere(
            DBWhere("note_id = ? and chunk_id = ?", {qx::Value(noteId), qx::Value(chunkId)}));
        ASSERT_TRUE(item);
        item->setContent(content(text));
        updateItem(item, [done](bool ok, auto) { done(ok); });
    };
    kind.items = [](const std::string& noteId) {
        std::vector<std::pair<std::string, std::string>> rows;
        for (const auto& item : Item::searchWithWhere(byNoteId(noteId)))
            rows.emplace_back(item->chunk_id, item->content());
        return rows;
    };
    kind.pendingItems = [] {
        return Item::rowCountWithWhere(DBWhere("isLocal = 1 or isUpdate = 1 or delete_at != 0"));
    };
    kind.noteStored = [](const std::string& noteId) {
        return Note::rowCountWithWhere(byNoteId(noteId)) > 0;
    };
    return kind;
}

std::vector<Kind> kinds() {
    using Todo = QXTodoRequestModel;
    using Timeline = QXTimelineRequestModel;
    return {
        kindOf<QXTodoModel, QXTodoChunksModel, Todo>(
            "todo_note", "todo_chunk", "/upgrade/todo_chunk", &Todo::loadTodoCreateTodoModel,
            &Todo::loadTodoChunkCreateChunkModel, &Todo::loadTodoChunkUpdateChunkModel),
        kindOf<QXTimelineModel, QXTimelineChunksModel, Timeline>(
            "timeline_note", "timeline_chunk", "/timeline_chunk",
            &Timeline::loadTimelineCreateTimelineModel,
            &Timeline::loadTimelineChunkCreateChunkModel,
            &Timeline::loadTimelineChunkUpdateChunkModel),
    };
}

// How the clean item came to hold its text on this device.
enum class Clean { Created, EditAcknowledged, CreateAnswerLost };

class RecycledNoteItemAnswers : public RecordsTest {
protected:
    static bool run(void (*step)(QXRequestModel::DoneBlock)) {
        Completion<bool> done;
        step(done.block());
        return waitUntil([&] { return done.done(); }) && done.get<0>();
    }
    static bool refresh() {
        run(&QXRequestModel::loadSncLocalDispatchAllNoteCompleteBlock);
        const bool pulled = run(&QXRequestModel::loadLatestDispatchAllNoteCompleteBlock);
        return runUntilIdle() && pulled;
    }
    static bool await(const std::function<void(Done)>& step) {
        bool finished = false, ok = false;
        step([&](bool result) {
            ok = result;
            finished = true;
        });
        return waitUntil([&] { return finished; }) && ok;
    }
    // Adds an item online; answers its server id.
    static std::string addItem(const Kind& kind, const std::string& noteId,
                               const std::string& text) {
        EXPECT_TRUE(await([&](Done done) { kind.add(noteId, text, done); }));
        for (const auto& [id, stored] : kind.items(noteId))
            if (stored == content(text)) return id;
        ADD_FAILURE() << "no item " << text;
        return {};
    }
    // Adds the clean item beside `other`, clean under the server's id at the end.
    void makeClean(const Kind& kind, const std::string& noteId, const std::string& other,
                   Clean how) {
        if (how == Clean::CreateAnswerLost) {
            PathFault lost;
            lost.dropReplyAfterCommit = true;
            lost.times = 1;
            server().setFault(kind.itemPath, lost);
        }
        std::string id;
        const bool acknowledged =
            await([&](Done done) { id = kind.add(noteId, "干净的事项 甲", done); });
        EXPECT_EQ(acknowledged, how != Clean::CreateAnswerLost);
        if (how == Clean::CreateAnswerLost) {
            // The next refresh sends it again by its temporary id; the repeat's answer names the
            // server's item, taken in clean.
            server().clearFaults();
            EXPECT_TRUE(refresh());
        }
        const auto rows = kind.items(noteId);
        ASSERT_EQ(rows.size(), 2u);
        id = rows[0].first == other ? rows[1].first : rows[0].first;
        if (how == Clean::EditAcknowledged) {
            EXPECT_TRUE(await([&](Done done) { kind.edit(noteId, id, "干净的事项 乙", done); }));
        }
        EXPECT_EQ(kind.pendingItems(), 0);
    }
    // Another device deletes the list: the server deletes its items with it.
    void deletedElsewhere(const Kind& kind, const std::string& noteId) {
        const std::int64_t now = server().nowMicroseconds();
        ASSERT_EQ(server().seed(kind.noteType, userId(),
                                nlohmann::json::array({{{"note_id", noteId}, {"delete_at", now}}})),
                  1);
        nlohmann::json items = nlohmann::json::array();
        for (const auto& record : server().records(kind.itemType, userId()))
            if (record.value("note_id", std::string()) == noteId)
                items.push_back({{"note_id", noteId},
                                 {"chunk_id", record.value("chunk_id", std::string())},
                                 {"delete_at", now}});
        ASSERT_EQ(server().seed(kind.itemType, userId(), items), 2);
    }
    static std::set<std::string> recycledTexts(const std::string& noteId) {
        std::set<std::string> texts;
        if (auto record = QXRecycleModel::searchSingleWithWhere(byNoteId(noteId)))
            for (const qx::Value& entry : record->chunksArray)
                texts.insert(entry["content"].stringOr());
        return texts;
    }
};

TEST_F(RecycledNoteItemAnswers, EveryItemHeldHereEntersTheRecycleRecordOfAListDeletedElsewhere) {
    struct Case {
        const char* name;
        Clean clean;
        const char* cleanText;
        bool editInAnotherList; // else the edit to send is in the deleted list
    };
    const Case cases[] = {
        {"created", Clean::Created, "干净的事项 甲", false},
        {"edit acknowledged", Clean::EditAcknowledged, "干净的事项 乙", false},
        {"create answer lost, then taken in", Clean::CreateAnswerLost, "干净的事项 甲", false},
        {"the edit to send in another list", Clean::Created, "干净的事项 甲", true},
    };
    for (const Kind& kind : kinds()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kind.noteType) + ": " + c.name);
            server().clearFaults();
            ASSERT_TRUE(refresh());
            const std::string noteId = kind.makeNote();
            const std::string first = addItem(kind, noteId, "第一个事项");
            ASSERT_NO_FATAL_FAILURE(makeClean(kind, noteId, first, c.clean));
            const std::string editedNote = c.editInAnotherList ? kind.makeNote() : noteId;
            const std::string edited =
                c.editInAnotherList ? addItem(kind, editedNote, "另一清单的事项") : first;

            // The edit stays to send: the server is out of reach for it.
            makeUnreachable(kind.itemPath);
            await([&](Done done) { kind.edit(editedNote, edited, "没发出的修改", done); });
            server().clearFaults();
            ASSERT_EQ(kind.pendingItems(), 1);
            ASSERT_NO_FATAL_FAILURE(deletedElsewhere(kind, noteId));

            refresh();
            ASSERT_TRUE(refresh());
            EXPECT_FALSE(kind.noteStored(noteId));
            EXPECT_TRUE(kind.items(noteId).empty());
            EXPECT_EQ(kind.pendingItems(), 0);
            const std::string firstText = c.editInAnotherList ? "第一个事项" : "没发出的修改";
            EXPECT_EQ(recycledTexts(noteId),
                      (std::set<std::string>{content(firstText), content(c.cleanText)}));
            if (c.editInAnotherList) {
                const auto rows = kind.items(editedNote);
                ASSERT_EQ(rows.size(), 1u);
                EXPECT_EQ(rows[0].second, content("没发出的修改"));
            }
            QXRecycleModel::deleteWithWhere(DBWhere());
        }
    }
}

} // namespace
