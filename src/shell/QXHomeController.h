#pragma once
#include "platform/dispatch/Timer.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/WindowController.h"
#include "screens/interfaces/QXScreenProtocols.h"

#include <QPointer>
#include <QStackedWidget>

#include <cstdint>
#include <memory>
#include <string>

class QPushButton;
#include "shell/QXPalletView.h"

// The home window's content: a column of buttons at the left (four tabs; refresh, team, account
// and settings at the bottom) and the tab view with the three note screens. It runs the refresh
// chain, opens the settings pop menu and the secondary windows. Screens come from
// QXScreenRegistry; a screen without a factory leaves its button or menu row disabled.
// Main thread only.
class QXHomeController : public qx::ui::ViewController {
public:
    QXHomeController();
    ~QXHomeController() override;

    // The refresh chain: push, pull, folders, then the visible list re-queried, while the
    // refresh button spins. One chain runs at a time: a call while one runs marks one more chain
    // to run after it (several calls still make one more), and the spin lasts until the last
    // chain ends.
    void refreshData();
    // Whether a chain runs now, and whether one more is marked to follow it.
    bool isRefreshing() const { return refreshRunning_; }
    bool isRefreshPending() const { return refreshPending_; }

    // Actions of the buttons.
    void commonEvent();
    void todoEvent();
    void timelineEvent();
    void remindEvent();
    void refreshEvent();
    void teamEvent();
    void mineAccountEvent();
    void setEvent();

    // "JOINTEAMRELOAD": re-queries the screen of the note kind the notification names (the
    // object's description(): "common_note", "todo_note", "timeline_note" or "remind_note").
    void joinTeamReload(const qx::Notification& notification);
    static constexpr const char* kJoinTeamReloadNotification = "JOINTEAMRELOAD";
    // The will-close of a window: the mine window's drops its controller.
    void windowWillClose(QWidget* window);

    // Refreshes the stored account from the server; the reply shows nothing.
    void loadAccountData();
    // The version check; a newer version opens the update sheet on the home window.
    void updateApplicationWindowController();

    void startRotationAnimationForButton(QWidget* button);
    void stopRotationAnimationForButton(QWidget* button);
    static constexpr const char* kRotationAnimationKey = "rotationAnimation";

    // The tab view (a stack without visible tabs), built on first use.
    QStackedWidget* tabView();
    // Kind of the visible list: 0 common, 1 to-do, 2 timeline.
    std::int64_t selectIndex() const { return selectIndex_; }

    // The tab screens (nullptr when their screen is not built).
    QXCommonControllerProtocol* commonController() const { return commonController_.get(); }
    QXTodoControllerProtocol* todoController() const { return todoController_.get(); }
    QXTimelineControllerProtocol* timelineController() const { return timelineController_.get(); }
    // The secondary windows, built on first use (nullptr when their screen is not built).
    QXMineWindowControllerProtocol* mineWindowController();
    QXShareWindowControllerProtocol* shareWindowController();
    QXRecycleWindowControllerProtocol* recycleWindowController();
    // The sheets shown now (nullptr when none).
    QXJoinTeamWindowControllerProtocol* joinTeamWindowController() const {
        return joinTeamWindowController_.get();
    }
    QXUpdateApplicationWindowControllerProtocol* updateWindowController() const {
        return updateWindowController_.get();
    }
    // The settings pop menu while it is open.
    QXPalletView* palletView() const { return palletView_; }

    // Outlets (owned by the view).
    QWidget* contentView = nullptr;
    QPushButton* commonBtn = nullptr;
    QPushButton* todoBtn = nullptr;
    QPushButton* timelineBtn = nullptr;
    QPushButton* remindBtn = nullptr;
    QPushButton* refreshBtn = nullptr;
    QPushButton* teamBtn = nullptr;
    QPushButton* mineBtn = nullptr;
    QPushButton* setBtn = nullptr;

    // The minimum interval between two accepted presses of the settings button.
    static constexpr double kSettingsDebounceSeconds = 0.5;

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;

private:
    struct Anchor;
    void setupSubViews();
    void registerNotifications();
    void createTabScreens();
    void setTabImages(const char* common, const char* todo, const char* timeline,
                      const char* remind);
    void requeryList(std::int64_t kind);
    void startRefreshChain();
    void refreshChainDidEnd();
    void palletDidChoose(const std::string& title);
    void confirmLogout();
    void showWindow(QWidget* window);
    void observeWillClose(QWidget* window);
    // Destroys a screen controller on a later turn of the main queue (it may be calling us).
    template <class T> static void releaseLater(std::unique_ptr<T> controller);

    std::shared_ptr<Anchor> anchor_;
    std::int64_t selectIndex_ = 0;
    bool isFirstRefresh_ = false;
    bool refreshRunning_ = false;
    bool refreshPending_ = false;
    QPointer<QStackedWidget> tabView_;
    std::unique_ptr<QXCommonControllerProtocol> commonController_;
    std::unique_ptr<QXTodoControllerProtocol> todoController_;
    std::unique_ptr<QXTimelineControllerProtocol> timelineController_;
    std::unique_ptr<QXMineWindowControllerProtocol> mineWindowController_;
    std::unique_ptr<QXShareWindowControllerProtocol> shareWindowController_;
    std::unique_ptr<QXRecycleWindowControllerProtocol> recycleWindowController_;
    std::unique_ptr<QXJoinTeamWindowControllerProtocol> joinTeamWindowController_;
    std::unique_ptr<QXUpdateApplicationWindowControllerProtocol> updateWindowController_;
    QPointer<QXPalletView> palletView_;
    QObject* willCloseFilter_ = nullptr;
    qx::NotificationCenter::Token joinTeamToken_ = 0;
    std::shared_ptr<qx::dispatch::Timer> firstRefreshTimer_;
};
