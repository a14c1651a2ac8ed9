// The settings button of the home window: the debounce on the clock, the pop menu over the
// home view, its rows and the logout confirmation.
#include "HomeTestFixture.h"

#include "platform/ui/KeyWindow.h"
#include "platform/ui/Layer.h"
#include "shell/QXPalletCell.h"
#include "shell/QXPalletView.h"
#include "ui_support/KeyReceiver.h"
#include "widgets/QXScrollView.h"

#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTest>

using namespace qx;
using namespace qx::test;
using namespace std::chrono_literals;

namespace {

using HomeSettings = HomeTestFixture;

// Presses the settings button and answers whether a new pop menu opened.
bool pressSettings(QXHomeController* home) {
    // A QPointer turns null by itself when its menu is destroyed, so a new menu is never mistaken
    // for the old one, even at the same address. The answer is false both when no menu is open
    // afterwards and when the old one simply stayed open.
    QPointer<QXPalletView> before = home->palletView();
    QTest::mouseClick(home->setBtn, Qt::LeftButton);
    return home->palletView() && home->palletView() != before;
}

// Gives the first visible message box among the top-level widgets, or null when there is none. A
// box with a parent still counts as top-level because a dialog is a window of its own.
QMessageBox* shownAlert() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
    return nullptr;
}

// The title must match the button's text exactly. The function returns straight after the click,
// so the box is not touched again once its answer has been handled. A missing button records a
// failure but does not stop the calling test.
void pressAlertButton(QMessageBox* box, const QString& title) {
    for (QAbstractButton* b : box->buttons())
        if (b->text() == title) return b->click();
    ADD_FAILURE() << "no button " << title.toStdString();
}

// On the clock the presses fall at 0, 490, 500, 800 and 1000 ms, and those at 0, 500 and 1000 are
// accepted. If the ignored press at 490 restarted the wait, the one at 500 would be refused.
TEST_F(HomeSettings, PressesCloserThanHalfASecondDoNothing) {
    QXHomeController* home = openHome();
    ASSERT_TRUE(pressSettings(home));
    // The menu is taken away first, so that a null menu after the next press proves that the press
    // opened nothing.
    home->palletView()->removeFromSuperview();
    settle();
    advance(490ms);
    EXPECT_FALSE(pressSettings(home));
    EXPECT_EQ(home->palletView(), nullptr);
    advance(10ms);
    ASSERT_TRUE(pressSettings(home));
    // Measured from the last accepted press, not from the ignored one.
    advance(300ms);
    EXPECT_FALSE(pressSettings(home));
    advance(200ms);
    // The menu from the 500 ms press is still open here, so true means that a different menu has
    // taken its place.
    EXPECT_TRUE(pressSettings(home));
}

TEST_F(HomeSettings, MenuCoversTheHomeViewWithItsPanelAtTheLowerLeft) {
    QXHomeController* home = openHome();
    homeWindow->window()->resize(1100, 720);
    settle();
    ASSERT_TRUE(pressSettings(home));
    QXPalletView* pallet = home->palletView();
    settle();
    EXPECT_EQ(pallet->parentWidget(), home->view());
    EXPECT_EQ(pallet->geometry(), home->view()->rect());
    EXPECT_EQ(ui::Layer::backgroundColor(pallet), QColor(0, 0, 0, 51));
    // The panel is 120 by 200, starts 54 from the left and ends 20 above the bottom edge: at
    // height 720 it runs from 500 to 700, at height 650 from 430 to 630.
    EXPECT_EQ(pallet->scrollView()->geometry(), QRect(54, 720 - 220, 120, 200));
    // All five rows show, "退出" included, without scrolling.
    const QRect shown = pallet->scrollView()->viewport()->rect();
    for (int row = 0; row < pallet->numberOfRows(); ++row) {
        QXPalletCell* cell = pallet->cellAt(row);
        // The cell's corner is mapped into the viewport's coordinates, since a cell's own geometry
        // is relative to its parent and could not be compared with the visible area.
        const QRect place(cell->mapTo(pallet->scrollView()->viewport(), QPoint(0, 0)),
                          cell->size());
        EXPECT_TRUE(shown.contains(place)) << row;
    }
    // The menu follows the window's size.
    homeWindow->window()->resize(1000, 650);
    settle();
    EXPECT_EQ(pallet->geometry(), home->view()->rect());
    EXPECT_EQ(home->tabView()->size(), home->contentView->size());
    EXPECT_EQ(home->view()->size(), QSize(1000, 650));
    EXPECT_EQ(pallet->scrollView()->geometry(), QRect(54, 650 - 220, 120, 200));
}

TEST_F(HomeSettings, RowsOpenTheirWindows) {
    QXHomeController* home = openHome();
    struct Case {
        int row;
        int mine, share, recycle;
        std::vector<std::int64_t> mineSelect;
    };
    // The counts are running totals, so the order of the rows matters. Row 0 builds the account
    // window and selects 0; row 2 selects 1 in that same window. The second press of row 1 leaves
    // the share count at 1, as the window is reused.
    const Case cases[] = {{0, 1, 0, 0, {0}},
                          {2, 1, 0, 0, {0, 1}},
                          {1, 1, 1, 0, {0, 1}},
                          {3, 1, 1, 1, {0, 1}},
                          {1, 1, 1, 1, {0, 1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        advance(500ms);
        ASSERT_TRUE(pressSettings(home));
        QPointer<QXPalletView> pallet = home->palletView();
        QTest::mouseClick(pallet->cellAt(c.row), Qt::LeftButton);
        settle();
        EXPECT_TRUE(pallet.isNull());
        EXPECT_EQ(screens->mineBuilt, c.mine);
        EXPECT_EQ(screens->shareBuilt, c.share);
        EXPECT_EQ(screens->recycleBuilt, c.recycle);
        EXPECT_EQ(screens->mineSelectIndex, c.mineSelect);
    }
    EXPECT_TRUE(home->shareWindowController()->window()->isVisible());
    EXPECT_TRUE(home->recycleWindowController()->window()->isVisible());
    EXPECT_EQ(delegate->logouts, 0);
}

TEST_F(HomeSettings, QuitAsksOnTheKeyWindowAndOnlyConfirmLogsOut) {
    ASSERT_TRUE(signIn());
    QXHomeController* home = openHome();
    ASSERT_TRUE(waitForLoadRequests());
    ui::KeyWindow::makeKeyAndOrderFront(homeWindow->window());
    // Cancel goes first: the total of one logout after the confirm then also shows that cancelling
    // added none.
    for (const char* answer : {"取消", "确定"}) {
        SCOPED_TRACE(answer);
        advance(500ms);
        ASSERT_TRUE(pressSettings(home));
        home->palletView()->selectRow(4);
        settle();
        QMessageBox* box = shownAlert();
        ASSERT_TRUE(box);
        EXPECT_EQ(box->text(), QStringLiteral("是否确定退出当前账号？"));
        EXPECT_EQ(box->parentWidget(), homeWindow->window());
        EXPECT_EQ(windowTakingKeys(homeWindow->window()->windowHandle()), box)
            << "modal to the window";
        ASSERT_EQ(box->buttons().size(), 2);
        EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("确定"));
        // Taken with the box already open, so the comparison covers only what the answer sends.
        // The start-up requests were waited for above, as a late one would upset it.
        const auto log = requestLog();
        pressAlertButton(box, QString::fromUtf8(answer));
        settle();
        // The logout is the delegate's; the menu sends nothing itself.
        EXPECT_EQ(delegate->logouts, std::string(answer) == "确定" ? 1 : 0);
        EXPECT_EQ(requestLog(), log);
        EXPECT_EQ(shownAlert(), nullptr);
    }
}

TEST_F(HomeSettings, QuitConfirmedAfterTheHomeWindowWentIsStillOneLogout) {
    QXHomeController* home = openHome();
    ui::KeyWindow::makeKeyAndOrderFront(homeWindow->window());
    ASSERT_TRUE(pressSettings(home));
    home->palletView()->selectRow(4);
    settle();
    QMessageBox* box = shownAlert();
    ASSERT_TRUE(box);
    pressAlertButton(box, QStringLiteral("确定"));
    // The window goes after the click but before the events are processed, so the answer must be
    // neither lost nor doubled. The box pointer must not be used from here on, as the box is a
    // child of that window.
    homeWindow.reset();
    settle();
    EXPECT_EQ(delegate->logouts, 1);
}

} // namespace
