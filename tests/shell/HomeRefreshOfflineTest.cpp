// The refresh chain with the notes server gone.
#include "HomeTestFixture.h"

#include "model/QXAccountTools.h"
#include "model/QXCommonModel.h"
#include "platform/net/URLError.h"
#include "platform/ui/Animation.h"
#include "sync/QXAccountRequests.h"
#include "sync/QXRecordRequest.h"
#include "sync/QXShellHooks.h"

#include <QPushButton>

using namespace qx;
using namespace qx::test;

namespace {

struct ToastRecorder : QXShellHooks {
    std::vector<std::string> toasts;
    void showTipMessageInWindow(const std::string& message) override { toasts.push_back(message); }
    void hideHUD() override {}
    void showAlertSheet(const QXAlertSheet&,
                        std::function<void(std::int64_t)> completion) override {
        completion(QXAlertNoWindowReturn);
    }
    void setPasteboardString(const std::string&) override {}
    void closeAllWindows() override {}
    void enterLoginWindowController() override {}
};

class HomeRefreshOffline : public HomeTestFixture {
protected:
    void SetUp() override {
        HomeTestFixture::SetUp();
        hooks = std::make_shared<ToastRecorder>();
        previous = QXShellHooks::install(hooks);
    }
    void TearDown() override {
        QXShellHooks::install(previous);
        HomeTestFixture::TearDown();
    }
    std::shared_ptr<ToastRecorder> hooks;
    std::shared_ptr<QXShellHooks> previous;
};

TEST_F(HomeRefreshOffline, ServerDownGivesOneToastAndTheChainStillEnds) {
    ASSERT_TRUE(signIn());
    QXHomeController* home = openHome();
    ASSERT_TRUE(waitForLoadRequests());
    hooks->toasts.clear();
    // Answered: nothing to say.
    home->refreshData();
    ASSERT_TRUE(waitForRefresh(home));
    settle();
    EXPECT_TRUE(hooks->toasts.empty());
    QXHttpsRequest::resetConnections();
    server->stop();
    home->refreshData();
    ASSERT_TRUE(waitForRefresh(home));
    settle();
    ASSERT_EQ(hooks->toasts.size(), 1u);
    EXPECT_EQ(hooks->toasts[0], QXRecordRequest::kUnreachableMessage);
    // The chain ended as usual: the list re-queried, the spin stopped.
    EXPECT_EQ(screens->commonSearches, 2);
    EXPECT_FALSE(
        ui::Animator::animationForKey(home->refreshBtn, QXHomeController::kRotationAnimationKey));
}

// "退出" while the refresh waits for the server: the account's requests end unanswered, which
// says nothing of the network.
TEST_F(HomeRefreshOffline, ALogoutDuringTheRefreshShowsNoToast) {
    ASSERT_TRUE(signIn());
    QXHomeController* home = openHome();
    ASSERT_TRUE(waitForLoadRequests());
    hooks->toasts.clear();
    server::PathFault held;
    held.delay = std::chrono::minutes(10); // until the logout ends it
    held.times = 1;
    server->setFault("/common_notes", held); // the pull of common notes
    home->refreshData();
    ASSERT_TRUE(pumpUntil([&] { return server->heldReplies() == 1; }));
    QXAccountRequests::endLeavingAccount(
        makeURLError(URLErrorCancelled, std::nullopt, "The account signed out."));
    QXAccountTools::removeAccount();
    ASSERT_TRUE(waitForRefresh(home));
    settle();
    EXPECT_TRUE(hooks->toasts.empty()) << hooks->toasts.front();
    server->releaseHeldReplies();
}

// The server answers the refresh but refuses to take a change (HTTP 503): the user is told that
// something stays unsent, once, and the change is still stored for the next refresh.
TEST_F(HomeRefreshOffline, APushThatLeavesAChangeUnsentIsTold) {
    ASSERT_TRUE(signIn());
    QXHomeController* home = openHome();
    ASSERT_TRUE(waitForLoadRequests());
    QXCommonModel note;
    note.note_id = "1700000000000001";
    note.title = "没发出去";
    note.isLocal = 1;
    ASSERT_TRUE(note.saveToDB());
    hooks->toasts.clear();
    server::PathFault refused;
    refused.httpStatus = 503;
    server->setFault("/common_note", refused);
    home->refreshData();
    ASSERT_TRUE(waitForRefresh(home));
    settle();
    ASSERT_EQ(hooks->toasts.size(), 1u);
    EXPECT_EQ(hooks->toasts[0], QXRecordRequest::kNotSentMessage);
    EXPECT_EQ(QXCommonModel::rowCountWithWhere(DBWhere("isLocal = 1")), 1);

    server->clearFaults();
    hooks->toasts.clear();
    home->refreshData();
    ASSERT_TRUE(waitForRefresh(home));
    settle();
    EXPECT_TRUE(hooks->toasts.empty());
    EXPECT_EQ(QXCommonModel::rowCountWithWhere(DBWhere("isLocal = 1")), 0);
}

} // namespace
