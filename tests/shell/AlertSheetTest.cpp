// The live alert is a sheet on its window: hung from the window's top, never wider than it,
// the page dimmed (and out of reach) until a button ends it; its icon is drawn for the ratio.
#include "ShellFixture.h"

#include "platform/ui/AlertSheetBox.h"
#include "platform/ui/KeyWindow.h"
#include "shell/QXQtShellHooks.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QWidget>

using namespace qx::test;

namespace {

class AlertSheet : public ShellFixture {};

TEST_F(AlertSheet, ALongMessageWrapsInsideANarrowWindowAndTheWindowIsDimmedUntilItEnds) {
    QWidget window;
    window.setFixedSize(400, 560);
    window.move(100, 80);
    window.show();
    qx::ui::KeyWindow::makeKeyAndOrderFront(&window);
    // No button answers 0, so a later 1000 proves that the callback ran.
    std::int64_t answer = 0;
    const QString message =
        QStringLiteral("该账号已在其他设备登录，是否在本设备登录并退出其他设备？");
    QXQtShellHooks().showAlertSheet({QXAlertStyleInformational, message.toStdString(), {"确定"}},
                                    [&](std::int64_t code) { answer = code; });
    settle();
    QMessageBox* box = visibleAlert(message);
    ASSERT_NE(box, nullptr);
    // The window is fixed at 400, so the message can fit between the two margins only by wrapping.
    EXPECT_LE(box->width(), 400 - 2 * qx::ui::AlertSheetBox::kMargin);
    EXPECT_GE(box->geometry().left(), window.geometry().left());
    EXPECT_LE(box->geometry().right(), window.geometry().right());
    // Point (0, 0) is the top of the window's content, below any title bar, so the sheet has to
    // start there and not at the outer frame.
    EXPECT_EQ(box->geometry().top(), window.mapToGlobal(QPoint(0, 0)).y()) << "hung from the top";
    EXPECT_TRUE(box->windowFlags() & Qt::FramelessWindowHint);
    auto* sheet = dynamic_cast<qx::ui::AlertSheetBox*>(box);
    ASSERT_NE(sheet, nullptr);
    QWidget* dim = sheet->dimmingView();
    ASSERT_NE(dim, nullptr);
    EXPECT_TRUE(dim->isVisible());
    // A child's geometry is in its parent's coordinates, so equality with rect() means the dimming
    // covers the whole content area.
    EXPECT_EQ(dim->geometry(), window.rect());

    press(box, QStringLiteral("确定"));
    settle();
    EXPECT_EQ(answer, 1000);
    EXPECT_TRUE(visibleAlerts().empty());
    // The dimming view has to be gone from the window's children, not just hidden.
    EXPECT_TRUE(window.findChildren<QWidget*>(QStringLiteral("alertDimming")).isEmpty())
        << "the page is itself again";
}

TEST_F(AlertSheet, AShortMessageKeepsItsWidthAndTheIconIsDrawnForTheRatio) {
    QWidget window;
    window.resize(1000, 680);
    window.show();
    qx::ui::KeyWindow::makeKeyAndOrderFront(&window);
    QXQtShellHooks().showAlertSheet({QXAlertStyleCritical, "验证码错误", {"确定"}},
                                    [](std::int64_t) {});
    settle();
    QMessageBox* box = visibleAlert(QStringLiteral("验证码错误"));
    ASSERT_NE(box, nullptr);
    // Widths are whole pixels, so this allows kMaxWidth itself and nothing above it.
    EXPECT_LT(box->width(), qx::ui::AlertSheetBox::kMaxWidth + 1);
    EXPECT_EQ(box->geometry().center().x(), window.geometry().center().x());
    for (qreal ratio : {1.0, 2.0}) {
        const QPixmap icon =
            qx::ui::AlertSheetBox::iconPixmap(qx::ui::AlertSheetBox::Icon::Critical, ratio);
        EXPECT_EQ(icon.devicePixelRatio(), ratio);
        // QPixmap::size() counts device pixels: the 36 by 36 icon has 72 by 72 of them at ratio 2.
        // An icon merely scaled up on screen would fail here.
        EXPECT_EQ(icon.size(), QSize(36, 36) * ratio);
    }
    // Ends the sheet while `window`, a local of this test, still exists.
    press(box, QStringLiteral("确定"));
}

// One button order across the program, the prompts': "取消" on the left, "确定" (the first,
// the default, answering 1000) on the right.
TEST_F(AlertSheet, TheFirstButtonIsOnTheRightAsOnThePrompts) {
    QWidget window;
    window.resize(600, 400);
    window.show();
    qx::ui::KeyWindow::makeKeyAndOrderFront(&window);
    std::int64_t answer = 0;
    QXQtShellHooks().showAlertSheet(
        {QXAlertStyleInformational, "是否确定退出当前账号？", {"确定", "取消"}},
        [&](std::int64_t code) { answer = code; });
    settle();
    QMessageBox* box = visibleAlert(QStringLiteral("是否确定退出当前账号？"));
    ASSERT_NE(box, nullptr);
    QAbstractButton* sure = nullptr;
    QAbstractButton* cancel = nullptr;
    // The conditional picks which pointer to assign. Whatever is not "确定" lands in `cancel`, which
    // is enough for two buttons, and the assertion below catches either one missing.
    for (QAbstractButton* b : box->buttons())
        (b->text() == QStringLiteral("确定") ? sure : cancel) = b;
    ASSERT_TRUE(sure && cancel);
    // Both positions are mapped into the box, since the buttons may sit in nested widgets whose
    // own coordinates could not be compared.
    EXPECT_GT(sure->mapTo(box, QPoint(0, 0)).x(), cancel->mapTo(box, QPoint(0, 0)).x());
    EXPECT_EQ(static_cast<QAbstractButton*>(box->defaultButton()), sure);
    press(box, QStringLiteral("取消"));
    settle();
    // Answers follow the order of the list passed in, not the place on screen: "取消" is second in
    // the list and gives 1001, though it stands on the left.
    EXPECT_EQ(answer, 1001);
}

} // namespace
