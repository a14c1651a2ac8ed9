#include "ShellFixture.h"

#include "http/NetReachabilityManager.h"
#include "model/QXAccountTools.h"
#include "model/QXProjectConfigTools.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/NumberText.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Application.h"
#include "platform/ui/FrameAutosave.h"
#include "platform/ui/StatusItem.h"
#include "screens/account/QXLoginWindowController.h"
#include "shell/QXHomeController.h"
#include "shell/QXHomeWindowController.h"

#include <QAction>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWidget>

#include <optional>

using namespace qx::test;

namespace {

constexpr double kNow = 1'800'000'000;

class AppDelegateLifecycle : public ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        qx::Date::setWallClock([] { return qx::Date::fromTimeIntervalSince1970(kNow); });
    }
    void launchIntoHome() {
        ASSERT_TRUE(signIn());
        delegate->applicationDidFinishLaunching();
        settle();
        ASSERT_NE(delegate->homeWindow(), nullptr);
    }
    bool refreshing() {
        auto* home = delegate->homeWindowController();
        return home && home->homeController() && home->homeController()->isRefreshing();
    }
};

} // namespace

// The activation refresh: more than 60 seconds since the application was left, or no time
// stored at all.
TEST_F(AppDelegateLifecycle, ActivationRefreshesHomeOnlyAfterMoreThanSixtySeconds) {
    struct Case {
        std::optional<std::string> refreshTime;
        bool refreshes;
    };
    const Case cases[] = {
        {qx::numtext::formatInteger(static_cast<std::int64_t>(kNow) - 60), false},
        {qx::numtext::formatInteger(static_cast<std::int64_t>(kNow) - 61), true},
        {std::nullopt, true},
        {std::string("garbage"), true},
    };
    for (const Case& c : cases) {
        makeDelegate();
        launchIntoHome();
        if (c.refreshTime)
            qx::UserDefaults::setObject(qx::Value(*c.refreshTime), AppDelegate::kRefreshTimeKey);
        else
            qx::UserDefaults::removeObjectForKey(AppDelegate::kRefreshTimeKey);
        ASSERT_FALSE(refreshing());
        delegate->applicationDidBecomeActive();
        // The refresh starts once the frames already asked for were drawn.
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(refreshing(), c.refreshes) << c.refreshTime.value_or("(absent)");
        pumpUntil([&] { return !refreshing(); });
        delegate->logout();
        settle();
    }
}

TEST_F(AppDelegateLifecycle, ResigningStoresTheTimeAndNoHomeMeansNoRefresh) {
    delegate->applicationDidFinishLaunching();
    settle();
    delegate->applicationDidResignActive();
    EXPECT_EQ(qx::UserDefaults::objectForKey(AppDelegate::kRefreshTimeKey).stringOr(),
              "1800000000");
    qx::UserDefaults::removeObjectForKey(AppDelegate::kRefreshTimeKey);
    clearRequestLog();
    delegate->applicationDidBecomeActive();
    settle();
    EXPECT_TRUE(requestLog().empty());
}

TEST_F(AppDelegateLifecycle, TrayClickDoesNothingOverTheLoginWindowAndBringsHomeBack) {
    delegate->applicationDidFinishLaunching();
    settle();
    QWidget* login = delegate->loginWindowController()->window();
    delegate->itemAction();
    EXPECT_FALSE(delegate->applicationShouldHandleReopen(true));
    EXPECT_TRUE(login->isVisible());
    EXPECT_EQ(primaryWindows().size(), 1u);

    makeDelegate();
    launchIntoHome();
    QWidget* home = delegate->homeWindow();
    home->close();
    settle();
    ASSERT_FALSE(home->isVisible());
    EXPECT_TRUE(delegate->applicationShouldHandleReopen(false));
    EXPECT_TRUE(home->isVisible());
    home->close();
    delegate->itemAction();
    EXPECT_TRUE(home->isVisible());
}

TEST_F(AppDelegateLifecycle, ClosingTheLastWindowQuitsOnlyAfterALoginWindowOrWithoutATray) {
    // Launched into home with a tray: the program keeps running.
    launchIntoHome();
    delegate->homeWindow()->close();
    settle();
    EXPECT_EQ(quitCount, 0);
    EXPECT_FALSE(delegate->applicationShouldTerminateAfterLastWindowClosed());

    // After a sign-in in this run it ends.
    delegate->logout();
    settle();
    EXPECT_EQ(quitCount, 0) << "a route that closes windows never quits";
    ASSERT_TRUE(signIn());
    delegate->loginWindowController()->window()->close();
    delegate->enterSyncDataWindowController();
    ASSERT_TRUE(pumpUntilHome());
    settle();
    EXPECT_EQ(quitCount, 0);
    delegate->homeWindow()->close();
    settle();
    EXPECT_EQ(quitCount, 1);

    // Without a tray nothing could bring the window back.
    makeDelegate(false);
    delegate->applicationDidFinishLaunching();
    settle();
    ASSERT_NE(delegate->homeWindow(), nullptr);
    quitCount = 0;
    delegate->homeWindow()->close();
    settle();
    EXPECT_EQ(quitCount, 1);
}

// The login page's close button orders its window out rather than closing it: with a tray the
// program stays (the tray re-opens the window); without one nothing could, so it ends.
TEST_F(AppDelegateLifecycle, HidingTheLoginWindowQuitsOnlyWithoutATray) {
    for (const bool tray : {true, false}) {
        SCOPED_TRACE(tray ? "tray" : "no tray");
        AppDelegate::Options options;
        options.quit = [this] { ++quitCount; };
        options.trayAvailable = tray;
        options.attachToApplication = true; // the tray item is made
        delegate = std::make_shared<AppDelegate>(std::move(options));
        qx::ui::Application::setDelegate(delegate);
        quitCount = 0;
        delegate->applicationDidFinishLaunching();
        settle();
        auto* login = delegate->loginWindowController();
        ASSERT_NE(login, nullptr);
        QWidget* closeBtn = login->window()->findChild<QWidget*>("closeBtn");
        ASSERT_NE(closeBtn, nullptr);
        QMetaObject::invokeMethod(closeBtn, "click");
        settle();
        EXPECT_FALSE(login->window()->isVisible());
        EXPECT_EQ(quitCount, tray ? 0 : 1);
        if (tray) {
            ASSERT_NE(delegate->stateItem(), nullptr);
            delegate->stateItem()->performClick();
            settle();
            EXPECT_TRUE(login->window()->isVisible()) << "the tray brings the login back";
        }
    }
}

TEST_F(AppDelegateLifecycle, TheTrayMenuQuits) {
    AppDelegate::Options options;
    options.quit = [this] { ++quitCount; };
    options.trayAvailable = true;
    options.attachToApplication = true;
    delegate = std::make_shared<AppDelegate>(std::move(options));
    qx::ui::Application::setDelegate(delegate);
    delegate->applicationDidFinishLaunching();
    settle();
    ASSERT_NE(delegate->stateItem(), nullptr);
    QMenu* menu = delegate->stateItem()->trayIcon()->contextMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().front()->text(), QStringLiteral("退出"));
    menu->actions().front()->trigger();
    EXPECT_EQ(quitCount, 1);
}

TEST_F(AppDelegateLifecycle, TheHomeWindowFrameIsKeptUnderItsAutosaveName) {
    launchIntoHome();
    QWidget* home = delegate->homeWindow();
    const QRect frame(40, 50, 740, 560);
    ASSERT_TRUE(home->screen()->availableGeometry().contains(frame));
    home->setGeometry(frame);
    delegate->logout();
    settle();
    EXPECT_EQ(qx::UserDefaults::objectForKey("NSWindow Frame HomeWindow").stringOr(),
              "40 50 740 560");
    ASSERT_TRUE(signIn());
    delegate->enterHomeWindowController();
    settle();
    EXPECT_EQ(delegate->homeWindow()->geometry(), frame);
}

// A frame saved on a larger screen, or at another scale, comes back within the screen: moved
// and shrunk as little as needed, never hanging off it. One on no screen is not restored.
TEST_F(AppDelegateLifecycle, ARestoredFrameIsFittedToTheScreen) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    launchIntoHome();
    // Never below the window's minimum size.
    const QSize least = delegate->homeWindow()->minimumSize();
    const QSize small = QSize(400, 300).expandedTo(least);
    struct Case {
        QRect saved;
        QRect restored;
    };
    const Case cases[] = {
        // Twice the screen's size, from its middle: the whole screen.
        {QRect(screen.center(), screen.size() * 2), screen},
        // Fits in size but hangs off the bottom right: moved back in.
        {QRect(screen.right() - 100, screen.bottom() - 50, 400, 300),
         QRect(QPoint(screen.right() - small.width() + 1, screen.bottom() - small.height() + 1),
               small)},
        // Wider than the screen, above it: as wide as the screen, at its top.
        {QRect(screen.left() - 30, screen.top() - 20, screen.width() + 500, 300),
         QRect(screen.topLeft(), QSize(screen.width(), small.height()))},
    };
    for (const Case& c : cases) {
        delegate->logout();
        settle();
        qx::UserDefaults::setObject(qx::Value(qx::ui::FrameAutosave::frameText(c.saved)),
                                    "NSWindow Frame HomeWindow");
        ASSERT_TRUE(signIn());
        delegate->enterHomeWindowController();
        settle();
        EXPECT_EQ(delegate->homeWindow()->geometry(), c.restored)
            << qx::ui::FrameAutosave::frameText(c.saved);
    }
}

// The screens read isNetwork: the shared reachability monitor sets it from the first status it
// reports (the machine's real routes), and from every later one.
TEST_F(AppDelegateLifecycle, MonitorNetworkingSetsIsNetworkFromTheReachabilityStatus) {
    auto config = QXProjectConfigTools::configTools();
    config->isNetwork = -1; // no report yet
    delegate->monitorNetworking();
    ASSERT_TRUE(pumpUntil([&] { return config->isNetwork != -1; }));
    auto manager = NetReachabilityManager::sharedManager();
    EXPECT_EQ(config->isNetwork, manager->isReachable() ? 1 : 0);
    manager->stopMonitoring();
}
