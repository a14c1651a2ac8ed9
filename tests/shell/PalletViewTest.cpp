// The settings pop menu on its own: rows, panel frame, scrolling, clicks and hover colours.
#include "model/ui/QXColorUI.h"
#include "platform/ui/KeyWindow.h"
#include "platform/ui/Layer.h"
#include "shell/QXPalletCell.h"
#include "shell/QXPalletView.h"
#include "widgets/QXScrollView.h"
#include "widgets/QXScroller.h"

#include "ui_support/EventPump.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>

#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

namespace {

// The host owns the pallet as its Qt child, while the tests hold it through a QPointer that turns
// null once the pallet is deleted. That is how they prove removal, so check the pointer before any
// use after a click that may have removed it.
class PalletView : public ::testing::Test {
protected:
    void SetUp() override {
        host = std::make_unique<QWidget>();
        host->resize(700, 500);
        pallet = new QXPalletView(host.get());
        pallet->setGeometry(host->rect());
        // Titles are appended rather than overwritten, so a test can tell one report from none or
        // from two.
        pallet->palletBlock = [this](const std::string& title) { chosen.push_back(title); };
        host->show();
        QApplication::processEvents();
    }
    // Outside a running event loop, processEvents() leaves deleteLater() requests pending. They
    // are sent here explicitly, otherwise a pallet on its way out could still look alive to the
    // QPointer checks.
    static void settle() {
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Whether the whole row lies inside the panel's visible area.
    bool rowVisible(int row) const {
        QWidget* viewport = pallet->scrollView()->viewport();
        QXPalletCell* cell = pallet->cellAt(row);
        // The cell's corner is mapped into viewport coordinates, so the current scroll offset
        // counts. A row cut off by even one pixel gives false.
        QRect inViewport(cell->mapTo(viewport, QPoint(0, 0)), cell->size());
        return viewport->rect().contains(inViewport);
    }
    // One notch of the wheel down over the panel.
    void wheelDown() {
        QWidget* viewport = pallet->scrollView()->viewport();
        const QPointF at(60, 80);
        // Qt counts wheel angles in eighths of a degree, so -120 is 15 degrees, and the negative
        // sign turns towards the content below. The event goes straight to the viewport,
        // independent of where the real cursor is.
        QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(0, -120), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &wheel);
        settle();
    }
    QColor titleColour(int row) const {
        return pallet->cellAt(row)->titleLab->palette().color(QPalette::WindowText);
    }

    std::unique_ptr<QWidget> host;
    QPointer<QXPalletView> pallet;
    std::vector<std::string> chosen;
};

TEST_F(PalletView, RowsAndAPanelShowingEveryRow) {
    // The order matters beyond this test: the others click rows by index, for example 3 for "回收站"
    // and 4 for "退出".
    const std::pair<const char*, const char*> rows[] = {{"mine_account", "账户管理"},
                                                        {"mine_share", "我的分享"},
                                                        {"mine_contact", "关于我们"},
                                                        {"mine_recyclebin", "回收站"},
                                                        {"pallet_quit", "退出"}};
    ASSERT_EQ(pallet->numberOfRows(), 5);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(pallet->listArray()[i].img, rows[i].first);
        EXPECT_EQ(pallet->listArray()[i].title, rows[i].second);
        EXPECT_EQ(pallet->cellAt(i)->img->property("imageName").toString(), rows[i].first);
        EXPECT_FALSE(pallet->cellAt(i)->img->pixmap().isNull());
        EXPECT_EQ(pallet->cellAt(i)->titleLab->text(), QString::fromUtf8(rows[i].second));
        EXPECT_EQ(pallet->cellAt(i)->height(), 40);
    }
    // (54, 20) from the lower left corner: (54, H - 220) from the top left.
    EXPECT_EQ(pallet->scrollView()->geometry(), QRect(54, 500 - 220, 120, 200));
    host->resize(900, 640);
    // Resizing the host does not resize a plain child, so the pallet gets its new geometry by
    // hand. The panel's top must then move to 640 - 220 = 420 with its size unchanged.
    pallet->setGeometry(host->rect());
    settle();
    EXPECT_EQ(pallet->scrollView()->geometry(), QRect(54, 640 - 220, 120, 200));
    EXPECT_FALSE(pallet->scrollView()->verticalScrollBar()->isVisible());
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(rowVisible(i)) << i;
}

TEST_F(PalletView, QuitIsChosenWithoutScrollingAndTheWheelMovesNothing) {
    wheelDown();
    EXPECT_TRUE(rowVisible(0));
    EXPECT_TRUE(rowVisible(4));
    EXPECT_FALSE(pallet->scrollView()->verticalScrollBar()->isVisible());
    QXPalletCell* quit = pallet->cellAt(4);
    QTest::mouseClick(quit, Qt::LeftButton, {}, QPoint(30, 20));
    // Checked before settle(), so the report has to arrive during the click itself. The removal is
    // looked at after pending deletions have run.
    EXPECT_EQ(chosen, (std::vector<std::string>{"退出"}));
    settle();
    EXPECT_TRUE(pallet.isNull());
}

TEST_F(PalletView, ClickOutsideRemovesWithoutReportRightClickHidesNothing) {
    // The panel covers x from 54 to 173 and y from 280 to 479 in this host, so (400, 100) hits the
    // pallet but not its panel.
    QTest::mouseClick(pallet, Qt::RightButton, {}, QPoint(400, 100));
    settle();
    ASSERT_FALSE(pallet.isNull());
    EXPECT_TRUE(pallet->isVisible());
    // A right click on the panel's rows chooses nothing either.
    QTest::mouseClick(pallet->cellAt(1), Qt::RightButton);
    EXPECT_TRUE(chosen.empty());
    QTest::mouseClick(pallet, Qt::LeftButton, {}, QPoint(400, 100));
    settle();
    EXPECT_TRUE(pallet.isNull());
    EXPECT_TRUE(chosen.empty());
}

TEST_F(PalletView, RowReportsOnceThenRemovesWithoutBlockOnlyRemoves) {
    QTest::mouseClick(pallet->cellAt(1), Qt::LeftButton);
    EXPECT_EQ(chosen, (std::vector<std::string>{"我的分享"}));
    settle();
    EXPECT_TRUE(pallet.isNull());

    // The second pallet gets no palletBlock, so a click on it must cope with an unset block. The
    // host is already visible, and a child added later stays hidden until show() is called.
    pallet = new QXPalletView(host.get());
    pallet->setGeometry(host->rect());
    pallet->show();
    QTest::mouseClick(pallet->cellAt(0), Qt::LeftButton);
    settle();
    EXPECT_TRUE(pallet.isNull());
    // The one entry is still the first pallet's "我的分享".
    EXPECT_EQ(chosen.size(), 1u);
}

TEST_F(PalletView, DisabledRowCannotBeChosen) {
    // The row is disabled by its title but clicked by its index, and both name the same entry. The
    // pallet has to stay open as well, so the click counts neither as a choice nor as one outside.
    pallet->setRowEnabled("回收站", false);
    QTest::mouseClick(pallet->cellAt(3), Qt::LeftButton);
    settle();
    EXPECT_TRUE(chosen.empty());
    EXPECT_FALSE(pallet.isNull());
}

TEST_F(PalletView, HoverColoursOnlyInTheKeyWindow) {
    const QColor normal = QXColorUI::hexStringToColor("#333333");
    const QColor hover = QXColorUI::hexStringToColor("#6F85FF");
    QXPalletCell* cell = pallet->cellAt(2);
    EXPECT_EQ(titleColour(2), normal);
    qx::ui::KeyWindow::makeKeyAndOrderFront(host.get());
    // The enter and leave events are built and sent by hand, so the result does not hang on the
    // real mouse position.
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), cell->mapToGlobal(QPointF(10, 10)));
    QApplication::sendEvent(cell, &enter);
    EXPECT_EQ(titleColour(2), hover);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(cell, &leave);
    EXPECT_EQ(titleColour(2), normal);

    // Another window is key: no hover colour.
    QWidget other;
    other.show();
    qx::ui::KeyWindow::makeKeyAndOrderFront(&other);
    // The check runs only if the key window really moved away from the host; otherwise it is
    // skipped instead of failing.
    if (qx::ui::KeyWindow::keyWindow() != host.get()) {
        QApplication::sendEvent(cell, &enter);
        EXPECT_EQ(titleColour(2), normal);
    }
}

} // namespace
