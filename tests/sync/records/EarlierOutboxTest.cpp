#include "CreateAnswersSupport.h"

#include "model/QXNoteDatabase.h"
#include "model/QXOutboxModel.h"
#include "model/QXTimelineModel.h"
#include "model/QXTodoModel.h"
#include "storage/orm/DBHelper.h"
#include "sync/QXOutbox.h"

// A database an earlier build left: the deletes of notes it owed the server were kept in a
// table of their own ("note_delete_sent_<user>"), and a folder's owed delete carried no
// server id. Today's outbox takes them in on first use, and the push sends them.
namespace {

class EarlierOutbox : public CreateAnswers {
protected:
    // Starts an operation and waits for its completion, then for nothing to be in flight.
    static bool waitFor(const std::function<void(std::function<void(bool)>)>& start) {
        auto finished = std::make_shared<std::atomic<bool>>(false);
        start([finished](bool) { *finished = true; });
        return waitUntil([&] { return finished->load(); }) && quiet();
    }
    static std::string earlierTable() {
        return QXNoteDatabase::perUserTableName("note_delete_sent_%@");
    }
    static bool earlierTableExists() {
        return QXNoteDatabase::getUsingDBHelper()->getTableCreatedWithTableName(earlierTable());
    }
    // Moves today's delete entries into the earlier build's table, in its form.
    static void writeAsEarlierBuild() {
        auto helper = QXNoteDatabase::getUsingDBHelper();
        const std::string earlier = '"' + earlierTable() + '"';
        const std::string outbox = '"' + QXOutboxModel::getTableName() + '"';
        ASSERT_TRUE(helper->executeSQL("create table " + earlier +
                                       " (note_id text, note_type text, lasting integer,"
                                       " isLocal integer, primary key (note_id, note_type))"));
        ASSERT_TRUE(helper->executeSQL(
            "insert into " + earlier +
            " select case when server_id = '' then origin_id else server_id end, family,"
            " op = 'delete', server_id = '' from " +
            outbox +
            " where kind = 'note' and op in"
            " ('delete', 'deleting')"));
        ASSERT_TRUE(helper->executeSQL("delete from " + outbox + " where op like 'delet%'"));
    }
};

// A note deleted while its create's answer was lost, its owed delete written by the earlier
// build: the push creates it again by its temporary id and deletes the server's note.
TEST_F(EarlierOutbox, AnOwedNoteDeleteOfAnEarlierBuildIsSent) {
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.noteType);
        server().clearFaults();
        QXRecycleModel::deleteWithWhere(DBWhere());
        PathFault lost;
        lost.dropReplyAfterCommit = true;
        server().setFault(kind.path, lost);
        std::string id;
        ASSERT_TRUE(waitFor([&](auto finish) { id = kind.create("旧版删掉的", finish); }));
        ASSERT_TRUE(waitFor([&](auto finish) { kind.remove(id, finish); }));
        ASSERT_EQ(liveOnServer(kind.noteType).size(), 1u);
        writeAsEarlierBuild();
        server().clearFaults();

        for (int refresh = 0; refresh < 2; ++refresh) {
            EXPECT_TRUE(run(kind.push));
            EXPECT_TRUE(run(kind.pull));
        }
        EXPECT_TRUE(kind.rows().empty()) << "listed again";
        EXPECT_TRUE(liveOnServer(kind.noteType).empty()) << "live on the server";
        EXPECT_FALSE(earlierTableExists());
        EXPECT_EQ(QXOutboxModel::rowCountWithWhere(DBWhere()), 0);
        EXPECT_EQ(
            QXRecycleModel::rowCountWithWhere(DBWhere("note_type = ?", {qx::Value(kind.noteType)})),
            1);
    }
}

// An item an earlier build marked deleted (its delete cut off) carries no outbox entry: the push
// owes it and deletes the server's item.
TEST_F(EarlierOutbox, AnItemAnEarlierBuildMarkedDeletedIsDeletedByThePush) {
    for (const ItemDriver& kind : itemDrivers()) {
        SCOPED_TRACE(kind.itemType);
        const std::string noteId = makeNote(kind);
        std::string chunkId;
        ASSERT_TRUE(
            waitFor([&](auto finish) { chunkId = kind.create(noteId, "旧版删掉的事项", finish); }));
        auto rows = kind.rows(noteId);
        ASSERT_EQ(rows.size(), 1u);
        const std::string serverId = std::get<0>(rows[0]);
        ASSERT_EQ(liveOnServer(kind.itemType, noteId).size(), 1u);
        auto helper = QXNoteDatabase::getUsingDBHelper();
        const std::string table = std::string(kind.itemType) == "todo_chunk"
                                      ? QXTodoChunksModel::getTableName()
                                      : QXTimelineChunksModel::getTableName();
        ASSERT_TRUE(
            helper->executeSQL("update \"" + table + "\" set delete_at = 5 where chunk_id = ?",
                               {qx::Value(serverId)}));
        ASSERT_EQ(QXOutboxModel::rowCountWithWhere(DBWhere()), 0);

        EXPECT_TRUE(run(kind.push));
        EXPECT_TRUE(liveOnServer(kind.itemType, noteId).empty()) << "live on the server";
        EXPECT_TRUE(kind.rows(noteId).empty());
        EXPECT_EQ(QXOutboxModel::rowCountWithWhere(DBWhere()), 0);
    }
}

// Each form of an earlier entry, as today's outbox reads it (a folder's without its server id).
TEST_F(EarlierOutbox, EarlierEntriesAreReadInTodaysForm) {
    auto helper = QXNoteDatabase::getUsingDBHelper();
    const std::string earlier = '"' + earlierTable() + '"';
    ASSERT_TRUE(helper->executeSQL("create table " + earlier +
                                   " (note_id text, note_type text, lasting integer,"
                                   " isLocal integer, primary key (note_id, note_type))"));
    ASSERT_TRUE(helper->executeSQL("insert into " + earlier +
                                   " values ('900', 'common_note', 1, 0),"
                                   " ('1797000000000001', 'todo_note', 1, 1),"
                                   " ('901', 'timeline_note', 0, 0)"));
    QXOutboxModel folder;
    folder.op_key = "delete/folder/folder/77";
    folder.kind = "folder";
    folder.family = "folder";
    folder.origin_id = "77";
    folder.op = "delete";
    ASSERT_TRUE(folder.saveToDB());

    ASSERT_TRUE(QXOutbox::adoptEarlierEntries());
    EXPECT_EQ(QXOutbox::owedDeletes(QXOutbox::kNote, "common_note"),
              std::vector<std::string>{"900"});
    auto local = QXOutbox::owedDeleteEntries(QXOutbox::kNote, "todo_note");
    ASSERT_EQ(local.size(), 1u);
    EXPECT_EQ(local[0]->recordId(), "1797000000000001");
    EXPECT_TRUE(local[0]->server_id.empty()) << "the server's id is not known yet";
    EXPECT_TRUE(QXOutbox::isDeleteOpen(QXOutbox::kNote, "timeline_note", "901"));
    EXPECT_FALSE(QXOutbox::isDeleteOwed(QXOutbox::kNote, "timeline_note", "901"));
    EXPECT_EQ(QXOutbox::owedDeletes(QXOutbox::kFolder, QXOutbox::kFolderFamily),
              std::vector<std::string>{"77"});
    EXPECT_FALSE(earlierTableExists());
}

// An item create left open with neither its item nor its note here (the note went to the
// recycle bin while the create, waiting its turn, then left and its answer was lost; or an
// earlier build left it so): nothing can send it again. The push settles it, and the pulls of
// the kind take replies in again (another device's new list arrives).
TEST_F(EarlierOutbox, AnItemCreateWhoseNoteLeftDoesNotShutThePulls) {
    for (const ItemDriver& kind : itemDrivers()) {
        SCOPED_TRACE(kind.itemType);
        QXOutboxModel entry;
        entry.op_key = std::string("create/item/") + kind.noteType + "/1797000000000077";
        entry.kind = "item";
        entry.family = kind.noteType;
        entry.origin_id = "1797000000000077";
        entry.parent_id = "4242";
        entry.op = "create";
        ASSERT_TRUE(entry.saveToDB());
        const std::string otherList = std::string("other-") + kind.noteType;
        ASSERT_EQ(server().seed(kind.noteType, userId(),
                                {{{"note_id", otherList}, {"title", "另一台设备的清单"}}}),
                  1);

        EXPECT_TRUE(run(kind.push));
        EXPECT_TRUE(run(kind.pullAll)) << "the pull is still shut";
        EXPECT_EQ(QXOutboxModel::rowCountWithWhere(DBWhere("op = 'create'")), 0);
        const DBWhere byId("note_id = ?", {qx::Value(otherList)});
        const auto listed = std::string(kind.noteType) == "todo_note"
                                ? QXTodoModel::rowCountWithWhere(byId)
                                : QXTimelineModel::rowCountWithWhere(byId);
        EXPECT_EQ(listed, 1) << "the other device's list did not arrive";
    }
}

} // namespace
