#include "OrchestrationFixture.h"

#include "NotesServer.h"
#include "model/QXCommonModel.h"
#include "model/QXLatestUpdateTimeModel.h"
#include "model/QXRecycleModel.h"
#include "model/QXTimelineChunksModel.h"
#include "model/QXTimelineModel.h"
#include "model/QXTodoChunksModel.h"
#include "model/QXTodoModel.h"
#include "sync/QXHttpsRequest.h"
#include "sync/QXRequestModel.h"

#include <limits>

namespace {

using qx::server::PathFault;
using qx::server::ReplyCorruption;

DBWhere byNote(const std::string& id) {
    return DBWhere("note_id = ?", {qx::Value(id)});
}

template <class Note>
void saveNote(const std::string& id, const std::string& title, int isLocal, int isUpdate) {
    Note note;
    note.note_id = id;
    note.title = title;
    note.isLocal = static_cast<signed char>(isLocal);
    note.isUpdate = static_cast<signed char>(isUpdate);
    // Counted as this build counts the rows it writes (a local row of count 0 is an earlier
    // build's, taken in as a create that may have been taken).
    note.change_count = isLocal || isUpdate ? 1 : 0;
    ASSERT_TRUE(note.saveToDB());
}

template <class Item>
void saveItem(const std::string& noteId, const std::string& chunkId, bool edited = false) {
    Item item;
    item.note_id = noteId;
    item.chunk_id = chunkId;
    item.isUpdate = edited ? 1 : 0;
    item.change_count = edited ? 1 : 0;
    ASSERT_TRUE(item.saveToDB());
}

class FullDownload : public OrchestrationTest {
protected:
    // The device's tables before the download: clean rows the server lacks, pending rows, and
    // a pending edit of a note the server also holds.
    void SetUp() override {
        RecordsTest::SetUp();
        saveNote<QXCommonModel>("c-gone", "clean, gone on the server", 0, 0);
        saveNote<QXCommonModel>("c-edited", "edited offline", 0, 1);
        saveNote<QXCommonModel>("c-offline", "made offline", 1, 0);
        saveNote<QXTodoModel>("d-gone", "clean to-do", 0, 0);
        saveItem<QXTodoChunksModel>("d-gone", "d-gone-1");
        saveNote<QXTimelineModel>("t-kept", "timeline the server lacks", 0, 0);
        ASSERT_EQ(server().seed("common_note", userId(),
                                {{{"note_id", "c-edited"}, {"title", "server copy"}},
                                 {{"note_id", "c-new"}, {"title", "from the server"}}}),
                  2);
        ASSERT_EQ(server().seed("todo_note", userId(), {{{"note_id", "d-new"}}}), 1);
        ASSERT_EQ(server().seed("todo_chunk", userId(),
                                {{{"note_id", "d-new"}, {"chunk_id", "d-new-1"}}}),
                  1);
        ASSERT_EQ(server().seed("timeline_note", userId(), {{{"note_id", "t-new"}}}), 1);
    }

    SyncOutcome download() {
        return runSync([](auto done) { QXRequestModel::loadAllNoteProgressBlock({}, done); });
    }

    std::int64_t serverUpdateAt(const std::string& kind, const std::string& id) {
        return server().record(kind, userId(), id).value("update_at", std::int64_t{0});
    }
};

TEST_F(FullDownload, AFailureOfAnyKindLeavesEveryTableAsItWas) {
    struct Case {
        const char* name;
        std::function<void(qx::server::NotesServer&)> arrange;
    };
    const Case cases[] = {
        {"refused",
         [](auto& s) {
             PathFault fault;
             fault.code = "ServerBusy";
             fault.msg = "busy";
             s.setFault("/upgrade/all", fault);
         }},
        {"unreachable",
         [](auto& s) {
             PathFault fault;
             fault.httpStatus = 503;
             s.setFault("/upgrade/all", fault);
         }},
        {"connection lost after the server answered",
         [](auto& s) {
             PathFault fault;
             fault.dropReplyAfterCommit = true;
             s.setFault("/upgrade/all", fault);
         }},
        {"a list missing",
         [](auto& s) {
             s.corruptNextReply("/upgrade/all", "todo_chunks", ReplyCorruption::MissingKey);
         }},
        {"a list of the wrong type",
         [](auto& s) {
             s.corruptNextReply("/upgrade/all", "common_notes", ReplyCorruption::WrongType);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = snapshotOfAllTables();
        c.arrange(server());
        EXPECT_FALSE(download().ok());
        EXPECT_EQ(snapshotOfAllTables(), before);
        server().clearFaults();
    }
}

TEST_F(FullDownload, AReplyOverTheSizeBoundFailsAndReplacesNothing) {
    const auto before = snapshotOfAllTables();
    // The reply goes to a file: its bound is the download's.
    const std::size_t previous = QXHttpsRequest::setMaxDownloadBytes(64);
    const bool ok = download().ok();
    QXHttpsRequest::setMaxDownloadBytes(previous);
    EXPECT_FALSE(ok);
    EXPECT_EQ(snapshotOfAllTables(), before);
    EXPECT_EQ(previous, QXHttpsRequest::kMaxDownloadBytes);
}

TEST_F(FullDownload, SuccessReplacesCleanRowsAndKeepsPendingOnes) {
    ASSERT_TRUE(download().ok());
    // Clean common and to-do notes the server lacks leave the lists for the recycle bin (with
    // their items); the server's are stored clean.
    EXPECT_EQ(QXCommonModel::rowCountWithWhere(byNote("c-gone")), 0);
    EXPECT_EQ(QXTodoModel::rowCountWithWhere(byNote("d-gone")), 0);
    EXPECT_EQ(QXTodoChunksModel::rowCountWithWhere(byNote("d-gone")), 0);
    EXPECT_EQ(QXRecycleModel::rowCountWithWhere(byNote("c-gone")), 1);
    auto recycledTodo = QXRecycleModel::searchSingleWithWhere(byNote("d-gone"));
    ASSERT_TRUE(recycledTodo);
    EXPECT_FALSE(recycledTodo->chunksArray.empty());
    auto fresh = QXCommonModel::searchSingleWithWhere(byNote("c-new"));
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->title, "from the server");
    EXPECT_EQ(fresh->isLocal + fresh->isUpdate, 0);
    EXPECT_EQ(QXTodoChunksModel::rowCountWithWhere(byNote("d-new")), 1);
    // Rows holding local work keep it.
    auto edited = QXCommonModel::searchSingleWithWhere(byNote("c-edited"));
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->title, "edited offline");
    EXPECT_EQ(edited->isUpdate, 1);
    auto offline = QXCommonModel::searchSingleWithWhere(byNote("c-offline"));
    ASSERT_TRUE(offline);
    EXPECT_EQ(offline->isLocal, 1);
    // Timeline notes the server lacks stay; the server's are added.
    EXPECT_EQ(QXTimelineModel::rowCountWithWhere(byNote("t-kept")), 1);
    EXPECT_EQ(QXTimelineModel::rowCountWithWhere(byNote("t-new")), 1);
    // Each watermark is the newest update_at the reply carried; the timeline notes' stays while
    // a clean one the reply did not list is kept (the next pull tells whether it was deleted).
    auto watermark = QXLatestUpdateTimeModel::searchWithWhere();
    ASSERT_EQ(watermark.size(), 1u);
    EXPECT_EQ(watermark[0]->common_latesAt, std::max(serverUpdateAt("common_note", "c-edited"),
                                                     serverUpdateAt("common_note", "c-new")));
    EXPECT_EQ(watermark[0]->todo_chunks_latesAt, serverUpdateAt("todo_chunk", "d-new-1"));
    EXPECT_EQ(watermark[0]->timeline_latesAt, 0);
    EXPECT_EQ(watermark[0]->timeline_chunks_latesAt, 0);
}

// A timeline note and its item that the server deleted before the download, clean here or
// holding edits: the reply lists live records only, so they stay through it, and their kinds'
// watermarks stay where they were, so that the next pull brings the deletions (moved past them,
// nothing ever would: an edit would stay pending for good). The edits go into the recycle bin
// with the note.
TEST_F(FullDownload, ATimelineRecordDeletedBeforeTheDownloadGoesAtTheNextPull) {
    for (const bool edited : {false, true}) {
        SCOPED_TRACE(edited ? "holding edits" : "clean");
        const std::string id = edited ? "t-edited" : "t-kept";
        if (edited) saveNote<QXTimelineModel>(id, "edited here", 0, 1);
        saveItem<QXTimelineChunksModel>(id, id + "-1", edited);
        ASSERT_EQ(server().seed("timeline_note", userId(), {{{"note_id", id}, {"delete_at", 1}}}),
                  1);
        ASSERT_EQ(server().seed("timeline_chunk", userId(),
                                {{{"note_id", id}, {"chunk_id", id + "-1"}, {"delete_at", 1}}}),
                  1);
        // Written after the deletions: the newest stamps of the reply are past them.
        ASSERT_EQ(server().seed("timeline_note", userId(), {{{"note_id", id + "-newer"}}}), 1);
        ASSERT_EQ(server().seed("timeline_chunk", userId(),
                                {{{"note_id", id + "-newer"}, {"chunk_id", id + "-newer-1"}}}),
                  1);
        ASSERT_TRUE(download().ok());
        EXPECT_EQ(QXTimelineModel::rowCountWithWhere(byNote(id)), 1);
        ASSERT_TRUE(runSync([](auto done) {
                        QXRequestModel::loadLatestDispatchAllNoteCompleteBlock(done);
                    }).ok());
        EXPECT_EQ(QXTimelineModel::rowCountWithWhere(byNote(id)), 0);
        EXPECT_EQ(QXTimelineChunksModel::rowCountWithWhere(byNote(id)), 0);
        EXPECT_EQ(QXTimelineModel::rowCountWithWhere(byNote("t-new")), 1);
        if (!edited) continue;
        auto recycled = QXRecycleModel::searchSingleWithWhere(byNote(id));
        ASSERT_TRUE(recycled);
        EXPECT_EQ(recycled->title, "edited here");
        EXPECT_EQ(recycled->chunksArray.size(), 1u);
    }
}

TEST_F(FullDownload, AWatermarkOnlyMovesForward) {
    QXLatestUpdateTimeModel row;
    row.common_latesAt = std::numeric_limits<std::int64_t>::max() - 1;
    ASSERT_TRUE(row.saveToDB());
    ASSERT_TRUE(download().ok());
    auto watermark = QXLatestUpdateTimeModel::searchWithWhere();
    ASSERT_EQ(watermark.size(), 1u);
    EXPECT_EQ(watermark[0]->common_latesAt, std::numeric_limits<std::int64_t>::max() - 1);
    EXPECT_EQ(watermark[0]->todo_latesAt, serverUpdateAt("todo_note", "d-new"));
}

TEST_F(FullDownload, AToDoTheServerLacksGoesToTheRecycleBinWithItsUnpushedItems) {
    QXTodoChunksModel item;
    item.note_id = "d-gone";
    item.chunk_id = "d-gone-2";
    item.setContent("typed offline");
    item.isLocal = 1;
    item.change_count = 1; // this build's row
    ASSERT_TRUE(item.saveToDB());
    ASSERT_TRUE(download().ok());
    EXPECT_EQ(QXTodoModel::rowCountWithWhere(byNote("d-gone")), 0);
    EXPECT_EQ(QXTodoChunksModel::rowCountWithWhere(byNote("d-gone")), 0);
    auto recycled = QXRecycleModel::searchSingleWithWhere(byNote("d-gone"));
    ASSERT_TRUE(recycled);
    EXPECT_EQ(recycled->note_type, "todo_note");
    const std::string items = qx::Value(recycled->chunksArray).toJSON(false).value_or("");
    EXPECT_NE(items.find("typed offline"), std::string::npos);
}

} // namespace
