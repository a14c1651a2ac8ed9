#include "OrchestrationFixture.h"

#include "NotesServer.h"
#include "model/QXCommonModel.h"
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

} // namespace
