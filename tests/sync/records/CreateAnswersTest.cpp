#include "CreateTurnsSupport.h"

#include "model/QXCommonRecordModel.h"
#include "model/QXSentNoteDeleteModel.h"

#include <atomic>

// A create whose answer is lost, cut off by the quit or followed by a refusal decides nothing:
// what the server holds does. A note or an item deleted while its create is out ends deleted on
// the server after the next push and is never listed again; an item edited or checked off after
// a create nobody heard reaches the server; a note another device wrote since an unheard create
// keeps that device's text.
namespace {

// How the request on its way behind (or as) the create ends.
enum class Ending { AnswerLost, Quit, Refused };
const std::pair<const char*, Ending> kEndings[] = {{"answer lost", Ending::AnswerLost},
                                                   {"quit", Ending::Quit},
                                                   {"delete refused", Ending::Refused}};

using SyncOp = std::function<void(std::function<void(bool)>)>;

// One item kind, driven by its request class.
struct ItemDriver {
    const char* itemType;
    const char* notePath;
    const char* itemPath;
    // Makes a list on the server; hands on its id once answered.
    std::function<void(std::function<void(std::string)>)> makeNote;
    // Starts an item create (text as its content); answers the item's temporary id.
    std::function<std::string(const std::string& noteId, const std::string& text,
                              std::function<void(bool)> done)>
        create;
    // Saves the stored item (by the ids the caller holds) after `change`, as the editor does.
    std::function<void(const std::string& noteId, const std::string& chunkId,
                       std::function<void(QXTodoChunksModel*, QXTimelineChunksModel*)> change,
                       std::function<void(bool)> done)>
        save;
    std::function<void(const std::string& noteId, const std::string& chunkId,
                       std::function<void(bool)> done)>
        remove;
    SyncOp push, pull;
    // The stored items of a note: (chunk id, content, done, isLocal, isUpdate, delete_at).
    std::function<
        std::vector<std::tuple<std::string, std::string, std::string, bool, bool, std::int64_t>>(
            const std::string& noteId)>
        rows;
};

std::string content(const std::string& text) {
    return "{\"text\":\"" + text + "\"}";
}

template <class Note, class Item, class Requests>
ItemDriver driverOf(const char* itemType, const char* notePath, const char* itemPath,
                    void (*createNote)(std::shared_ptr<Note>, typename Requests::NoteBlock),
                    void (*createItem)(std::shared_ptr<Item>, typename Requests::ItemBlock),
                    void (*updateItem)(std::shared_ptr<Item>, typename Requests::ItemBlock),
                    SyncOp push, SyncOp pull) {
    ItemDriver driver;
    driver.itemType = itemType;
    driver.notePath = notePath;
    driver.itemPath = itemPath;
    driver.push = std::move(push);
    driver.pull = std::move(pull);
    driver.makeNote = [createNote](std::function<void(std::string)> made) {
        auto note = std::make_shared<Note>();
        note->title = "清单";
        note->privacy = "off";
        createNote(note, [note, made](bool, const qx::Value&, auto) { made(note->note_id); });
    };
    driver.create = [createItem](const std::string& noteId, const std::string& text,
                                 std::function<void(bool)> done) {
        auto item = std::make_shared<Item>();
        item->note_id = noteId;
        item->setContent(content(text));
        createItem(item, [done](bool ok, auto) { done(ok); });
        return item->chunk_id;
    };
    driver.save = [updateItem](const std::string& noteId, const std::string& chunkId, auto change,
                               std::function<void(bool)> done) {
        auto item = Item::searchSingleWithWhere(
            DBWhere("note_id = ? and chunk_id = ?", {qx::Value(noteId), qx::Value(chunkId)}));
        ASSERT_TRUE(item);
        if constexpr (std::is_same_v<Item, QXTodoChunksModel>)
            change(item.get(), nullptr);
        else
            change(nullptr, item.get());
        updateItem(item, [done](bool ok, auto) { done(ok); });
    };
    driver.remove = [](const std::string& noteId, const std::string& chunkId,
                       std::function<void(bool)> done) {
        auto item = Item::searchSingleWithWhere(
            DBWhere("note_id = ? and chunk_id = ?", {qx::Value(noteId), qx::Value(chunkId)}));
        ASSERT_TRUE(item);
        Requests::loadDeleteChunkModel(item, [done](bool ok, const qx::Value&) { done(ok); });
    };
    driver.rows = [](const std::string& noteId) {
        std::vector<std::tuple<std::string, std::string, std::string, bool, bool, std::int64_t>>
            rows;
        for (const auto& item : Item::searchWithWhere(byNoteId(noteId))) {
            std::string done;
            if constexpr (std::is_same_v<Item, QXTodoChunksModel>) done = item->done;
            rows.emplace_back(item->chunk_id, item->content(), done, item->isLocal != 0,
                              item->isUpdate != 0, item->delete_at);
        }
        return rows;
    };
    return driver;
}

std::vector<ItemDriver> itemDrivers() {
    return {
        driverOf<QXTodoModel, QXTodoChunksModel, QXTodoRequestModel>(
            "todo_chunk", "/upgrade/todo_note", "/upgrade/todo_chunk",
            &QXTodoRequestModel::loadTodoCreateTodoModel,
            &QXTodoRequestModel::loadTodoChunkCreateChunkModel,
            &QXTodoRequestModel::loadTodoChunkUpdateChunkModel,
            &QXTodoRequestModel::loadSncLocalDispatchTodoChunksCompleteBlock,
            &QXTodoRequestModel::loadLatestTodoChunksCompleteBlock),
        driverOf<QXTimelineModel, QXTimelineChunksModel, QXTimelineRequestModel>(
            "timeline_chunk", "/timeline_note", "/timeline_chunk",
            &QXTimelineRequestModel::loadTimelineCreateTimelineModel,
            &QXTimelineRequestModel::loadTimelineChunkCreateChunkModel,
            &QXTimelineRequestModel::loadTimelineChunkUpdateChunkModel,
            &QXTimelineRequestModel::loadSncLocalDispatchTimelineChunksCompleteBlock,
            &QXTimelineRequestModel::loadLatestTimelineChunksCompleteBlock),
    };
}

class CreateAnswers : public CreateTurns {
protected:
    static std::string makeNote(const ItemDriver& kind) {
        auto id = std::make_shared<std::string>();
        auto made = std::make_shared<bool>(false);
        kind.makeNote([id, made](std::string noteId) {
            *id = std::move(noteId);
            *made = true;
        });
        EXPECT_TRUE(waitUntil([&] { return *made; }));
        EXPECT_TRUE(quiet());
        return *id;
    }
    // Runs a push or a pull and waits for it (its completion runs on its own queue).
    static bool run(const SyncOp& op) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        auto ok = std::make_shared<std::atomic<bool>>(false);
        op([done, ok](bool result) {
            *ok = result;
            *done = true;
        });
        EXPECT_TRUE(waitUntil([&] { return done->load(); }));
        EXPECT_TRUE(runUntilIdle());
        settle();
        return ok->load();
    }
    // Nothing in flight, nothing waiting.
    static bool quiet() {
        return waitUntil([] {
            return QXHttpsRequest::requestsInFlight() == 0 && QXUpdateTurns::waiting() == 0;
        });
    }
    // The next request of `path` is held and its answer then lost, held, or refused (503).
    void holdNext(const std::string& path, bool loseAnswer) {
        PathFault held;
        held.delay = std::chrono::minutes(1);
        held.dropReplyAfterCommit = loseAnswer;
        held.times = 1;
        server().setFault(path, held);
    }
    void refuseNext(const std::string& path) {
        PathFault refused;
        refused.httpStatus = 503;
        refused.times = 1;
        server().setFault(path, refused);
    }
    // Starts the request that ends as `ending` says, while a create of `path` is held: lost
    // (the server took it), cut off by the quit, or the delete behind it refused.
    void end(Ending ending, const std::string& path) {
        if (ending == Ending::Refused) refuseNext(path);
        if (ending == Ending::Quit) cutOff(Cut::Quit);
        server().releaseHeldReplies();
    }
    // The live records of a kind on the server (of one note, when given).
    std::vector<nlohmann::json> liveOnServer(const std::string& kind,
                                             const std::string& noteId = {}) {
        std::vector<nlohmann::json> live;
        for (auto& record : server().records(kind, userId()))
            if (record.value("delete_at", std::int64_t{0}) == 0 &&
                (noteId.empty() || record.value("note_id", std::string()) == noteId))
                live.push_back(record);
        return live;
    }
};

TEST_F(CreateAnswers, ANoteDeletedWhileItsCreateIsOutIsDeletedOnTheServerHoweverTheCreateEnds) {
    for (const Kind& kind : kinds()) {
        for (const auto& [name, ending] : kEndings) {
            SCOPED_TRACE(std::string(kind.noteType) + ", " + name);
            server().clearFaults();
            holdNext(kind.path, ending == Ending::AnswerLost);
            std::atomic<bool> created{false};
            bool removed = false;
            const std::string localId = kind.create("删掉的便签", [&](bool) { created = true; });
            ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 1; }));
            kind.remove(localId, [&](bool ok) { removed = ok; });
            EXPECT_TRUE(removed);
            EXPECT_TRUE(kind.rows().empty());
            end(ending, kind.path);
            ASSERT_TRUE(waitUntil([&] { return created.load(); }));
            ASSERT_TRUE(quiet());
            settle();
            server().clearFaults();
            EXPECT_TRUE(kind.rows().empty()) << "back before the push";

            EXPECT_TRUE(run(kind.push));
            EXPECT_TRUE(run(kind.pull));
            EXPECT_TRUE(kind.rows().empty()) << "listed again";
            EXPECT_TRUE(liveOnServer(kind.noteType).empty()) << "live on the server";
            EXPECT_EQ(QXSentNoteDeleteModel::rowCountWithWhere(DBWhere()), 0) << "unsettled";
            auto records = QXRecycleModel::searchWithWhere(
                DBWhere("note_type = ?", {qx::Value(kind.noteType)}));
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0]->title, "删掉的便签");
            QXRecycleModel::deleteWithWhere(DBWhere());
        }
    }
}

TEST_F(CreateAnswers, AnItemDeletedWhileItsCreateIsOutIsDeletedOnTheServerHoweverTheCreateEnds) {
    for (const ItemDriver& kind : itemDrivers()) {
        for (const auto& [name, ending] : kEndings) {
            SCOPED_TRACE(std::string(kind.itemType) + ", " + name);
            server().clearFaults();
            const std::string noteId = makeNote(kind);
            holdNext(kind.itemPath, ending == Ending::AnswerLost);
            std::atomic<bool> created{false};
            bool removed = false;
            const std::string localId =
                kind.create(noteId, "删掉的事项", [&](bool) { created = true; });
            ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 1; }));
            kind.remove(noteId, localId, [&](bool ok) { removed = ok; });
            EXPECT_TRUE(removed);
            end(ending, kind.itemPath);
            ASSERT_TRUE(waitUntil([&] { return created.load(); }));
            ASSERT_TRUE(quiet());
            settle();
            server().clearFaults();
            for (const auto& row : kind.rows(noteId))
                EXPECT_NE(std::get<5>(row), 0) << "listed before the push";

            EXPECT_TRUE(run(kind.push));
            EXPECT_TRUE(run(kind.pull));
            EXPECT_TRUE(kind.rows(noteId).empty()) << "listed again, or left marked";
            EXPECT_TRUE(liveOnServer(kind.itemType, noteId).empty()) << "live on the server";
        }
    }
}

// The create reached the server and its answer was lost; the user then edits the item or checks
// it off, which sends the create again by its temporary id. The server answers with the item as
// it first took it: the row must stay changed and its edit reach the server.
TEST_F(CreateAnswers, AnItemChangedAfterACreateNobodyHeardReachesTheServer) {
    struct Change {
        const char* name;
        bool todoOnly;
        std::function<void(QXTodoChunksModel*, QXTimelineChunksModel*)> apply;
        std::string text, done;
    };
    const Change changes[] = {
        {"edited", false,
         [](QXTodoChunksModel* todo, QXTimelineChunksModel* timeline) {
             if (todo) todo->setContent(content("买牛奶和面包"));
             if (timeline) timeline->setContent(content("买牛奶和面包"));
         },
         "买牛奶和面包", "off"},
        {"checked off", true,
         [](QXTodoChunksModel* todo, QXTimelineChunksModel*) {
             todo->done = "on";
             todo->done_at = 1234;
         },
         "买牛奶", "on"},
    };
    for (const ItemDriver& kind : itemDrivers()) {
        for (const Change& change : changes) {
            if (change.todoOnly && std::string(kind.itemType) != "todo_chunk") continue;
            SCOPED_TRACE(std::string(kind.itemType) + ", " + change.name);
            server().clearFaults();
            const std::string noteId = makeNote(kind);
            PathFault lost;
            lost.dropReplyAfterCommit = true;
            lost.times = 1;
            server().setFault(kind.itemPath, lost);
            std::atomic<bool> created{false};
            const std::string localId =
                kind.create(noteId, "买牛奶", [&](bool) { created = true; });
            ASSERT_TRUE(waitUntil([&] { return created.load(); }));
            ASSERT_TRUE(quiet());
            ASSERT_EQ(liveOnServer(kind.itemType, noteId).size(), 1u)
                << "the server took the create";

            std::atomic<bool> saved{false};
            kind.save(noteId, localId, change.apply, [&](bool) { saved = true; });
            ASSERT_TRUE(waitUntil([&] { return saved.load(); }));
            ASSERT_TRUE(quiet());
            EXPECT_TRUE(run(kind.push));

            const auto rows = kind.rows(noteId);
            ASSERT_EQ(rows.size(), 1u);
            const auto& [chunkId, text, done, local, changed, deleted] = rows[0];
            EXPECT_EQ(text, content(change.text));
            EXPECT_FALSE(local || changed) << "left pending";
            const auto record = server().record(kind.itemType, userId(), chunkId);
            ASSERT_FALSE(record.is_null());
            EXPECT_EQ(record.value("content", std::string()), content(change.text));
            if (std::string(kind.itemType) == "todo_chunk")
                EXPECT_EQ(record.value("done", std::string()), change.done);
            EXPECT_EQ(liveOnServer(kind.itemType, noteId).size(), 1u);
        }
    }
}

// Both creates of an item out at once (the second sent by an edit): whichever answer comes first,
// the server ends holding the edit.
TEST_F(CreateAnswers, AnItemEditedWhileItsFirstCreateIsOutReachesTheServerInEitherOrder) {
    const std::pair<const char*, Release> orders[] = {{"oldest first", Release::OldestFirst},
                                                      {"newest first", Release::NewestFirst}};
    for (const ItemDriver& kind : itemDrivers()) {
        for (const auto& [name, release] : orders) {
            SCOPED_TRACE(std::string(kind.itemType) + ", answers " + name);
            server().clearFaults();
            const std::string noteId = makeNote(kind);
            holdAnswers(kind.itemPath);
            std::atomic<bool> created{false}, saved{false};
            const std::string localId =
                kind.create(noteId, "买牛奶", [&](bool) { created = true; });
            ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 1; }));
            kind.save(
                noteId, localId,
                [](QXTodoChunksModel* todo, QXTimelineChunksModel* timeline) {
                    if (todo) todo->setContent(content("买牛奶和面包"));
                    if (timeline) timeline->setContent(content("买牛奶和面包"));
                },
                [&](bool) { saved = true; });
            ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 2; }));
            ASSERT_TRUE(releaseUntilSettled(release, [&] { return created && saved; }));
            server().clearFaults();
            EXPECT_TRUE(run(kind.push));

            const auto rows = kind.rows(noteId);
            ASSERT_EQ(rows.size(), 1u);
            const auto& [chunkId, text, done, local, changed, deleted] = rows[0];
            EXPECT_EQ(text, content("买牛奶和面包"));
            EXPECT_FALSE(local || changed) << "left pending";
            EXPECT_EQ(server().record(kind.itemType, userId(), chunkId).value("content", ""),
                      content("买牛奶和面包"));
        }
    }
}

// A note's create reached the server unheard (its answer lost), and another device renamed the
// note since; this device has not touched it. The push meets the server's copy by the local id:
// the other device's title stays, on the server and here, and this device's is kept as a backup
// record of the note. With or without a pull before the push.
TEST_F(CreateAnswers, AnotherDevicesEditOfANoteWhoseCreateWasUnheardIsKept) {
    for (const Kind& kind : kinds()) {
        for (const bool pullFirst : {false, true}) {
            SCOPED_TRACE(std::string(kind.noteType) + (pullFirst ? ", pull first" : ""));
            server().clearFaults();
            PathFault lost;
            lost.dropReplyAfterCommit = true;
            lost.times = 1;
            server().setFault(kind.path, lost);
            std::atomic<bool> created{false};
            const std::string localId = kind.create("这台设备", [&](bool) { created = true; });
            ASSERT_TRUE(waitUntil([&] { return created.load(); }));
            ASSERT_TRUE(quiet());
            const auto records = server().records(kind.noteType, userId());
            ASSERT_FALSE(records.empty());
            const std::string serverId = records.back().value("note_id", std::string());
            // Another device renames it (the server stamps the write).
            ASSERT_EQ(server().seed(kind.noteType, userId(),
                                    {{{"note_id", serverId}, {"title", "另一台设备"}}}),
                      1);
            if (pullFirst) EXPECT_TRUE(run(kind.pull));
            EXPECT_TRUE(run(kind.push));
            EXPECT_TRUE(run(kind.pull));

            EXPECT_EQ(server().record(kind.noteType, userId(), serverId).value("title", ""),
                      "另一台设备");
            const auto rows = kind.rows();
            ASSERT_EQ(rows.size(), 1u);
            const auto& [id, title, local, changed] = rows[0];
            EXPECT_EQ(id, serverId);
            EXPECT_EQ(title, "另一台设备");
            EXPECT_FALSE(local || changed);
            auto backups = QXCommonRecordModel::searchWithWhere(byNoteId(serverId));
            ASSERT_EQ(backups.size(), 1u) << "this device's version kept";
            EXPECT_EQ(backups[0]->title, "这台设备");
            bool removed = false;
            kind.remove(serverId, [&](bool) { removed = true; });
            ASSERT_TRUE(waitUntil([&] { return removed; }));
            QXRecycleModel::deleteWithWhere(DBWhere());
            QXCommonRecordModel::deleteWithWhere(DBWhere());
        }
    }
}

// An item update answered "NoteNotFound" while the item's delete is out: the item is gone on
// the server and deleted here; no row is left behind, seen by no list and sent by no push.
TEST_F(CreateAnswers, AnItemTheServerLostWhileItsDeleteIsOutLeavesNoRow) {
    const ItemDriver kind = itemDrivers()[0];
    const std::string noteId = makeNote(kind);
    std::atomic<bool> created{false};
    const std::string localId = kind.create(noteId, "事项", [&](bool) { created = true; });
    ASSERT_TRUE(waitUntil([&] { return created.load(); }));
    ASSERT_TRUE(quiet());
    const auto rows = kind.rows(noteId);
    ASSERT_EQ(rows.size(), 1u);
    const std::string chunkId = std::get<0>(rows[0]);
    ASSERT_NE(chunkId, localId);

    // The update and the delete are both answered "NoteNotFound", the update first.
    PathFault gone;
    gone.code = "NoteNotFound";
    gone.delay = std::chrono::minutes(1);
    gone.times = 2;
    server().setFault(kind.itemPath, gone);
    std::atomic<bool> saved{false}, removed{false};
    kind.save(
        noteId, chunkId,
        [](QXTodoChunksModel* todo, QXTimelineChunksModel*) { todo->setContent(content("改")); },
        [&](bool) { saved = true; });
    ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 1; }));
    kind.remove(noteId, chunkId, [&](bool) { removed = true; });
    ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 2; }));
    const auto held = server().heldRequests();
    ASSERT_TRUE(server().releaseHeldReply(held.begin()->first));
    ASSERT_TRUE(waitUntil([&] { return saved.load(); }));
    settle();
    server().releaseHeldReplies();
    ASSERT_TRUE(waitUntil([&] { return removed.load(); }));
    ASSERT_TRUE(quiet());
    server().clearFaults();
    EXPECT_TRUE(run(kind.push));
    EXPECT_TRUE(kind.rows(noteId).empty());
}

} // namespace
