// The windows opened over the home window look and close the same with or without a window
// manager: frameless, rounded, a grey edge, their own close button, a Chinese title.
#include "AccountScreenFixture.h"

#include "screens/account/QXAccountScreens.h"
#include "screens/account/QXMineController.h"
#include "screens/account/QXMineWindowController.h"
#include "screens/account/QXRecycleWindowController.h"
#include "screens/account/QXShareWindowController.h"
#include "screens/interfaces/QXScreenRegistry.h"
#include "widgets/QXSecondaryWindow.h"
#include "widgets/QXWindowCorners.h"

#include <QLayout>
#include <QPushButton>
#include <QTest>
#include <QWindow>

namespace qx::test {
namespace {

class SecondaryWindowTest : public AccountScreenTest {};

TEST_F(SecondaryWindowTest, EachIsFramelessWithAnEdgeItsOwnCloseButtonAndAChineseTitle) {
    QXScreenRegistry registry;
    QXRegisterAccountScreens(registry);
    std::vector<std::int64_t> recycleCodes;
    auto share = registry.shareWindowController();
    auto recycle = registry.recycleWindowController();
    // The codes are gathered in order and compared as a whole list at the end, so a close that
    // reports twice fails as well as one that reports nothing. The vector is declared before the
    // controllers and so outlives the lambda that refers to it.
    recycle->setRecycleBlock([&](std::int64_t code) { recycleCodes.push_back(code); });
    auto mine = registry.mineWindowController();
    // The table holds plain pointers, so the three controllers above have to stay alive until the
    // loop is over.
    const std::pair<QWidget*, QString> windows[] = {
        {share->window(), QStringLiteral("我的分享")},
        {recycle->window(), QStringLiteral("回收站")},
        {mine->window(), QStringLiteral("个人中心")},
    };
    for (const auto& [window, title] : windows) {
        SCOPED_TRACE(title.toStdString());
        EXPECT_EQ(window->windowTitle(), title);
        EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
        QXWindowCorners* corners = QXWindowCorners::of(window);
        ASSERT_NE(corners, nullptr);
        EXPECT_TRUE(corners->edgeColor().isValid());
        window->show();
        settle();
        QPushButton* close = QXSecondaryWindow::closeButton(window);
        ASSERT_NE(close, nullptr);
        ASSERT_TRUE(close->isVisible());
        // Whole, at the top right, over no content.
        const QRect place(close->mapTo(window, QPoint(0, 0)), close->size());
        EXPECT_TRUE(window->rect().contains(place));
        // Measured from the right edge: in a window 600 wide the button has to start at x 553 or
        // later.
        EXPECT_GT(place.left(), window->width() - 48);
        EXPECT_LT(place.top(), QXSecondaryWindow::kCloseBarHeight);
        // The content starts right under the band (a gap would be see-through).
        const QWidget* band = close->parentWidget();
        // QRect::bottom() is the last row inside the rectangle, so a band at y 0 and 40 high ends
        // at 39 and the content has to start at 40. Item 1 of the layout is taken as the content,
        // which holds while the band is item 0.
        EXPECT_EQ(band->geometry().bottom() + 1, window->layout()->itemAt(1)->geometry().top());
        QTest::mouseClick(close, Qt::LeftButton);
        settle();
        EXPECT_FALSE(window->isVisible());
    }
    // The recycle bin's own close reports as the window's close always did.
    EXPECT_EQ(recycleCodes, (std::vector<std::int64_t>{1}));
}

TEST_F(SecondaryWindowTest, TheShareWindowOfTheAccountCentreKeepsItsLookAndStaysAboveIt) {
    QXScreenRegistry registry;
    QXRegisterAccountScreens(registry);
    auto made = registry.mineWindowController();
    // The cast gives a borrowed pointer to the concrete type, needed for mineController(); made
    // still owns the controller.
    auto* mine = dynamic_cast<QXMineWindowController*>(made.get());
    ASSERT_NE(mine, nullptr);
    mine->setSelectIndex(0);
    mine->showWindow();
    settle();
    QTest::mouseClick(mine->mineController()->shareBtn(), Qt::LeftButton);
    settle();
    QWidget* share = mine->mineController()->shareWindowController()->window();
    ASSERT_TRUE(share->isVisible());
    EXPECT_TRUE(share->windowFlags() & Qt::FramelessWindowHint);
    // A widget with a parent can be embedded in it, so this shows that the share window is a
    // top-level window of its own.
    EXPECT_TRUE(share->isWindow());
    ASSERT_NE(share->windowHandle(), nullptr);
    // The transient parent belongs to the QWindow, which a widget has only after its native window
    // was created. That is why the handle is checked for null first, and why both windows are
    // shown before the comparison.
    EXPECT_EQ(share->windowHandle()->transientParent(), mine->window()->windowHandle());
    QTest::mouseClick(QXSecondaryWindow::closeButton(share), Qt::LeftButton);
    settle();
    EXPECT_FALSE(share->isVisible());
    EXPECT_TRUE(mine->window()->isVisible());
}

TEST_F(SecondaryWindowTest, KeepAboveMakesTheWindowTransientForItsOwner) {
    QWidget owner;
    owner.resize(600, 400);
    owner.show();
    QWidget window;
    window.resize(300, 200);
    QXSecondaryWindow::install(&window);
    // Called before the window is first shown, so the link to the owner has to be in place once
    // show() has given the window its handle. The owner is already on screen and has a handle to
    // compare with.
    QXSecondaryWindow::keepAbove(&window, &owner);
    window.show();
    settle();
    ASSERT_NE(window.windowHandle(), nullptr);
    EXPECT_EQ(window.windowHandle()->transientParent(), owner.windowHandle());
    // Shown again (hidden between), it stays so.
    window.hide();
    settle();
    window.show();
    settle();
    EXPECT_EQ(window.windowHandle()->transientParent(), owner.windowHandle());
}

} // namespace
} // namespace qx::test
