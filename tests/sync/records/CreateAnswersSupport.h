#pragma once
// What the tests of create answers share: item kinds driven by their request class, and a
// fixture that pushes, pulls and ends a held create as a test asks.
#include "CreateTurnsSupport.h"

#include <atomic>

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
    // The pull of a refresh: the lists, then their items.
    SyncOp pullAll;
    // The server's kind of the list.
    const char* noteType;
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
                    SyncOp push, SyncOp pull, SyncOp pullAll, const char* noteType) {
    ItemDriver driver;
    driver.pullAll = std::move(pullAll);
    driver.noteType = noteType;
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
            &QXTodoRequestModel::loadLatestTodoChunksCompleteBlock,
            &QXTodoRequestModel::loadLatestTodoAndTodoChunksCompleteBlock, "todo_note"),
        driverOf<QXTimelineModel, QXTimelineChunksModel, QXTimelineRequestModel>(
            "timeline_chunk", "/timeline_note", "/timeline_chunk",
            &QXTimelineRequestModel::loadTimelineCreateTimelineModel,
            &QXTimelineRequestModel::loadTimelineChunkCreateChunkModel,
            &QXTimelineRequestModel::loadTimelineChunkUpdateChunkModel,
            &QXTimelineRequestModel::loadSncLocalDispatchTimelineChunksCompleteBlock,
            &QXTimelineRequestModel::loadLatestTimelineChunksCompleteBlock,
            &QXTimelineRequestModel::loadLatestTimelineAndTimelineChunksCompleteBlock,
            "timeline_note"),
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
    // The next answers of `path` are lost after the server committed them.
    void loseNext(const std::string& path, int times = 1) {
        PathFault lost;
        lost.dropReplyAfterCommit = true;
        lost.times = times;
        server().setFault(path, lost);
    }
    // A note of the kind whose create reached the server unheard (its answer lost), the faults
    // cleared: answers the server's id ("" when the server holds none).
    std::string unheardNote(const Kind& kind, const std::string& title) {
        server().clearFaults();
        // Twice: a send the transport repeats on a closed reused connection loses its answer as
        // well; what is left of the fault goes once the create ended.
        loseNext(kind.path, 2);
        auto created = std::make_shared<std::atomic<bool>>(false);
        kind.create(title, [created](bool) { *created = true; });
        EXPECT_TRUE(waitUntil([&] { return created->load(); }));
        EXPECT_TRUE(quiet());
        server().clearFaults();
        const auto records = server().records(kind.noteType, userId());
        return records.empty() ? std::string() : records.back().value("note_id", std::string());
    }
    // An item whose create reached the server unheard (its answer lost); answers its temporary
    // id.
    std::string unheardItem(const ItemDriver& kind, const std::string& noteId,
                            const std::string& text) {
        loseNext(kind.itemPath);
        auto created = std::make_shared<std::atomic<bool>>(false);
        const std::string id = kind.create(noteId, text, [created](bool) { *created = true; });
        EXPECT_TRUE(waitUntil([&] { return created->load(); }));
        EXPECT_TRUE(quiet());
        return id;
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

} // namespace
