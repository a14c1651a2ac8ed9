#pragma once
#include "platform/ui/Application.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class QMenu;
class QWidget;
class QXStopSignals;
class QXHomeWindowController;
class QXLoginWindowController;
class QXSyncDataWindowController;

namespace qx::ui {
class FrameAutosave;
class StatusItem;
} // namespace qx::ui

// The application delegate: the launch, the routes between the login, first-sync and home
// windows, every logout, the tray item, re-opening, activation and termination.
//
// A route releases what it leaves: a logout drops the home and first-sync controllers (their
// windows are deleted with them), so the tray, a re-open or an activation after a logout finds
// no home and does nothing with the signed-out user's notes. Main thread only.
class AppDelegate : public qx::ui::ApplicationDelegate {
public:
    struct Options {
        // Ends the program (QCoreApplication::quit by default); tests record it.
        std::function<void()> quit;
        // Whether a tray shows the status item; unset: asks the desktop.
        std::optional<bool> trayAvailable;
        // Creates the tray item, follows the application's state changes and the session
        // manager, and ends the program on SIGTERM/SIGINT (the program); tests drive the
        // handlers directly.
        bool attachToApplication = true;
    };

    AppDelegate();
    explicit AppDelegate(Options options);
    ~AppDelegate() override;
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // The delegate set as the shared application's delegate, if it is an AppDelegate.
    static std::shared_ptr<AppDelegate> shared();

    // The launch: the theme list, then the home window when an account is stored and
    // readable, else the login window; then the tray item.
    void applicationDidFinishLaunching();
    // Loads the theme list into the shared configuration object.
    static void setConfigValue();

    // Routes (ApplicationDelegate).
    void enterLoginWindowController() override;
    void enterSyncDataWindowController() override;
    void enterHomeWindowController() override;
    QWidget* homeWindow() override;
    void logout() override;
    // What every logout runs after its own confirmation: open screens store their edits, the
    // stored account goes, every window closes, the login window opens. Sends nothing.
    void logoutToLoginWindow();

    QXLoginWindowController* loginWindowController() const { return loginWindowController_.get(); }
    QXHomeWindowController* homeWindowController() const { return homeWindowController_.get(); }
    QXSyncDataWindowController* syncDataWindowController() const {
        return syncDataWindowController_.get();
    }
    qx::ui::StatusItem* stateItem() const { return stateItem_.get(); }

    // The tray item's click: the home window of this run in front, then the re-open rule.
    void itemAction();
    // Re-opening (a click on the tray, a second launch): false when the login window is
    // visible; otherwise the home window (if any) comes to front; true.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    // A re-open from outside (tray click after itemAction, a second launch): the rule above,
    // then what the desktop does when the rule lets it: with no home window, a login window
    // the program ordered out comes back in front.
    void reopen();
    // True when the user's closing of the last window ends the program: a login window was
    // shown in this run, or the desktop has no tray to bring a window back from.
    bool applicationShouldTerminateAfterLastWindowClosed() const;
    // Ends the program: every way out (the tray's "退出", SIGTERM/SIGINT, the last window
    // closed) comes here, so open screens store their edits while the account, the database
    // and the event loop are all still there; then the quit.
    void terminate();
    // The session manager is about to end the session: open screens store their edits now,
    // as it may kill the program without a further word.
    void commitData();
    // The loop is ending (aboutToQuit): edits not yet stored by terminate() are stored, the
    // home frame is saved, the tray item goes; then kApplicationWillTerminateNotification is
    // posted on the default center (once per delegate).
    void applicationWillTerminate();
    // Activation: "refreshTime" is written on resign; on becoming active more than 60 seconds
    // later (or with none stored) the home window refreshes, once the frames already asked
    // for were drawn (the refresh starts on a later turn of the loop).
    void applicationDidResignActive();
    void applicationDidBecomeActive();

    // Starts the shared reachability monitor; each status it reports sets isNetwork of the
    // shared configuration (1 when the network is reachable, by cable, Wi-Fi or a mobile
    // link; 0 otherwise), which the screens read. The program's launch calls it.
    void monitorNetworking();

    // The home window's frame under the user default "MainWindowFrame".
    void saveWindowFrame();
    void restoreWindowFrame();

    static constexpr const char* kRefreshTimeKey = "refreshTime";
    static constexpr const char* kMainWindowFrameKey = "MainWindowFrame";
    static constexpr const char* kHomeWindowAutosaveName = "HomeWindow";
    static constexpr const char* kStatusItemImage = "icon_statusItem";
    static constexpr const char* kQuitTitle = "退出";

private:
    class Watcher;
    friend class Watcher;
    // A route closes windows before it opens the next; the quit rule waits until it ended.
    struct RouteScope;
    void lastWindowMayHaveClosed();
    void checkLastWindowClosed();
    bool trayAvailable() const;
    void installStatusItem();
    void releaseHomeAndSync();
    void releaseSync();
    void refreshIfStale();
    // Runs the step once the frames already asked for were drawn, unless the delegate is gone.
    void afterPendingPaints(void (AppDelegate::*step)());
    void closeAllWindows();

    Options options_;
    std::unique_ptr<QXLoginWindowController> loginWindowController_;
    std::unique_ptr<QXHomeWindowController> homeWindowController_;
    std::unique_ptr<QXSyncDataWindowController> syncDataWindowController_;
    std::unique_ptr<qx::ui::StatusItem> stateItem_;
    std::unique_ptr<QMenu> statusMenu_;
    std::unique_ptr<qx::ui::FrameAutosave> homeFrameAutosave_;
    std::unique_ptr<Watcher> watcher_;
    std::unique_ptr<QXStopSignals> stopSignals_;
    // Expires with the delegate: work it queued finds it gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    bool loginShownThisRun_ = false;
    bool editsStoredForQuit_ = false;
    bool terminationPosted_ = false;
    int routeDepth_ = 0;
    bool quitCheckPending_ = false;
};
