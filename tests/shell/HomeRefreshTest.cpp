// The refresh chain against the in-process notes server: the first refresh, a second device's
// note reaching the local table, overlapping triggers, the account and version checks at load,
// and home windows that come and go.
#include "HomeTestFixture.h"

#include "model/QXAccountModel.h"
#include "model/QXCommonModel.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Animation.h"
#include "platform/ui/PendingEdits.h"
#include "platform/ui/Sheet.h"
#include "sync/QXHttpsRequest.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <functional>

using namespace qx;
using namespace qx::test;
using namespace std::chrono_literals;

namespace {

using HomeRefresh = HomeTestFixture;

int countOf(const std::vector<std::string>& log, const std::string& path) {
    return static_cast<int>(std::count(log.begin(), log.end(), path));
}

bool spinning(QXHomeController* home) {
    return ui::Animator::animationForKey(home->refreshBtn, QXHomeController::kRotationAnimationKey);
}

std::string noteTitle(const std::string& noteId) {
    auto note = QXCommonModel::searchSingleWithWhere(DBWhere("note_id = ?", {Value(noteId)}));
    return note ? note->title : std::string("<none>");
}

TEST_F(HomeRefresh, SecondDevicesNoteArrivesAfterTheRefreshButton) {
    ASSERT_TRUE(signIn());
    // The stored account is out of date; the load refreshes it from "/user".
    auto stale = QXAccountTools::account();
    const std::string session = stale->session_id;
    stale->nickname = "stale";
    ASSERT_TRUE(QXAccountTools::saveAccount(*stale));
    clearRequestLog();

    QXHomeController* home = openHome();
    ASSERT_TRUE(pumpUntil([&] { return countOf(requestLog(), "/user") == 1; }));
    ASSERT_TRUE(pumpUntil([&] { return QXAccountTools::account()->nickname != "stale"; }));
    EXPECT_EQ(QXAccountTools::account()->session_id, session);
    // Nothing refreshes before a second has passed on the clock.
    advance(999ms);
    EXPECT_FALSE(home->isRefreshing());
    advance(1ms);
    EXPECT_TRUE(home->isRefreshing());
    EXPECT_TRUE(spinning(home));
    ASSERT_TRUE(waitForRefresh(home));
    EXPECT_FALSE(spinning(home));
    EXPECT_EQ(screens->commonSearches, 1);

    // A second device writes a note; the refresh button brings it into the local table.
    ASSERT_EQ(server->seed("common_note", userId,
                           nlohmann::json::array(
                               {{{"note_id", "other-device-1"}, {"title", "来自另一台设备"}}})),
              1);
    EXPECT_EQ(noteTitle("other-device-1"), "<none>");
    const QRect frame = home->refreshBtn->geometry();
    QTest::mouseClick(home->refreshBtn, Qt::LeftButton);
    EXPECT_TRUE(spinning(home));
    ASSERT_TRUE(waitForRefresh(home));
    EXPECT_EQ(noteTitle("other-device-1"), "来自另一台设备");
    EXPECT_EQ(screens->commonSearches, 2);
    EXPECT_FALSE(spinning(home));
    // The spin turns the drawing only: the button never moved.
    EXPECT_EQ(home->refreshBtn->geometry(), frame);
}

TEST_F(HomeRefresh, TriggersDuringAChainRunOneMoreChainAndTheSpinLastsToTheEnd) {
    ASSERT_TRUE(signIn());
    QXHomeController* home = openHome();
    // The load's own requests first, then one chain alone.
    ASSERT_TRUE(pumpUntil([&] {
        return countOf(requestLog(), "/lookup") == 1 && QXHttpsRequest::requestsInFlight() == 0;
    }));
    clearRequestLog();
    home->refreshData();
    ASSERT_TRUE(waitForRefresh(home));
    std::vector<std::string> one = requestLog();
    clearRequestLog();
    screens->commonSearches = 0;

    // What the spin does at each re-query.
    std::vector<bool> spinAtRequery, pendingAtRequery;
    screens->onCommonSearch = [&] {
        spinAtRequery.push_back(spinning(home));
        pendingAtRequery.push_back(home->isRefreshPending());
    };
    home->refreshData();
    QAbstractAnimation* spin =
        ui::Animator::animationForKey(home->refreshBtn, QXHomeController::kRotationAnimationKey);
    ASSERT_TRUE(spin);
    int searchesWhenSpinEnded = -1;
    QObject::connect(spin, &QObject::destroyed,
                     [&] { searchesWhenSpinEnded = screens->commonSearches; });
    home->refreshData();
    home->refreshEvent();
    home->refreshData();
    EXPECT_TRUE(home->isRefreshPending());
    ASSERT_TRUE(waitForRefresh(home));
    settle();

    // Two chains one after the other, each the same requests as one alone (the pulls of the
    // kinds may arrive in any order).
    EXPECT_EQ(screens->commonSearches, 2);
    std::vector<std::string> twice = one;
    twice.insert(twice.end(), one.begin(), one.end());
    std::vector<std::string> seen = requestLog();
    std::sort(twice.begin(), twice.end());
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, twice);
    EXPECT_EQ(countOf(seen, "/folders_and_notes"), 2);
    EXPECT_EQ(spinAtRequery, (std::vector<bool>{true, true}));
    EXPECT_EQ(pendingAtRequery, (std::vector<bool>{true, false}));
    // One spin from the first trigger to the end of the last chain.
    EXPECT_EQ(searchesWhenSpinEnded, 2);
    EXPECT_FALSE(spinning(home));
}

TEST_F(HomeRefresh, AChainOutlivingItsHomeWindowIsHarmless) {
    ASSERT_TRUE(signIn());
    QXHomeController* home = openHome();
    home->refreshData();
    homeWindow.reset();
    const auto log = requestLog();
    // The chain's requests finish; nothing reaches the gone screens.
    EXPECT_TRUE(pumpUntil([&] { return requestLog().size() >= log.size() + 3; }));
    settle();
    EXPECT_EQ(screens->commonSearches, 0);
}

TEST_F(HomeRefresh, HomeWindowsComingAndGoingLeaveNoObserverOrTimer) {
    ASSERT_TRUE(signIn());
    EXPECT_FALSE(NotificationCenter::defaultCenter().hasObservers(
        QXHomeController::kJoinTeamReloadNotification));
    const auto topLevels = QApplication::topLevelWidgets().size();
    for (int cycle = 0; cycle < 20; ++cycle) {
        QXHomeController* home = openHome();
        home->mineAccountEvent();
        home->setEvent();
        home->shareWindowController()->window()->show();
        home->recycleWindowController()->window()->show();
        home->teamEvent();
        EXPECT_TRUE(NotificationCenter::defaultCenter().hasObservers(
            QXHomeController::kJoinTeamReloadNotification));
        homeWindow.reset();
        settle();
    }
    EXPECT_FALSE(NotificationCenter::defaultCenter().hasObservers(
        QXHomeController::kJoinTeamReloadNotification));
    // Each window's start-up requests (the account, then the version check's two) end.
    ASSERT_TRUE(pumpUntil([&] {
        const auto log = requestLog();
        return countOf(log, "/user") == 20 && countOf(log, "/lookup") == 20 &&
               QXHttpsRequest::requestsInFlight() == 0;
    }));
    settle();
    clearRequestLog();
    // The first refreshes of the twenty windows never run; a late post reaches nobody.
    advance(2000ms);
    NotificationCenter::defaultCenter().post(QXHomeController::kJoinTeamReloadNotification,
                                             std::make_shared<KindText>("common_note"));
    settle();
    EXPECT_EQ(screens->commonSearches, 0);
    EXPECT_TRUE(requestLog().empty());
    EXPECT_TRUE(visibleWindows().empty());
    // The home windows and the account windows they opened are gone, not hidden.
    EXPECT_EQ(QApplication::topLevelWidgets().size(), topLevels);
}

struct VersionCase {
    const char* storeVersion;
    bool sheet;
};

class HomeUpdateSheet : public HomeTestFixture, public ::testing::WithParamInterface<VersionCase> {
protected:
    void SetUp() override {
        serverOptions.storeVersion = GetParam().storeVersion;
        HomeTestFixture::SetUp();
    }
};

// This build is version 0.1: a store version whose parts compare higher is newer even where
// the texts or decimal numbers say otherwise.
TEST_P(HomeUpdateSheet, OpensOnlyWhenTheStoreHasANewerVersion) {
    ASSERT_TRUE(signIn());
    clearRequestLog();
    openHome();
    ASSERT_TRUE(pumpUntil([&] {
        return countOf(requestLog(), "/lookup") == 1 && QXHttpsRequest::requestsInFlight() == 0;
    }));
    // The store's answer has been handled by the time a whole refresh chain (several more
    // round trips) has ended after it.
    homeWindow->homeController()->refreshData();
    ASSERT_TRUE(waitForRefresh(homeWindow->homeController()));
    EXPECT_EQ(screens->updateBuilt, GetParam().sheet ? 1 : 0);
    QXUpdateApplicationWindowControllerProtocol* update =
        homeWindow->homeController()->updateWindowController();
    EXPECT_EQ(update != nullptr, GetParam().sheet);
    if (update) {
        EXPECT_EQ(ui::Sheet::attachedSheet(homeWindow->window()), update->window());
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, HomeUpdateSheet,
                         ::testing::Values(VersionCase{"0.10", true}, VersionCase{"0.1", false},
                                           VersionCase{"0.0.9", false},
                                           VersionCase{"0.1.1", true}));

} // namespace

// Typing that waits for its autosave is stored before the chain pushes: the push carries it, and
// the re-query at the end never shows an older text.
TEST_F(HomeRefresh, StoresPendingEditsBeforeThePush) {
    ASSERT_TRUE(signIn());
    QXHomeController* home = openHome();
    ASSERT_TRUE(pumpUntil([&] {
        return countOf(requestLog(), "/lookup") == 1 && QXHttpsRequest::requestsInFlight() == 0;
    }));
    struct Holder : ui::PendingEditsHolder {
        std::function<void()> onStore;
        void storePendingEditsLocally() override { onStore(); }
    };
    auto holder = std::make_shared<Holder>();
    int calls = 0;
    bool requestsInFlightAtStore = true;
    holder->onStore = [&] {
        ++calls;
        requestsInFlightAtStore = QXHttpsRequest::requestsInFlight() > 0;
    };
    ui::PendingEdits::add(holder);
    home->refreshData();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(requestsInFlightAtStore);
    ASSERT_TRUE(waitForRefresh(home));
    EXPECT_EQ(calls, 1);
}
