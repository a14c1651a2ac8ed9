#pragma once
// What the tests of the outbox's faults share: a fixture that drives every note, item and
// folder kind through held, lost and refused answers and reads what the server and the tables
// hold afterwards.
#include "CreateAnswersSupport.h"
#include "FolderSupport.h"

#include "model/QXFolderModel.h"
#include "model/QXOutboxModel.h"
#include "sync/QXFolderRequestModel.h"
#include "sync/QXRecordKey.h"
#include "sync/QXRecycleRestore.h"

namespace {

using FolderPtr = QXFolderRequestModel::FolderPtr;

class OutboxFaults : public CreateAnswers {
protected:
    // Starts an operation and waits for its completion, then for nothing to be in flight.
    static bool done(const std::function<void(std::function<void(bool)>)>& start) {
        return completed(start) && quiet();
    }
    // A note of the kind holding one item "item", both answered: the note's id and the item's.
    static std::pair<std::string, std::string> makeNoteWithItem(const ItemDriver& kind) {
        const std::string noteId = makeNote(kind);
        EXPECT_TRUE(done([&](auto finish) { kind.create(noteId, "item", finish); }));
        const auto rows = kind.rows(noteId);
        EXPECT_EQ(rows.size(), 1u);
        return {noteId, rows.empty() ? std::string() : std::get<0>(rows.at(0))};
    }
    // Starts an operation without waiting for it; the flag tells when it completed.
    static std::shared_ptr<std::atomic<bool>>
    start(const std::function<void(std::function<void(bool)>)>& operation) {
        auto finished = std::make_shared<std::atomic<bool>>(false);
        operation([finished](bool) { *finished = true; });
        return finished;
    }
    // The same while a held request stays in flight.
    static bool completed(const std::function<void(std::function<void(bool)>)>& start) {
        auto finished = std::make_shared<std::atomic<bool>>(false);
        start([finished](bool) { *finished = true; });
        return waitUntil([&] { return finished->load(); });
    }
    static std::string liveTitles(const Kind& kind) {
        std::string titles;
        for (const auto& [id, title, local, changed] : kind.rows())
            titles += title + ";";
        return titles;
    }
    static std::vector<std::shared_ptr<QXRecycleModel>> recycled(const Kind& kind) {
        return QXRecycleModel::searchWithWhere(
            DBWhere("note_type = ?", {qx::Value(kind.noteType)}));
    }
    std::vector<std::string> liveTitlesOnServer(const Kind& kind) {
        std::vector<std::string> titles;
        for (const auto& record : liveOnServer(kind.noteType))
            titles.push_back(record.value("title", std::string()));
        return titles;
    }
    static bool nothingOwed() { return QXOutboxModel::rowCountWithWhere(DBWhere()) == 0; }
    // The lane (QXRecordKey) of a note of the kind: a test acting as another device writes in it.
    static std::string laneOf(const Kind& kind, const std::string& noteId) {
        const std::string type = kind.noteType;
        return type == "common_note" ? QXNoteKey<QXCommonModel>(noteId)
               : type == "todo_note" ? QXNoteKey<QXTodoModel>(noteId)
                                     : QXNoteKey<QXTimelineModel>(noteId);
    }
    void clearAll() {
        server().clearFaults();
        QXRecycleModel::deleteWithWhere(DBWhere());
    }
    static void addItems(const Kind& kind, const std::string& noteId, int count) {
        for (int i = 0; i < count; ++i) {
            if (std::string(kind.noteType) == "todo_note") {
                auto item = std::make_shared<QXTodoChunksModel>();
                item->note_id = noteId;
                item->setContent(content("事项" + std::to_string(i)));
                ASSERT_TRUE(done([&](auto finish) {
                    QXTodoRequestModel::loadTodoChunkCreateChunkModel(
                        item, [finish](bool ok, auto) { finish(ok); });
                }));
            } else if (std::string(kind.noteType) == "timeline_note") {
                auto item = std::make_shared<QXTimelineChunksModel>();
                item->note_id = noteId;
                item->setContent(content("事项" + std::to_string(i)));
                ASSERT_TRUE(done([&](auto finish) {
                    QXTimelineRequestModel::loadTimelineChunkCreateChunkModel(
                        item, [finish](bool ok, auto) { finish(ok); });
                }));
            }
        }
    }
    static std::size_t itemCount(const Kind& kind) {
        return std::string(kind.noteType) == "common_note" ? 0 : 2;
    }
};

class OutboxFolderFaults : public OutboxFaults {
protected:
    static FolderPtr newFolder(const std::string& name) { return qx::test::newFolder(name); }
    static bool folderSync() {
        return run([](std::function<void(bool)> finish) {
            QXFolderRequestModel::loadSnclocalFolderAndAllFolderCompltetBlock(std::move(finish));
        });
    }
    std::vector<std::string> liveFolderNamesOnServer() {
        std::vector<std::string> names;
        for (const auto& record : server().records("folder", userId()))
            if (record.value("delete_at", std::int64_t{0}) == 0)
                names.push_back(record.value("folder_name", std::string()));
        return names;
    }
    static std::vector<std::string> localFolderNames() {
        std::vector<std::string> names;
        for (const auto& folder : QXFolderModel::searchWithWhere(DBWhere()))
            names.push_back(folder->folder_name);
        return names;
    }
};

} // namespace
