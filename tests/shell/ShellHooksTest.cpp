/*
 * Drives the installed Qt hooks the way program code does, through QXShellHooks::current(), and
 * checks the effect on real widgets, the clipboard and the delegate. Alerts are answered by
 * pressing their buttons, and the forced logout steps run in order: store edits, close windows,
 * enter the login window. The last test covers the smoke screenshot, from painting a window to the
 * pixels in the written file.
 */
#include "ShellFixture.h"

#include "model/QXAccountTools.h"
#include "platform/ui/KeyWindow.h"
#include "platform/ui/PendingEdits.h"
#include "screens/account/QXLoginWindowController.h"
#include "shell/QXQtShellHooks.h"
#include "shell/QXSmokeScreenshot.h"
#include "ui_support/KeyReceiver.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMessageBox>
#include <QWidget>

#include <optional>

using namespace qx::test;

namespace {
class QtShellHooks : public ShellFixture {};
} // namespace

TEST_F(QtShellHooks, AlertsAreSheetsOnTheKeyWindowAnsweringTheButtonPressed) {
    QWidget window;
    window.resize(400, 300);
    qx::ui::KeyWindow::makeKeyAndOrderFront(&window);
    // The code follows the button's position in the list: 1000 for the first title, 1001 for the
    // second.
    for (const auto& [button, code] : {std::pair{"确定", 1000}, std::pair{"取消", 1001}}) {
        // Starts empty in each round, so an alert that never answers cannot pass on the previous
        // round's code.
        std::optional<std::int64_t> answer;
        QXShellHooks::current()->showAlertSheet(
            {QXAlertStyleCritical, "会话已过期", {"确定", "取消"}},
            [&](std::int64_t c) { answer = c; });
        QMessageBox* box = visibleAlert(QStringLiteral("会话已过期"));
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->parentWidget(), &window);
        EXPECT_EQ(windowTakingKeys(window.windowHandle()), box) << "modal to the window";
        press(box, QString::fromUtf8(button));
        settle();
        EXPECT_EQ(answer, code);
    }
}

TEST_F(QtShellHooks, ToastsPasteboardAndTheLogoutHooksReachTheProgram) {
    QWidget window;
    window.resize(400, 300);
    qx::ui::KeyWindow::makeKeyAndOrderFront(&window);
    // The counter is static and outlives a single test, so the difference is compared and not the
    // total.
    const long toasts = QXQtShellHooks::toastsShown();
    QXShellHooks::current()->showTipMessageInWindow("复制成功");
    EXPECT_EQ(toastText(), QStringLiteral("复制成功"));
    EXPECT_EQ(QXQtShellHooks::toastsShown(), toasts + 1);

    QXShellHooks::current()->setPasteboardString("邀请码 4711");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("邀请码 4711"));

    // What a forced logout runs: edits stored while the account is there, all windows closed,
    // the login window through the delegate.
    ASSERT_TRUE(signIn());
    // The test has to keep this pointer, as the pending list merely observes its holders.
    auto editor = std::make_shared<RecordingPendingEdits>();
    qx::ui::PendingEdits::add(editor);
    QXShellHooks::current()->storeOpenScreensLocally();
    EXPECT_EQ(editor->calls, 1);
    EXPECT_TRUE(editor->accountStoredAtCall);
    QXShellHooks::current()->closeAllWindows();
    EXPECT_FALSE(window.isVisible());
    QXShellHooks::current()->enterLoginWindowController();
    settle();
    ASSERT_NE(delegate->loginWindowController(), nullptr);
    // Exactly one parentless window may be visible, so a leftover from before the logout fails
    // here too.
    EXPECT_EQ(primaryWindows(), std::vector<QWidget*>{delegate->loginWindowController()->window()});
}

TEST_F(QtShellHooks, TheSmokeScreenshotWritesTheFirstPaintedWindow) {
    QWidget window;
    window.resize(320, 200);
    window.setStyleSheet(QStringLiteral("background: #6F85FF;"));
    std::optional<int> exitCode;
    const std::string file = home.file("shot.png");
    // The callback takes the place of ending the process; its code lands in exitCode, which the
    // pump below waits for.
    QXSmokeScreenshot smoke(QString::fromStdString(file), [&](int code) { exitCode = code; });
    window.show();
    smoke.watch(&window, 60000);
    ASSERT_TRUE(pumpUntil([&] { return exitCode.has_value(); }));
    EXPECT_EQ(exitCode, 0);
    QImage shot(QString::fromStdString(file));
    ASSERT_FALSE(shot.isNull());
    // The image is measured in device pixels: at a ratio of 2, a 320 by 200 window gives 640 by
    // 400.
    EXPECT_EQ(shot.size(), QSize(320, 200) * window.devicePixelRatio());
    EXPECT_EQ(shot.pixelColor(10, 10), QColor(0x6F, 0x85, 0xFF));
}
