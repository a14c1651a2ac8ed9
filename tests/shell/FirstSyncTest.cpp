/*
 * Runs the first sync against the test server and follows it from the progress window to home, or
 * to the login window when the session ends or changes meanwhile. The fixture signs in and seeds
 * three notes; startSync() then opens the sync window and begins recording the bar. A finished
 * sync holds its full bar for kEndHold before home opens, so tests advance the time past that hold
 * or pump until home appears. Server faults set before the start decide how the download is
 * answered.
 */
#include "ShellFixture.h"

#include "model/QXAccountTools.h"
#include "model/QXCommonModel.h"
#include "platform/dispatch/MainLoop.h"
#include "screens/account/QXLoginWindowController.h"
#include "shell/QXHomeController.h"
#include "shell/QXHomeWindowController.h"
#include "shell/QXQtShellHooks.h"
#include "shell/QXSyncDataController.h"
#include "shell/QXSyncDataWindowController.h"
#include "sync/QXHttpsRequest.h"
#include "widgets/QXToastView.h"

#include <QApplication>
#include <QMessageBox>
#include <QProgressBar>

#include <nlohmann/json.hpp>

using namespace qx::test;
using qx::server::PathFault;

namespace {

class FirstSync : public ShellFixture {
protected:
    // The order matters: the user id exists on the server after the sign-in, and seeding needs it.
    // The log is cleared once the sign-in's traffic has ended, so that later counts cover the sync
    // alone.
    void SetUp() override {
        ShellFixture::SetUp();
        ASSERT_TRUE(signIn());
        userId = server->userIdForUsername(username);
        ASSERT_EQ(server->seed("common_note", userId,
                               {{{"note_id", "n1"}, {"title", "one"}},
                                {{"note_id", "n2"}, {"title", "two"}},
                                {{"note_id", "n3"}, {"title", "three"}}}),
                  3);
        ASSERT_TRUE(quiesce());
        clearRequestLog();
    }
    // Starts the first sync and records every value the bar shows.
    void startSync() {
        // Taken before the sync starts, so toastsSince() leaves out toasts shown earlier and
        // counts those that have already disappeared again.
        toastsBefore = QXQtShellHooks::toastsShown();
        delegate->enterSyncDataWindowController();
        ASSERT_NE(delegate->syncDataWindowController(), nullptr);
        QProgressBar* bar =
            delegate->syncDataWindowController()->syncDataController()->progressView();
        ASSERT_NE(bar, nullptr);
        // The bar exists once the sync window has been entered, so values set before this point
        // are not recorded. valueChanged also stays silent when a value is set again unchanged.
        QObject::connect(bar, &QProgressBar::valueChanged,
                         [this](int v) { barValues.push_back(v); });
    }
    static int localCommonNotes() { return QXCommonModel::rowCountWithWhere(DBWhere()); }
    // Searches every widget, not just top-level ones, because a toast may be a child of another
    // window. Unlike toastsSince(), it counts what is on the screen at this moment.
    static int visibleToasts() {
        int n = 0;
        for (QWidget* w : QApplication::allWidgets())
            n += dynamic_cast<QXToastView*>(w) != nullptr && w->isVisible();
        return n;
    }
    long toastsSince() const { return QXQtShellHooks::toastsShown() - toastsBefore; }
    int countOf(const std::string& path) const {
        int n = 0;
        for (const std::string& p : requestLog())
            n += p == path;
        return n;
    }

    std::string userId;
    long toastsBefore = 0;
    std::vector<int> barValues;
};

} // namespace

TEST_F(FirstSync, PushesDownloadsEverythingAndOpensHomeWithTheBarAtTheEnd) {
    startSync();
    QWidget* syncWindow = delegate->syncDataWindowController()->window();
    EXPECT_TRUE(syncWindow->isVisible());
    ASSERT_TRUE(pumpUntilHome());
    settle();
    EXPECT_EQ(localCommonNotes(), 3);
    ASSERT_FALSE(barValues.empty());
    EXPECT_EQ(barValues.back(), 100);
    EXPECT_EQ(primaryWindows(), std::vector<QWidget*>{delegate->homeWindow()});
    EXPECT_EQ(delegate->syncDataWindowController(), nullptr);
    EXPECT_EQ(toastsSince(), 0);
    EXPECT_EQ(countOf("/upgrade/all"), 1);
}

// The full bar stays on the screen a moment before the window gives way to home.
TEST_F(FirstSync, TheFullBarIsShownAMomentBeforeHomeOpens) {
    using namespace std::chrono_literals;
    startSync();
    QWidget* syncWindow = delegate->syncDataWindowController()->window();
    // Waits for the sync to finish, not for home, because the test has to look at the time between
    // the two.
    ASSERT_TRUE(pumpUntil(
        [&] { return delegate->syncDataWindowController()->syncDataController()->isFinished(); }));
    settle();
    EXPECT_EQ(barValues.back(), 100);
    EXPECT_TRUE(syncWindow->isVisible());
    EXPECT_EQ(delegate->homeWindow(), nullptr);
    // Stopping 50 ms before the end and then adding those 50 ms pins the hold from both sides: a
    // shorter hold fails the first check, a longer one the second.
    advance(QXSyncDataController::kEndHold - 50ms);
    EXPECT_TRUE(syncWindow->isVisible()) << "gone before the hold ended";
    advance(50ms);
    ASSERT_NE(delegate->homeWindow(), nullptr);
    EXPECT_TRUE(delegate->homeWindow()->isVisible());
    EXPECT_EQ(delegate->syncDataWindowController(), nullptr);
}

TEST_F(FirstSync, ProgressRepaintsAreCoalescedToTheLatestValue) {
    startSync();
    QXSyncDataController* sync = delegate->syncDataWindowController()->syncDataController();
    const int before = sync->progressUpdatesApplied();
    // Far more values than a screen shows in one turn of the loop (one per record).
    for (int i = 1; i <= 2000; ++i)
        sync->progressDidChange(static_cast<float>(i) / 40.0f);
    EXPECT_EQ(sync->progressUpdatesApplied(), before) << "nothing is painted inside the burst";
    qx::dispatch::MainLoop::drain();
    EXPECT_EQ(sync->progressUpdatesApplied(), before + 1);
    EXPECT_EQ(sync->progressView()->value(), 50);
    ASSERT_TRUE(pumpUntilHome());
}

TEST_F(FirstSync, ADownloadWithoutAnswerStillOpensHomeWithOneToast) {
    PathFault drop;
    // The reply is lost, so no rows arrive: the local count stays 0 although the server holds
    // three notes. The bar still has to reach 100 and home still has to open.
    drop.dropReplyAfterCommit = true;
    server->setFault("/upgrade/all", drop);
    startSync();
    ASSERT_TRUE(pumpUntilHome());
    settle();
    ASSERT_FALSE(barValues.empty());
    EXPECT_EQ(barValues.back(), 100);
    EXPECT_EQ(toastsSince(), 1);
    EXPECT_EQ(visibleToasts(), 1);
    EXPECT_EQ(toastText(), QString::fromUtf8(QXSyncDataController::kFailureMessage));
    EXPECT_EQ(localCommonNotes(), 0);
}

TEST_F(FirstSync, ARefusedDownloadShowsOnlyTheServersMessage) {
    // Here the server does answer, with an error code and text of its own. That text must take the
    // place of the general failure message, and a second toast beside it would fail the count.
    PathFault refuse;
    refuse.code = "ServerBusy";
    refuse.msg = "服务器繁忙";
    server->setFault("/upgrade/all", refuse);
    startSync();
    ASSERT_TRUE(pumpUntilHome());
    settle();
    EXPECT_EQ(visibleToasts(), 1);
    EXPECT_EQ(toastText(), QStringLiteral("服务器繁忙"));
}

TEST_F(FirstSync, ALogoutDuringTheSyncKeepsHomeClosed) {
    startSync();
    delegate->logout();
    // Whatever the sync still had under way is allowed to end first, since its late completion is
    // what could open home after the logout.
    ASSERT_TRUE(quiesce());
    settle();
    EXPECT_EQ(delegate->homeWindow(), nullptr);
    ASSERT_NE(delegate->loginWindowController(), nullptr);
    EXPECT_EQ(primaryWindows(), std::vector<QWidget*>{delegate->loginWindowController()->window()});
}

TEST_F(FirstSync, AnotherSignInMeanwhileGetsNoHomeFromThisSync) {
    // The server holds the download's answer while the user signs in again (a new session is
    // stored) from another path of the program; it goes out once the sign-in has ended.
    PathFault hold;
    hold.delay = std::chrono::minutes(5); // until released
    hold.times = 1;
    server->setFault("/upgrade/all", hold);
    const std::string before = storedSession();
    startSync();
    // The sign-in has to fall between the download's request and its answer. Waiting for the held
    // reply guarantees this; signing in earlier could let the download go out under the new
    // session.
    ASSERT_TRUE(pumpUntil([&] { return server->heldReplies() == 1; }));
    ASSERT_TRUE(signIn());
    // The test rests on the session really having changed, because an unchanged one would give the
    // sync no reason to withhold home.
    ASSERT_NE(storedSession(), before);
    server->releaseHeldReplies();
    // The sync window may already be gone, so a null controller counts as finished too; asking it
    // for its state would dereference null.
    ASSERT_TRUE(pumpUntil([&] {
        auto* sync = delegate->syncDataWindowController();
        return !sync || sync->syncDataController()->isFinished();
    }));
    advance(QXSyncDataController::kEndHold); // the full bar's moment
    EXPECT_EQ(delegate->homeWindow(), nullptr);
    ASSERT_NE(delegate->loginWindowController(), nullptr);
    EXPECT_EQ(primaryWindows(), std::vector<QWidget*>{delegate->loginWindowController()->window()});
}

// A session that ended on the server: one alert, and its button leads to the login window only.
TEST_F(FirstSync, AForcedLogoutDuringTheSyncEndsAtTheLoginWindowOnly) {
    // The session is ended before the sync begins, so the sync's requests already carry a session
    // that the server refuses.
    server->expireSession(storedSession());
    startSync();
    ASSERT_TRUE(pumpUntil([] { return !visibleAlerts().empty(); }));
    ASSERT_TRUE(quiesce());
    settle();
    // Several steps may meet the ended session, yet they must share one alert. The count is taken
    // after the requests have ended, so a late second alert would be seen.
    ASSERT_EQ(visibleAlerts().size(), 1u);
    EXPECT_EQ(delegate->homeWindow(), nullptr);
    EXPECT_EQ(quitCount, 0);
    press(visibleAlerts().front(), QStringLiteral("确定"));
    settle();
    EXPECT_FALSE(QXAccountTools::shouldHaveAccount());
    ASSERT_NE(delegate->loginWindowController(), nullptr);
    EXPECT_EQ(primaryWindows(), std::vector<QWidget*>{delegate->loginWindowController()->window()});
    EXPECT_EQ(delegate->syncDataWindowController(), nullptr);
    EXPECT_EQ(quitCount, 0);
}

TEST_F(FirstSync, AForcedLogoutDuringARefreshEndsAtTheLoginWindowOnly) {
    startSync();
    ASSERT_TRUE(pumpUntilHome());
    ASSERT_TRUE(quiesce());
    server->expireSession(storedSession());
    QXHomeController* home = delegate->homeWindowController()->homeController();
    // Counted after home has opened, so toasts from the first sync are left out of the comparison.
    const long toasts = QXQtShellHooks::toastsShown();
    home->refreshData();
    // Two refreshes in a row give the ended session more than one chance to be reported, which
    // makes the single alert below a real check.
    home->refreshData();
    ASSERT_TRUE(pumpUntil([] { return !visibleAlerts().empty(); }));
    ASSERT_TRUE(quiesce());
    settle();
    ASSERT_EQ(visibleAlerts().size(), 1u);
    // The alert is the only message: the failed steps of the refresh show no toast over it.
    EXPECT_EQ(QXQtShellHooks::toastsShown(), toasts);
    EXPECT_TRUE(!QXToastView::current() || !QXToastView::current()->isVisible());
    press(visibleAlerts().front(), QStringLiteral("确定"));
    settle();
    EXPECT_FALSE(QXAccountTools::shouldHaveAccount());
    EXPECT_EQ(delegate->homeWindowController(), nullptr);
    ASSERT_NE(delegate->loginWindowController(), nullptr);
    EXPECT_EQ(primaryWindows(), std::vector<QWidget*>{delegate->loginWindowController()->window()});
}
