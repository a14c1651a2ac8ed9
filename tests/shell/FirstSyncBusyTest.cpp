// A first sync whose full download finds the server too busy (its memory budget has no room for
// the reply's first slice): the user is told so over the home window, and the next refresh
// downloads again.
#include "ShellFixture.h"

#include "model/QXCommonModel.h"
#include "shell/QXHomeController.h"
#include "shell/QXHomeWindowController.h"
#include "shell/QXSyncDataWindowController.h"
#include "sync/QXFullDownload.h"

#include <nlohmann/json.hpp>

using namespace qx::test;

namespace {

class FirstSyncBusy : public ShellFixture {
protected:
    void SetUp() override {
        // Room for the small requests, none for a slice holding the large note.
        serverOptions.maxBodyBytesInFlight = 256 * 1024;
        ShellFixture::SetUp();
        ASSERT_TRUE(signIn());
        userId = server->userIdForUsername(username);
        seedNote("large", std::string(200 * 1024, 'a'));
        seedNote("small", "short");
        ASSERT_TRUE(quiesce());
        clearRequestLog();
    }
    void seedNote(const std::string& id, const std::string& content) {
        ASSERT_EQ(server->seed("common_note", userId,
                               {{{"note_id", id}, {"title", id}, {"content", content}}}),
                  1);
    }
    int downloads() const {
        int n = 0;
        for (const std::string& p : requestLog())
            n += p == "/upgrade/all";
        return n;
    }
    static int localCommonNotes() { return QXCommonModel::rowCountWithWhere(DBWhere()); }

    std::string userId;
};

} // namespace

TEST_F(FirstSyncBusy, TellsTheServerIsBusyAndTheNextRefreshDownloadsAgain) {
    delegate->enterSyncDataWindowController();
    ASSERT_TRUE(pumpUntilHome());
    ASSERT_TRUE(quiesce());
    settle();
    EXPECT_EQ(toastText(), QString::fromUtf8(QXFullDownload::kServerBusyMessage));
    EXPECT_EQ(downloads(), 1);
    EXPECT_TRUE(QXFullDownload::isOwed());

    // The note shrinks on the server; the next refresh runs the download again and stores it.
    seedNote("large", "no longer large");
    QXHomeController* home = delegate->homeWindowController()->homeController();
    home->refreshData();
    // (The download's completion, which settles what is owed, comes after its rows.)
    ASSERT_TRUE(pumpUntil([&] { return downloads() >= 2 && !QXFullDownload::isOwed(); }));
    ASSERT_TRUE(quiesce());
    EXPECT_EQ(localCommonNotes(), 2);
    auto large = QXCommonModel::searchSingleWithWhere(DBWhere("note_id = 'large'"));
    ASSERT_TRUE(large);
    EXPECT_EQ(large->content(), "no longer large");
}
