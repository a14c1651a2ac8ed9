#include "OrchestrationFixture.h"

#include "NotesServer.h"
#include "model/QXCommonModel.h"
#include "model/QXOutboxModel.h"
#include "model/QXRecycleModel.h"
#include "platform/foundation/Value.h"
#include "sync/QXAcknowledgedStamps.h"
#include "sync/QXCommonRequestModel.h"
#include "sync/QXFullDownloadStore.h"
#include "sync/QXOutbox.h"
#include "sync/QXRecordRequest.h"
#include "sync/QXReplyFile.h"

#include <fstream>

// The full download's reply is the server's state when it was read. A note made here while the
// reply was on its way (its create answered, its row re-keyed and clean) is not in it, and must
// not be taken for a note the server no longer has.
namespace {

class FullDownloadAcknowledged : public OrchestrationTest {
protected:
    // The server's full download reply, written to a file as the session writes it.
    std::shared_ptr<QXReplyFile> replyFile() {
        Completion<qx::Value> replied;
        QXRecordRequest::fetch(
            QXRecordRequest::url("/upgrade/all"),
            [&](const qx::Value& reply) { replied.block()(reply); }, [] {});
        EXPECT_TRUE(waitUntil([&] { return replied.done(); }));
        const auto text = replied.get<0>().toJSON();
        EXPECT_TRUE(text);
        const std::string path = home.path() + "/full-download.json";
        std::ofstream(path, std::ios::binary) << text.value_or("");
        return std::make_shared<QXReplyFile>(path);
    }
};

TEST_F(FullDownloadAcknowledged, ANoteAnsweredAfterTheDownloadWasAskedForIsStillListed) {
    ASSERT_EQ(server().seed("common_note", userId(),
                            {{{"note_id", "c-server"}, {"title", "from the server"}}}),
              1);
    const std::uint64_t asked = QXOutbox::askedNow();
    auto file = replyFile();

    // Made while the reply was on its way: created and answered before the reply is stored.
    auto note = std::make_shared<QXCommonModel>();
    note->title = "刚写的";
    note->privacy = "off";
    Completion<bool, const qx::Value&, std::shared_ptr<QXCommonModel>> created;
    QXCommonRequestModel::loadCommonCreateModel(note, created.block());
    awaitOnce(created);
    ASSERT_TRUE(created.get<0>());
    const std::string serverId = note->note_id;

    std::string problem;
    auto store = QXFullDownloadStore::scan(file, problem);
    ASSERT_TRUE(store) << problem;
    store->keepAcknowledgedAfter(asked);
    ASSERT_TRUE(store->store(userId(), [](std::size_t, std::size_t) {}));

    auto kept = QXCommonModel::searchSingleWithWhere(DBWhere("note_id = ?", {qx::Value(serverId)}));
    ASSERT_TRUE(kept) << "dropped as a note the server no longer has";
    EXPECT_EQ(kept->title, "刚写的");
    EXPECT_TRUE(QXCommonModel::searchSingleWithWhere(DBWhere("note_id = 'c-server'")));
}

// A clean note the server no longer lists, and that no write of this run concerns, still goes.
TEST_F(FullDownloadAcknowledged, ACleanNoteTheServerLacksStillGoes) {
    QXCommonModel gone;
    gone.note_id = "c-gone";
    gone.title = "gone";
    ASSERT_TRUE(gone.saveToDB());
    const std::uint64_t asked = QXOutbox::askedNow();
    auto file = replyFile();
    std::string problem;
    auto store = QXFullDownloadStore::scan(file, problem);
    ASSERT_TRUE(store) << problem;
    store->keepAcknowledgedAfter(asked);
    ASSERT_TRUE(store->store(userId(), [](std::size_t, std::size_t) {}));
    EXPECT_FALSE(QXCommonModel::searchSingleWithWhere(DBWhere("note_id = 'c-gone'")));
}

// A note this device deleted, the delete answered after a reply listing it live was read (the
// full download, a pull) and before that reply is stored: the note does not come back (it once
// did, and the user's later edits of it were lost when the delete's effect showed).
class DeletedWhileAReplyWasOut : public FullDownloadAcknowledged {
protected:
    // "c-mine", pulled here clean.
    void holdMine() {
        ASSERT_EQ(
            server().seed("common_note", userId(), {{{"note_id", "c-mine"}, {"title", "mine"}}}),
            1);
        Completion<bool> pulled;
        QXCommonRequestModel::loadLatestCommonCompleteBlock(pulled.block());
        awaitOnce(pulled);
        ASSERT_TRUE(pulled.get<0>());
        ASSERT_TRUE(stored());
    }
    void deleteMine() {
        Completion<bool, const qx::Value&> deleted;
        QXCommonRequestModel::loadDeleteCommon(stored(), deleted.block());
        awaitOnce(deleted);
        ASSERT_TRUE(deleted.get<0>());
        ASSERT_FALSE(stored());
        // Stored at once; its request answered.
        ASSERT_TRUE(waitUntil([] { return QXOutboxModel::rowCountWithWhere(DBWhere()) == 0; }));
    }
    static std::shared_ptr<QXCommonModel> stored() {
        return QXCommonModel::searchSingleWithWhere(DBWhere("note_id = 'c-mine'"));
    }
};

TEST_F(DeletedWhileAReplyWasOut, TheFullDownloadDoesNotBringItBack) {
    holdMine();
    const std::uint64_t asked = QXOutbox::askedNow();
    auto file = replyFile();
    deleteMine();

    std::string problem;
    auto store = QXFullDownloadStore::scan(file, problem);
    ASSERT_TRUE(store) << problem;
    store->keepAcknowledgedAfter(asked);
    ASSERT_TRUE(store->store(userId(), [](std::size_t, std::size_t) {}));
    EXPECT_FALSE(stored()) << "the deleted note came back";
    EXPECT_EQ(QXRecycleModel::rowCountWithWhere(DBWhere()), 1);
}

TEST_F(DeletedWhileAReplyWasOut, APullDoesNotBringItBack) {
    holdMine();
    // Another device's edit: the next pull lists the note.
    ASSERT_EQ(server().seed("common_note", userId(),
                            {{{"note_id", "c-mine"}, {"title", "edited elsewhere"}}}),
              1);
    qx::server::PathFault held;
    held.delay = std::chrono::minutes(1);
    held.times = 1;
    server().setFault("/common_notes", held);
    Completion<bool> pulled;
    QXCommonRequestModel::loadLatestCommonCompleteBlock(pulled.block());
    ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 1; }));
    deleteMine();
    server().releaseHeldReplies();
    awaitOnce(pulled);
    EXPECT_FALSE(stored()) << "the deleted note came back";
    EXPECT_EQ(QXRecycleModel::rowCountWithWhere(DBWhere()), 1);
}

} // namespace
