// Every top-level window of the shell has a title, and the three main windows are frameless
// with the program's antialiased rounded corners.
#include "ShellFixture.h"

#include "screens/account/QXLoginWindowController.h"
#include "shell/QXHomeWindowController.h"
#include "shell/QXSyncDataWindowController.h"
#include "widgets/QXWindowCorners.h"

#include <QWidget>

using namespace qx::test;

namespace {

class WindowLook : public ShellFixture {};

TEST_F(WindowLook, TheMainWindowsHaveTitlesAndRoundedFramelessCorners) {
    QXLoginWindowController login;
    QXSyncDataWindowController sync(false);
    QXHomeWindowController home;
    const std::pair<QWidget*, QString> windows[] = {
        {login.window(), QStringLiteral("登录")},
        {sync.window(), QStringLiteral("同步数据")},
        {home.window(), QStringLiteral("qxnotes")},
    };
    for (const auto& [window, title] : windows) {
        SCOPED_TRACE(title.toStdString());
        EXPECT_EQ(window->windowTitle(), title);
        EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
        EXPECT_TRUE(window->testAttribute(Qt::WA_TranslucentBackground));
        QXWindowCorners* corners = QXWindowCorners::of(window);
        ASSERT_NE(corners, nullptr);
        EXPECT_EQ(corners->radius(), 8.0);
        window->show();
        settle();
        // Whatever the window shows, its corners stay on top.
        EXPECT_EQ(window->children().last(), corners) << "the corners are the topmost view";
    }
}

} // namespace
