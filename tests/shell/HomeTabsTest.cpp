// The home window's tabs, the team reload and the secondary windows, with recorder screens.
#include "HomeTestFixture.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Sheet.h"
#include "shell/QXPalletCell.h"
#include "shell/QXPalletView.h"

#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

using namespace qx;
using namespace qx::test;
using namespace std::chrono_literals;

namespace {

using HomeTabs = HomeTestFixture;

// Reads the image's name from a dynamic property of the button instead of comparing pixels. A
// button without the property gives an empty string, which matches none of the expected names.
std::string imageOf(const QPushButton* button) {
    return button->property("imageName").toString().toStdString();
}

TEST_F(HomeTabs, EachActionSetsKindRequeriesShowsTabAndSwapsImages) {
    QXHomeController* home = openHome();
    struct Case {
        const char* action;
        std::int64_t selectIndex;
        int common, todo, timeline; // re-queries made by the action
        int tab;
        const char* images[4];
    };
    // The cases run in order on one home window, and each starts from the state the last one left.
    // That is why "remind" appears twice: it keeps the kind chosen before, 2 after "timeline" and
    // 0 after "common", while showing tab 2 both times.
    const Case cases[] = {
        {"todo",
         1,
         0,
         1,
         0,
         1,
         {"home_common_nor", "home_todo_sel", "home_timeline_nor", "home_remind_nor"}},
        {"timeline",
         2,
         0,
         0,
         1,
         2,
         {"home_common_nor", "home_todo_nor", "home_timeline_sel", "home_remind_nor"}},
        {"remind",
         2,
         0,
         0,
         0,
         2,
         {"home_common_nor", "home_todo_nor", "home_timeline_nor", "home_remind_sel"}},
        {"common",
         0,
         1,
         0,
         0,
         0,
         {"home_common_sel", "home_todo_nor", "home_timeline_nor", "home_remind_nor"}},
        {"remind",
         0,
         0,
         0,
         0,
         2,
         {"home_common_nor", "home_todo_nor", "home_timeline_nor", "home_remind_sel"}},
    };
    QPushButton* buttons[] = {home->commonBtn, home->todoBtn, home->timelineBtn, home->remindBtn};
    EXPECT_EQ(imageOf(home->commonBtn), "home_common_sel");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        // A copy of the counters, so that each case checks only the re-queries its own click made,
        // without those from opening the window or from earlier cases.
        const ScreenLog before = *screens;
        const std::string action = c.action;
        QPushButton* pressed = action == "common"     ? home->commonBtn
                               : action == "todo"     ? home->todoBtn
                               : action == "timeline" ? home->timelineBtn
                                                      : home->remindBtn;
        QTest::mouseClick(pressed, Qt::LeftButton);
        EXPECT_EQ(home->selectIndex(), c.selectIndex);
        EXPECT_EQ(screens->commonSearches - before.commonSearches, c.common);
        EXPECT_EQ(screens->todoSearches - before.todoSearches, c.todo);
        EXPECT_EQ(screens->timelineSearches - before.timelineSearches, c.timeline);
        EXPECT_EQ(home->tabView()->currentIndex(), c.tab);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(imageOf(buttons[i]), c.images[i]);
    }
}

TEST_F(HomeTabs, RefreshOnRemindRereadsTheListShown) {
    ASSERT_TRUE(signIn());
    QXHomeController* home = openHome();
    home->todoEvent();
    home->remindEvent();
    const ScreenLog before = *screens;
    home->refreshData();
    ASSERT_TRUE(waitForRefresh(home));
    // "提醒" shows the timeline tab: that list is read again, not the to-do one chosen before.
    EXPECT_EQ(screens->timelineSearches - before.timelineSearches, 1);
    EXPECT_EQ(screens->todoSearches, before.todoSearches);
    EXPECT_EQ(home->tabView()->currentIndex(), 2);
    // The kind chosen before stays selected.
    EXPECT_EQ(home->selectIndex(), 1);
}

TEST_F(HomeTabs, ScreensAreCreatedOnceAndMissingOnesLeaveTheirButtonsDisabled) {
    // The factories are cleared before the window is opened, so the buttons' state can be checked
    // as soon as it exists. The common, timeline, share and recycle screens stay available for
    // comparison.
    QXScreenRegistry::shared().todoController = nullptr;
    QXScreenRegistry::shared().mineWindowController = nullptr;
    QXScreenRegistry::shared().joinTeamWindowController = nullptr;
    QXHomeController* home = openHome();
    EXPECT_TRUE(home->commonBtn->isEnabled());
    EXPECT_FALSE(home->todoBtn->isEnabled());
    EXPECT_TRUE(home->timelineBtn->isEnabled());
    EXPECT_FALSE(home->mineBtn->isEnabled());
    EXPECT_FALSE(home->teamBtn->isEnabled());
    EXPECT_TRUE(home->refreshBtn->isEnabled());
    EXPECT_TRUE(home->setBtn->isEnabled());
    // A missing screen gives a null controller, so code that uses this accessor has to check it
    // first.
    EXPECT_EQ(home->todoController(), nullptr);
    // Three tabs all the same; the missing screen's is empty.
    ASSERT_EQ(home->tabView()->count(), 3);
    // The empty page keeps the tab numbers fixed: the timeline stays at index 2 even when there is
    // no to-do screen.
    EXPECT_TRUE(home->tabView()->widget(1)->findChildren<QWidget*>().empty());
    EXPECT_EQ(home->tabView()->widget(0), home->commonController()->view());
    // Calling the missing screen's action shows its empty tab and calls nothing.
    home->todoEvent();
    EXPECT_EQ(home->tabView()->currentIndex(), 1);
    // A disabled click does nothing.
    home->commonEvent();
    // The common action has just set the kind to 0, so a click that got through would show up as
    // kind 1.
    QTest::mouseClick(home->todoBtn, Qt::LeftButton);
    EXPECT_EQ(home->selectIndex(), 0);
    // The actions are called directly, past the disabled buttons, so they have to cope with a
    // missing factory themselves.
    home->mineAccountEvent();
    home->teamEvent();
    EXPECT_EQ(screens->mineBuilt, 0);
    EXPECT_EQ(screens->joinTeamBuilt, 0);

    // The settings rows of missing screens are disabled; the others are not.
    advance(1000ms);
    home->setEvent();
    ASSERT_TRUE(home->palletView());
    // Rows 0 and 2 both open the account window, so one missing factory disables both. The missing
    // join-team screen has no row here, and rows 1, 3 and 4 do not depend on either.
    const std::pair<int, bool> rows[] = {{0, false}, {1, true}, {2, false}, {3, true}, {4, true}};
    for (auto [row, enabled] : rows)
        EXPECT_EQ(home->palletView()->cellAt(row)->isEnabled(), enabled) << row;
}

TEST_F(HomeTabs, JoinTeamReloadRequeriesByKindWithoutChangingTheTab) {
    QXHomeController* home = openHome();
    struct Case {
        const char* object;
        int common, todo, timeline;
    };
    // The posted text picks the list: "remind_note" shares the timeline list with "timeline_note",
    // while "folder" and the empty text match no list. The home window stays on kind 0 and tab 0,
    // so lists that are not shown are re-queried too.
    const Case cases[] = {{"common_note", 1, 0, 0},   {"todo_note", 0, 1, 0},
                          {"timeline_note", 0, 0, 1}, {"remind_note", 0, 0, 1},
                          {"folder", 0, 0, 0},        {"", 0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.object);
        const ScreenLog before = *screens;
        NotificationCenter::defaultCenter().post(QXHomeController::kJoinTeamReloadNotification,
                                                 std::make_shared<KindText>(c.object));
        settle();
        EXPECT_EQ(screens->commonSearches - before.commonSearches, c.common);
        EXPECT_EQ(screens->todoSearches - before.todoSearches, c.todo);
        EXPECT_EQ(screens->timelineSearches - before.timelineSearches, c.timeline);
        EXPECT_EQ(home->selectIndex(), 0);
        EXPECT_EQ(home->tabView()->currentIndex(), 0);
    }
    // No object at all: nothing.
    const ScreenLog before = *screens;
    NotificationCenter::defaultCenter().post(QXHomeController::kJoinTeamReloadNotification);
    settle();
    // The sum is enough here, as a re-query of any one of the three lists would raise it.
    EXPECT_EQ(screens->commonSearches + screens->todoSearches + screens->timelineSearches,
              before.commonSearches + before.todoSearches + before.timelineSearches);
}

TEST_F(HomeTabs, MineWindowIsRebuiltAfterItClosesShareWindowIsReused) {
    QXHomeController* home = openHome();
    home->mineAccountEvent();
    QXMineWindowControllerProtocol* first = home->mineWindowController();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->window()->isVisible());
    EXPECT_EQ(screens->mineSelectIndex, (std::vector<std::int64_t>{0}));
    home->mineAccountEvent();
    // The account window is still open, so the second call reuses it and the build count stays at
    // 1.
    EXPECT_EQ(screens->mineBuilt, 1);
    first->window()->close();
    settle();
    // Once the closed window's events have been processed, the next call builds a second one. The
    // pointer held in "first" must not be used after that close.
    home->mineAccountEvent();
    EXPECT_EQ(screens->mineBuilt, 2);
    EXPECT_TRUE(home->mineWindowController()->window()->isVisible());

    QXShareWindowControllerProtocol* share = home->shareWindowController();
    ASSERT_TRUE(share);
    share->window()->show();
    share->window()->close();
    settle();
    // Unlike the account window, a closed share window is kept: the accessor returns the same
    // controller and nothing is built again.
    EXPECT_EQ(home->shareWindowController(), share);
    EXPECT_EQ(screens->shareBuilt, 1);
}

TEST_F(HomeTabs, RecycleCallbackTwoRefreshesOneDropsTheWindow) {
    ASSERT_TRUE(signIn());
    QXHomeController* home = openHome();
    QXRecycleWindowControllerProtocol* recycle = home->recycleWindowController();
    ASSERT_TRUE(recycle);
    // The callback is recorded when the recycle window is built, so the accessor above has to run
    // before the test can call it.
    ASSERT_TRUE(screens->recycleBlock);
    const int searches = screens->commonSearches;
    // Code 2 starts a refresh at once. With the common list selected, the end of the chain adds
    // exactly one search, and the recycle window is kept.
    screens->recycleBlock(2);
    EXPECT_TRUE(home->isRefreshing());
    ASSERT_TRUE(waitForRefresh(home));
    EXPECT_EQ(screens->commonSearches, searches + 1);
    EXPECT_EQ(home->recycleWindowController(), recycle);
    screens->recycleBlock(7); // nothing
    EXPECT_FALSE(home->isRefreshing());
    screens->recycleBlock(1);
    settle();
    // Code 1 only lets go of the window, so the count is still 1 here. The next call to the
    // accessor builds the second one.
    EXPECT_EQ(screens->recycleBuilt, 1);
    home->recycleWindowController();
    EXPECT_EQ(screens->recycleBuilt, 2);
}

TEST_F(HomeTabs, TeamButtonBeginsTheJoinTeamSheetOnTheHomeWindow) {
    QXHomeController* home = openHome();
    QTest::mouseClick(home->teamBtn, Qt::LeftButton);
    ASSERT_TRUE(home->joinTeamWindowController());
    QWidget* sheet = home->joinTeamWindowController()->window();
    // The sheet must hang on the home window itself, not merely be open somewhere.
    EXPECT_EQ(ui::Sheet::attachedSheet(homeWindow->window()), sheet);
    // A second press while it is shown makes no second sheet.
    home->teamEvent();
    EXPECT_EQ(screens->joinTeamBuilt, 1);
    ui::Sheet::endSheet(sheet, 1);
    settle();
    // Ending the sheet also drops its controller once events have run. While it is set, as the
    // second press above shows, no new sheet is built.
    EXPECT_EQ(home->joinTeamWindowController(), nullptr);
}

} // namespace
