/*
 * Runs the first sync while the notes server is stopped, then a refresh once it is back. Sign-in
 * and seeding need the live server, so they come first; the outage then starts with one unsent
 * local note and two notes only the server holds. Home must still open over the local row, and the
 * refresh must fetch the other two.
 */
#include "ShellFixture.h"

#include "model/QXCommonModel.h"
#include "shell/QXHomeController.h"
#include "shell/QXHomeWindowController.h"
#include "shell/QXSyncDataController.h"
#include "sync/QXHttpsRequest.h"

using namespace qx::test;

namespace {

// The notes server keeps its data in a file here, so it can go down and come back on the same
// port with the same accounts and notes.
class JourneyServerDown : public ShellFixture {
protected:
    void SetUp() override {
        // startServerAgain() builds from these same options, so the second server opens this file
        // too.
        serverOptions.dataFile = home.file("notes-server.sqlite");
        ShellFixture::SetUp();
    }
    void stopServer() {
        QXHttpsRequest::resetConnections();
        port_ = server->port();
        server->stop();
    }
    void startServerAgain() {
        serverOptions.port = port_;
        server = std::make_unique<qx::server::NotesServer>(serverOptions);
        // A failed assertion here leaves only this helper; the test body goes on.
        ASSERT_TRUE(server->start()) << server->error();
    }
    static int localCommonNotes() { return QXCommonModel::rowCountWithWhere(DBWhere()); }

private:
    int port_ = 0;
};

} // namespace

TEST_F(JourneyServerDown, HomeOpensOverTheLocalRowsAndTheRefreshFillsThemOnceTheServerIsBack) {
    ASSERT_TRUE(signIn());
    const std::string userId = server->userIdForUsername(username);
    ASSERT_EQ(server->seed("common_note", userId,
                           {{{"note_id", "s1"}, {"title", "on the server"}},
                            {{"note_id", "s2"}, {"title", "also there"}}}),
              2);
    QXCommonModel local;
    local.note_id = "l1";
    local.title = "already here";
    // Made here and not yet sent: the download the refresh runs again keeps it.
    local.isLocal = 1;
    ASSERT_TRUE(local.saveToDB());
    ASSERT_TRUE(quiesce());

    stopServer();
    delegate->enterSyncDataWindowController();
    ASSERT_TRUE(pumpUntilHome());
    settle();
    EXPECT_EQ(toastText(), QString::fromUtf8(QXSyncDataController::kFailureMessage));
    // Only l1 is stored here: s1 and s2 were seeded on the server and not yet downloaded.
    EXPECT_EQ(localCommonNotes(), 1);

    startServerAgain();
    QXHomeController* home = delegate->homeWindowController()->homeController();
    ASSERT_TRUE(quiesce());
    home->refreshData();
    ASSERT_TRUE(pumpUntil([&] { return !home->isRefreshing(); }));
    // The kept local note plus s1 and s2 make three.
    EXPECT_EQ(localCommonNotes(), 3);
    EXPECT_EQ(QXCommonModel::rowCountWithWhere(DBWhere("note_id = ?", {qx::Value("s2")})), 1);
    EXPECT_EQ(QXCommonModel::rowCountWithWhere(
                  DBWhere("title = ?", {qx::Value(std::string("already here"))})),
              1);
}
