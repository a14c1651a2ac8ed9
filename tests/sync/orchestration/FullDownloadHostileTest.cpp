// The full download against a server whose reply is hostile: it announces far more than the
// client collects and then never ends. The download fails at the reply's first bytes (not once
// memory is filled up to the bound), stores nothing, and a normal download still succeeds.
#include "OrchestrationFixture.h"

#include "NotesServer.h"
#include "model/QXCommonModel.h"
#include "support/HostileServer.h"
#include "sync/QXHttpsRequest.h"
#include "sync/QXRequestModel.h"
#include "sync/QXServerAddress.h"

namespace {

class FullDownloadHostile : public OrchestrationTest {
protected:
    SyncOutcome download() {
        return runSync([](auto done) { QXRequestModel::loadAllNoteProgressBlock({}, done); });
    }
};

TEST_F(FullDownloadHostile, AReplyAnnouncingMoreThanTheBoundFailsAtItsFirstBytes) {
    qx::test::HostileServer hostile([](qx::test::HostileServer::Connection& c) {
        if (!c.write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                     "Content-Length: 100000000000\r\n\r\n{\"code\":\"OperationSuccess\","
                     "\"common_notes\":["))
            return;
        const std::string record = R"({"note_id":"x","title":"endless"},)";
        std::string block;
        while (block.size() < 64 * 1024)
            block += record;
        while (c.write(block)) {
        }
    });
    ASSERT_EQ(server().seed("common_note", userId(), {{{"note_id", "c1"}, {"title", "kept"}}}), 1);
    const auto before = snapshotOfAllTables();
    ASSERT_TRUE(QXServerAddress::setNotesServerBaseURL(hostile.url("")));
    const bool ok = download().ok();
    ASSERT_TRUE(QXServerAddress::setNotesServerBaseURL(server().baseURL()));

    EXPECT_FALSE(ok);
    EXPECT_EQ(snapshotOfAllTables(), before);
    // Refused with its first bytes: what the server got out is what the sockets' buffers took,
    // far below the client's bound for one reply.
    EXPECT_LT(hostile.bytesWritten(), QXHttpsRequest::kMaxReplyBytes / 4);

    // The next download, from the real server, is not held back by the refused one.
    ASSERT_TRUE(download().ok());
    EXPECT_EQ(QXCommonModel::rowCountWithWhere(), 1);
}

} // namespace
