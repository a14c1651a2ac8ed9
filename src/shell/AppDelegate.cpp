#include "shell/AppDelegate.h"

#include "http/NetReachabilityManager.h"
#include "model/QXAccountTools.h"
#include "model/QXDate.h"
#include "model/QXProjectConfigTools.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/ApplicationNotifications.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/NumberText.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/net/DownloadFiles.h"
#include "platform/net/URLError.h"
#include "platform/ui/AfterPendingPaints.h"
#include "platform/ui/FrameAutosave.h"
#include "platform/ui/Images.h"
#include "platform/ui/KeyWindow.h"
#include "platform/ui/PendingEdits.h"
#include "platform/ui/StatusItem.h"
#include "screens/account/QXLoginWindowController.h"
#include "shell/QXHomeController.h"
#include "shell/QXHomeWindowController.h"
#include "shell/QXQtShellHooks.h"
#include "shell/QXStopSignals.h"
#include "shell/QXSyncDataWindowController.h"
#include "sync/QXAccountRequests.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QSessionManager>
#include <QWidget>

namespace {

// Releases a controller after the current event: a route is often called from inside the
// window it replaces (a button of the login page, an alert's handler over the home window).
template <class Controller> void retire(std::unique_ptr<Controller> controller) {
    if (!controller) return;
    if (controller->isWindowLoaded()) controller->window()->hide();
    std::shared_ptr<Controller> doomed(std::move(controller));
    QMetaObject::invokeMethod(
        qApp, [doomed] {}, Qt::QueuedConnection);
}

bool isPrimaryWindow(const QWidget* w) {
    if (!w->isWindow() || w->parentWidget()) return false;
    const Qt::WindowType type = w->windowType();
    return type == Qt::Window || type == Qt::Dialog;
}

bool anyPrimaryWindowVisible() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && isPrimaryWindow(w)) return true;
    return false;
}

} // namespace

// Follows the application: window closes (for the quit rule), state changes (activation) and
// the end of the loop.
class AppDelegate::Watcher : public QObject {
public:
    explicit Watcher(AppDelegate* owner) : owner_(owner) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        // Every event of the program passes here: the type is looked at first.
        // A window ordered out (the login page's close button hides it) is gone for good when
        // no tray can bring it back: it counts as closed then.
        const bool closing =
            event->type() == QEvent::Close ||
            (event->type() == QEvent::Hide && !event->spontaneous() && !owner_->trayAvailable());
        if (closing && watched->isWidgetType() && isPrimaryWindow(static_cast<QWidget*>(watched)))
            owner_->lastWindowMayHaveClosed();
        return QObject::eventFilter(watched, event);
    }

    AppDelegate* owner_;
    Qt::ApplicationState lastState = Qt::ApplicationInactive;
};

struct AppDelegate::RouteScope {
    explicit RouteScope(AppDelegate* d) : delegate(d) { ++delegate->routeDepth_; }
    ~RouteScope() { --delegate->routeDepth_; }
    AppDelegate* delegate;
};

AppDelegate::AppDelegate() : AppDelegate(Options{}) {}

AppDelegate::AppDelegate(Options options)
    : options_(std::move(options)), watcher_(std::make_unique<Watcher>(this)) {
    if (!options_.quit) options_.quit = [] { QCoreApplication::quit(); };
    qApp->installEventFilter(watcher_.get());
    if (options_.attachToApplication) {
        QObject::connect(qApp, &QGuiApplication::applicationStateChanged, watcher_.get(),
                         [this](Qt::ApplicationState state) {
                             const Qt::ApplicationState previous = watcher_->lastState;
                             watcher_->lastState = state;
                             if (state == Qt::ApplicationActive && previous != state)
                                 applicationDidBecomeActive();
                             else if (previous == Qt::ApplicationActive && state != previous)
                                 applicationDidResignActive();
                         });
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, watcher_.get(),
                         [this] { applicationWillTerminate(); });
        QObject::connect(qApp, &QGuiApplication::commitDataRequest, watcher_.get(),
                         [this](QSessionManager&) { commitData(); });
        // A desktop logging out, Ctrl-C in the terminal, scripts/run stopping.
        stopSignals_ = std::make_unique<QXStopSignals>([this](int) { terminate(); });
    }
}

AppDelegate::~AppDelegate() {
    qApp->removeEventFilter(watcher_.get());
    homeFrameAutosave_.reset();
}

std::shared_ptr<AppDelegate> AppDelegate::shared() {
    return std::dynamic_pointer_cast<AppDelegate>(qx::ui::Application::delegate());
}

void AppDelegate::setConfigValue() {
    if (!QXProjectConfigTools::configTools()->ensureThemeResource())
        qx::Log::write("qxnotes: the theme resource is missing; notes show the default theme");
}

void AppDelegate::applicationDidFinishLaunching() {
    // An archive that exists but cannot be read is no signed-in account: the login window,
    // and the tables stay for the account's next sign-in.
    if (QXAccountTools::shouldHaveAccount() && QXAccountTools::account())
        enterHomeWindowController();
    else
        enterLoginWindowController();
    // The note themes are first needed by the notes' rows (their lookups read them when asked
    // first); the launch reads them after the first frame.
    qx::ui::runAfterPendingPaints(&AppDelegate::setConfigValue);
    if (options_.attachToApplication) {
        installStatusItem();
        // The first look at the network interfaces waits for the window's first frame.
        afterPendingPaints(&AppDelegate::monitorNetworking);
        // Download files a run killed mid-transfer left in the temporary folder (a full
        // download's holds the account's notes) go, off the main queue.
        qx::dispatch::Queue::global()->async(
            [] { qx::DownloadFiles::removeLeftByEndedProcesses(); });
    }
}

void AppDelegate::afterPendingPaints(void (AppDelegate::*step)()) {
    std::weak_ptr<void> alive = alive_;
    qx::ui::runAfterPendingPaints([this, alive, step] {
        if (!alive.expired()) (this->*step)();
    });
}

void AppDelegate::monitorNetworking() {
    auto manager = NetReachabilityManager::sharedManager();
    manager->setReachabilityStatusChangeBlock([](NetReachabilityStatus status) {
        QXProjectConfigTools::configTools()->isNetwork =
            status == NetReachabilityStatusReachableViaWWAN ||
                    status == NetReachabilityStatusReachableViaWiFi
                ? 1
                : 0;
    });
    manager->startMonitoring();
}

void AppDelegate::installStatusItem() {
    stateItem_ = std::make_unique<qx::ui::StatusItem>();
    stateItem_->setImage(qx::ui::Images::iconNamed(kStatusItemImage));
    stateItem_->setToolTip(QStringLiteral("qxnotes"));
    statusMenu_ = std::make_unique<QMenu>();
    QAction* quit = statusMenu_->addAction(QString::fromUtf8(kQuitTitle));
    QObject::connect(quit, &QAction::triggered, watcher_.get(), [this] { terminate(); });
    stateItem_->setMenu(statusMenu_.get());
    stateItem_->setAction([this] {
        itemAction();
        reopen();
    });
    stateItem_->setVisible(true);
}

bool AppDelegate::trayAvailable() const {
    return options_.trayAvailable ? *options_.trayAvailable : qx::ui::StatusItem::isAvailable();
}

void AppDelegate::enterLoginWindowController() {
    RouteScope route(this);
    // Every logout ends here: nothing of the signed-out session stays reachable.
    releaseHomeAndSync();
    retire(std::move(loginWindowController_));
    loginWindowController_ = std::make_unique<QXLoginWindowController>();
    QWidget* window = loginWindowController_->window();
    qx::ui::KeyWindow::center(window);
    window->show();
    qx::ui::KeyWindow::makeKeyAndOrderFront(window);
    loginShownThisRun_ = true;
}

void AppDelegate::enterSyncDataWindowController() {
    // One first sync at a time: a second sign-in answer while it runs changes nothing.
    if (syncDataWindowController_ && syncDataWindowController_->isWindowLoaded() &&
        syncDataWindowController_->window()->isVisible() &&
        !syncDataWindowController_->syncDataController()->isFinished())
        return;
    RouteScope route(this);
    releaseSync();
    syncDataWindowController_ = std::make_unique<QXSyncDataWindowController>();
    QWidget* window = syncDataWindowController_->window();
    qx::ui::KeyWindow::center(window);
    window->show();
    qx::ui::KeyWindow::makeKeyAndOrderFront(window);
}

void AppDelegate::enterHomeWindowController() {
    RouteScope route(this);
    releaseSync();
    retire(std::move(loginWindowController_));
    homeFrameAutosave_.reset();
    retire(std::move(homeWindowController_));
    homeWindowController_ = std::make_unique<QXHomeWindowController>();
    QWidget* window = homeWindowController_->window();
    qx::ui::KeyWindow::center(window);
    window->show();
    homeFrameAutosave_ = std::make_unique<qx::ui::FrameAutosave>(window, kHomeWindowAutosaveName);
    homeFrameAutosave_->restore();
    qx::ui::KeyWindow::makeKeyAndOrderFront(window);
}

QWidget* AppDelegate::homeWindow() {
    return homeWindowController_ && homeWindowController_->isWindowLoaded()
               ? homeWindowController_->window()
               : nullptr;
}

void AppDelegate::releaseHomeAndSync() {
    if (homeFrameAutosave_) homeFrameAutosave_->save();
    homeFrameAutosave_.reset();
    retire(std::move(homeWindowController_));
    releaseSync();
}

void AppDelegate::releaseSync() {
    // Its requests may answer before the controller is destroyed: they must find it cancelled.
    if (syncDataWindowController_) syncDataWindowController_->syncDataController()->cancel();
    retire(std::move(syncDataWindowController_));
}

void AppDelegate::closeAllWindows() {
    QXQtShellHooks::closeEveryWindow();
}

void AppDelegate::logout() {
    logoutToLoginWindow();
}

void AppDelegate::logoutToLoginWindow() {
    RouteScope route(this);
    // An account that signs out sends nothing more: its waiting updates and requests in flight
    // end unsent (their rows stay changed, for its next sign-in to push), and the screens'
    // last saves below are refused before they leave.
    QXAccountRequests::endLeavingAccount(
        qx::makeURLError(qx::URLErrorCancelled, std::nullopt, "The account signed out."));
    // Edits still held by open screens go into the tables while the account is stored.
    qx::ui::PendingEdits::storeAll();
    QXAccountTools::removeAccount();
    closeAllWindows();
    enterLoginWindowController();
}

void AppDelegate::itemAction() {
    if (QWidget* home = homeWindow()) {
        home->showNormal();
        qx::ui::KeyWindow::makeKeyAndOrderFront(home);
    }
}

bool AppDelegate::applicationShouldHandleReopen(bool) {
    if (loginWindowController_ && loginWindowController_->isWindowLoaded() &&
        loginWindowController_->window()->isVisible())
        return false;
    QWidget* home = homeWindow();
    if (!home) return true;
    home->showNormal();
    qx::ui::KeyWindow::makeKeyAndOrderFront(home);
    return true;
}

void AppDelegate::reopen() {
    const bool handled = applicationShouldHandleReopen(anyPrimaryWindowVisible());
    if (handled && (homeWindow() || syncDataWindowController_)) return;
    auto* login = loginWindowController_.get();
    if (!login || !login->isWindowLoaded()) return;
    login->window()->show();
    qx::ui::KeyWindow::makeKeyAndOrderFront(login->window());
}

bool AppDelegate::applicationShouldTerminateAfterLastWindowClosed() const {
    return loginShownThisRun_ || !trayAvailable();
}

void AppDelegate::lastWindowMayHaveClosed() {
    // The closing window is still visible while its close event runs, and a route opens its
    // next window right after closing the last one: decide after the current event.
    if (quitCheckPending_) return;
    quitCheckPending_ = true;
    QMetaObject::invokeMethod(
        watcher_.get(), [this] { checkLastWindowClosed(); }, Qt::QueuedConnection);
}

void AppDelegate::checkLastWindowClosed() {
    quitCheckPending_ = false;
    if (routeDepth_ > 0 || anyPrimaryWindowVisible()) return;
    if (applicationShouldTerminateAfterLastWindowClosed()) terminate();
}

void AppDelegate::terminate() {
    qx::ui::PendingEdits::storeAll();
    editsStoredForQuit_ = true;
    options_.quit();
}

void AppDelegate::commitData() {
    qx::ui::PendingEdits::storeAll();
}

void AppDelegate::applicationWillTerminate() {
    // A quit that did not come through terminate() (another part of the program ending the
    // loop) still stores the edits, once.
    if (!editsStoredForQuit_) qx::ui::PendingEdits::storeAll();
    editsStoredForQuit_ = true;
    if (homeFrameAutosave_) homeFrameAutosave_->save();
    if (stateItem_) stateItem_->setVisible(false);
    stateItem_.reset();
    // The rest of the program hears of the end once (the image cache trims its files).
    if (!terminationPosted_) {
        terminationPosted_ = true;
        qx::NotificationCenter::defaultCenter().post(qx::kApplicationWillTerminateNotification);
    }
}

void AppDelegate::applicationDidResignActive() {
    qx::UserDefaults::setObject(
        qx::Value(qx::numtext::formatInteger(QXDate::nowSecondsTimeInterVal())), kRefreshTimeKey);
}

void AppDelegate::applicationDidBecomeActive() {
    // The refresh wakes the sync queues and reads the database: it waits for the frames
    // already asked for, the home window's first one at launch among them.
    afterPendingPaints(&AppDelegate::refreshIfStale);
}

void AppDelegate::refreshIfStale() {
    if (!homeWindowController_ || !homeWindowController_->isWindowLoaded()) return;
    const qx::Value stored = qx::UserDefaults::objectForKey(kRefreshTimeKey);
    std::int64_t last = 0;
    if (const std::string* text = stored.string())
        last = qx::numtext::parseInt64(*text).value_or(0);
    else if (stored.isNumber())
        last = stored.number()->int64Value();
    if (QXDate::nowSecondsTimeInterVal() - last > 60)
        if (QXHomeController* home = homeWindowController_->homeController()) home->refreshData();
}

void AppDelegate::saveWindowFrame() {
    QWidget* home = homeWindow();
    if (!home) return;
    qx::UserDefaults::setObject(qx::Value(qx::ui::FrameAutosave::frameText(home->geometry())),
                                kMainWindowFrameKey);
}

void AppDelegate::restoreWindowFrame() {
    QWidget* home = homeWindow();
    const qx::Value stored = qx::UserDefaults::objectForKey(kMainWindowFrameKey);
    if (!home || !stored.string()) return;
    auto frame = qx::ui::FrameAutosave::frameFromText(*stored.string());
    if (frame) frame = qx::ui::FrameAutosave::fittedToScreens(*frame, home->minimumSize());
    if (frame) {
        home->setGeometry(*frame);
        home->update();
    }
}
