/*
 * Drives the application delegate through launch, logout, activation and first sync, and checks
 * after each route which primary windows remain. A stored account decides the launch: with a
 * readable one the home window opens, otherwise the login window does. Tests that need an account
 * sign in before launching, then call settle() so that the windows are in place before they are
 * compared. The request log and the count of live widgets show what a route leaves behind the
 * visible window.
 */
#include "ShellFixture.h"

#include "model/QXAccountTools.h"
#include "model/QXCommonModel.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/PendingEdits.h"
#include "screens/account/QXLoginWindowController.h"
#include "shell/QXHomeWindowController.h"
#include "shell/QXSyncDataWindowController.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include <set>

using namespace qx::test;

namespace {

class AppDelegateRoutes : public ShellFixture {};

// Both conditions matter: a second primary window fails the size check, and an empty list is
// rejected before front() is called, which is undefined on an empty vector.
bool isOnly(const std::vector<QWidget*>& windows, QWidget* window) {
    return windows.size() == 1 && windows.front() == window;
}

// Gives null while no login controller exists, so a comparison through isOnly() fails as an
// ordinary expectation instead of dereferencing a null controller.
QWidget* loginWindow(AppDelegate& d) {
    return d.loginWindowController() ? d.loginWindowController()->window() : nullptr;
}

} // namespace

TEST_F(AppDelegateRoutes, ALaunchWithoutAccountShowsTheLoginWindowOnly) {
    delegate->applicationDidFinishLaunching();
    settle();
    EXPECT_TRUE(isOnly(primaryWindows(), loginWindow(*delegate)));
    EXPECT_EQ(delegate->homeWindowController(), nullptr);
    EXPECT_EQ(delegate->syncDataWindowController(), nullptr);
}

TEST_F(AppDelegateRoutes, ALaunchWithAStoredAccountShowsTheHomeWindowOnly) {
    ASSERT_TRUE(signIn());
    delegate->applicationDidFinishLaunching();
    settle();
    ASSERT_NE(delegate->homeWindow(), nullptr);
    EXPECT_TRUE(isOnly(primaryWindows(), delegate->homeWindow()));
    EXPECT_EQ(delegate->loginWindowController(), nullptr);
}

TEST_F(AppDelegateRoutes, AnUnreadableArchiveLeadsToTheLoginWindowAndKeepsTheTables) {
    ASSERT_TRUE(signIn());
    QXCommonModel note;
    note.note_id = "kept-note";
    note.title = "stays";
    ASSERT_TRUE(note.saveToDB());
    const std::string archive = QXAccountTools::accountPath();
    auto good = qx::Paths::readFile(archive);
    ASSERT_TRUE(good);
    // The good bytes were read beforehand because this write replaces the archive; they are needed
    // below to restore the account.
    ASSERT_TRUE(qx::Paths::writeFileAtomically(archive, "not an archive", 0600));

    delegate->applicationDidFinishLaunching();
    settle();
    EXPECT_TRUE(isOnly(primaryWindows(), loginWindow(*delegate)));
    EXPECT_EQ(delegate->homeWindowController(), nullptr);
    // Nothing was removed: the same account signs in to its rows again.
    EXPECT_TRUE(QXAccountTools::shouldHaveAccount());
    ASSERT_TRUE(qx::Paths::writeFileAtomically(archive, *good, 0600));
    EXPECT_EQ(QXCommonModel::rowCountWithWhere(DBWhere("note_id = ?", {qx::Value("kept-note")})),
              1);
}

TEST_F(AppDelegateRoutes, LogoutStoresPendingEditsFirstThenReleasesTheSignedOutSession) {
    ASSERT_TRUE(signIn());
    delegate->applicationDidFinishLaunching();
    settle();
    // QPointer turns null when the widget is destroyed, so the later check tells a deleted home
    // window from one that is merely hidden.
    QPointer<QWidget> oldHome = delegate->homeWindow();
    ASSERT_TRUE(oldHome);
    auto editor = std::make_shared<RecordingPendingEdits>();
    qx::ui::PendingEdits::add(editor);
    // Requests still running from the launch have to end before the log is cleared, or they could
    // be counted against the logout.
    ASSERT_TRUE(quiesce());
    clearRequestLog();

    delegate->logout();
    settle();

    EXPECT_EQ(editor->calls, 1);
    EXPECT_TRUE(editor->accountStoredAtCall);
    EXPECT_FALSE(QXAccountTools::shouldHaveAccount());
    EXPECT_TRUE(isOnly(primaryWindows(), loginWindow(*delegate)));
    EXPECT_EQ(delegate->homeWindowController(), nullptr);
    EXPECT_EQ(delegate->homeWindow(), nullptr);
    EXPECT_FALSE(oldHome) << "the signed-out user's home window is still alive";

    // Neither the tray, a re-open nor an activation brings anything of that session back.
    delegate->itemAction();
    EXPECT_FALSE(delegate->applicationShouldHandleReopen(true));
    // Without a stored refresh time, a recent refresh cannot be the reason why the activation
    // sends nothing.
    qx::UserDefaults::removeObjectForKey(AppDelegate::kRefreshTimeKey);
    delegate->applicationDidBecomeActive();
    settle();
    EXPECT_TRUE(isOnly(primaryWindows(), loginWindow(*delegate)));
    EXPECT_TRUE(visibleAlerts().empty());
    EXPECT_TRUE(requestLog().empty()) << "a logout sends nothing, and nothing runs after it";
}

TEST_F(AppDelegateRoutes, TwentyLogoutAndSignInCyclesLeaveTheSameLiveWindows) {
    ASSERT_TRUE(signIn());
    const std::string archive = QXAccountTools::accountPath();
    const auto stored = qx::Paths::readFile(archive);
    ASSERT_TRUE(stored);
    delegate->applicationDidFinishLaunching();
    settle();
    std::size_t liveAtLogin = 0, liveAtHome = 0;
    for (int cycle = 0; cycle < 20; ++cycle) {
        delegate->logout();
        settle();
        ASSERT_TRUE(isOnly(primaryWindows(), loginWindow(*delegate)));
        const std::size_t atLogin = QApplication::topLevelWidgets().size();
        // The sign-in stores the account and takes the first-sync route.
        ASSERT_TRUE(qx::Paths::writeFileAtomically(archive, *stored, 0600));
        loginWindow(*delegate)->close();
        delegate->enterSyncDataWindowController();
        ASSERT_TRUE(pumpUntilHome()) << "cycle " << cycle;
        settle();
        const std::size_t atHome = QApplication::topLevelWidgets().size();
        // The first cycle sets both baselines, so its own comparisons hold trivially. The
        // following 19 cycles do the checking: one widget leaked per cycle would raise the count
        // by one each time.
        if (cycle == 0) std::tie(liveAtLogin, liveAtHome) = std::pair(atLogin, atHome);
        EXPECT_EQ(atLogin, liveAtLogin) << "cycle " << cycle;
        EXPECT_EQ(atHome, liveAtHome) << "cycle " << cycle;
    }
    EXPECT_EQ(quitCount, 0) << "routes never end the program";
}

TEST_F(AppDelegateRoutes, OnlyOneFirstSyncRunsForRepeatedSignInAnswers) {
    ASSERT_TRUE(signIn());
    delegate->enterSyncDataWindowController();
    QXSyncDataWindowController* first = delegate->syncDataWindowController();
    // The second call comes while the first sync still exists, so the controller must stay the
    // same and the log must end with a single download.
    delegate->enterSyncDataWindowController();
    EXPECT_EQ(delegate->syncDataWindowController(), first);
    ASSERT_TRUE(pumpUntilHome());
    int downloads = 0;
    for (const std::string& path : requestLog())
        downloads += path == "/upgrade/all";
    EXPECT_EQ(downloads, 1);
}
