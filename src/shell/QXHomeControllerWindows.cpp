/*
 * Opens and releases the home controller's secondary windows, sheets and settings menu. Accessors
 * build a window controller from its registry factory on first use and cache it, and a menu choice
 * or button press then shows its window. Controllers that are dropped leave their member at once
 * but are destroyed on a later main queue turn, because the request often comes from their own
 * code. A filled member therefore also means that the window or sheet is still in use, which keeps
 * a second sheet from opening over the first. Replies and sheet endings reach the controller
 * through the weak anchor.
 */
#include "shell/QXHomeControllerPrivate.h"

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Application.h"
#include "platform/ui/KeyWindow.h"
#include "platform/ui/Layer.h"
#include "platform/ui/Sheet.h"
#include "screens/interfaces/QXScreenRegistry.h"
#include "shell/QXPalletView.h"
#include "sync/QXMineRequestModel.h"
#include "widgets/QXSecondaryWindow.h"

#include <QEvent>
#include <QMessageBox>
#include <QPushButton>

#include <chrono>

namespace {

// Reports the Close event of the windows it watches (the will-close of the desktop's windows).
class WillCloseFilter : public QObject {
public:
    std::function<void(QWidget*)> willClose;

protected:
    // The cast relies on the filter being installed on widgets only, as observeWillClose does.
    // Returning false lets the close go on, so the window is still handling its event when
    // willClose runs and must not be deleted there.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close && willClose) willClose(static_cast<QWidget*>(watched));
        return false;
    }
};

// The last accepted press of the settings button: one value for the process. A time of another
// clock than the current one (tests replace the clock) does not count.
struct LastSettingsPress {
    // Held weakly, the clock can be compared without being kept alive. Before the first press it
    // locks to null, which differs from the current clock, so that press is accepted.
    std::weak_ptr<qx::dispatch::Clock> clock;
    qx::dispatch::TimePoint time{};
};
// Being static, the time outlives any one home controller: a new controller's first press is still
// measured against the last one accepted.
LastSettingsPress& lastSettingsPress() {
    static LastSettingsPress last;
    return last;
}

} // namespace

// Taking the controller by value empties the caller's member at once, so an accessor called next
// builds a new one even while the old one awaits destruction. The shared_ptr makes the lambda
// copyable, which a captured unique_ptr would not. The empty block does its work by holding the
// last reference until the queue lets go of it.
template <class T> void QXHomeController::releaseLater(std::unique_ptr<T> controller) {
    if (!controller) return;
    std::shared_ptr<T> held(std::move(controller));
    qx::dispatch::Queue::main()->async([held] {});
}

void QXHomeController::showWindow(QWidget* window) {
    if (!window) return;
    // Above the home window, never hidden behind it by a click on it.
    QXSecondaryWindow::keepAbove(window, view()->window());
    window->show();
    // show() does nothing for a window that is already visible, so this call is what brings it
    // forward when it is chosen again.
    qx::ui::KeyWindow::makeKeyAndOrderFront(window);
}

// One filter serves the windows passed here and is made on first use. It has no parent; the
// controller's destructor deletes it, which is what makes capturing the bare controller
// acceptable.
void QXHomeController::observeWillClose(QWidget* window) {
    if (!willCloseFilter_) {
        auto* filter = new WillCloseFilter();
        filter->willClose = [this](QWidget* closing) { windowWillClose(closing); };
        willCloseFilter_ = filter;
    }
    if (window) window->installEventFilter(willCloseFilter_);
}

// The cached controller lasts until its window closes. windowWillClose then empties the member,
// and the next call builds, centres and observes a new window. Returns nullptr when there is no
// factory or the factory gives nothing.
QXMineWindowControllerProtocol* QXHomeController::mineWindowController() {
    if (mineWindowController_) return mineWindowController_.get();
    const auto& factory = QXScreenRegistry::shared().mineWindowController;
    if (!factory) return nullptr;
    mineWindowController_ = factory();
    if (!mineWindowController_) return nullptr;
    qx::ui::KeyWindow::center(mineWindowController_->window());
    observeWillClose(mineWindowController_->window());
    return mineWindowController_.get();
}

// No close observer is installed here, so closing the window leaves the controller cached and the
// next call returns the same one, where it was left.
QXShareWindowControllerProtocol* QXHomeController::shareWindowController() {
    if (shareWindowController_) return shareWindowController_.get();
    const auto& factory = QXScreenRegistry::shared().shareWindowController;
    if (!factory) return nullptr;
    shareWindowController_ = factory();
    if (shareWindowController_) qx::ui::KeyWindow::center(shareWindowController_->window());
    return shareWindowController_.get();
}

QXRecycleWindowControllerProtocol* QXHomeController::recycleWindowController() {
    if (recycleWindowController_) return recycleWindowController_.get();
    const auto& factory = QXScreenRegistry::shared().recycleWindowController;
    if (!factory) return nullptr;
    recycleWindowController_ = factory();
    if (!recycleWindowController_) return nullptr;
    qx::ui::KeyWindow::center(recycleWindowController_->window());
    std::weak_ptr<Anchor> weak = anchor_;
    recycleWindowController_->setRecycleBlock([weak](std::int64_t type) {
        auto anchor = weak.lock();
        if (!anchor || !anchor->controller) return;
        QXHomeController* home = anchor->controller;
        // Type 2 starts a refresh or marks one to follow the running chain, and the window stays.
        // Type 1 drops the controller; other values are ignored.
        if (type == 2)
            home->refreshData();
        else if (type == 1)
            // The window reports from its own code: it goes on a later turn.
            releaseLater(std::move(home->recycleWindowController_));
    });
    return recycleWindowController_.get();
}

// Runs inside the window's own Close event, so the controller is handed to releaseLater instead of
// being destroyed under Qt's event delivery. Windows other than the mine window are ignored.
void QXHomeController::windowWillClose(QWidget* window) {
    if (mineWindowController_ && window == mineWindowController_->window())
        releaseLater(std::move(mineWindowController_));
}

void QXHomeController::teamEvent() {
    const auto& factory = QXScreenRegistry::shared().joinTeamWindowController;
    // A filled member means the sheet is still up, so another press does nothing. The sheet's
    // completion empties it, and the button works again.
    if (!factory || joinTeamWindowController_) return;
    joinTeamWindowController_ = factory();
    if (!joinTeamWindowController_) return;
    std::weak_ptr<Anchor> weak = anchor_;
    qx::ui::Sheet::beginSheet(
        joinTeamWindowController_->window(), view()->window(), [weak](qx::ui::ModalResponse) {
            if (auto a = weak.lock(); a && a->controller)
                releaseLater(std::move(a->controller->joinTeamWindowController_));
        });
}

void QXHomeController::mineAccountEvent() {
    QXMineWindowControllerProtocol* mine = mineWindowController();
    if (!mine) return;
    showWindow(mine->window());
    // The page is set on each call because the controller is reused while its window is open and
    // may have been left on page 1 by the menu.
    mine->setSelectIndex(0);
}

// The completion captures nothing, so it may arrive after this controller is gone.
void QXHomeController::loadAccountData() {
    // The reply rewrites the stored account; nothing else follows from it.
    QXMineRequestModel::loadUserInformationCompleteBlock(
        [](const qx::Value&, const std::shared_ptr<QXAccountModel>&, bool) {});
}

void QXHomeController::updateApplicationWindowController() {
    std::weak_ptr<Anchor> weak = anchor_;
    // Called only when the store offers a newer version than this one.
    QXMineRequestModel::loadUpdateVersionForceCompleteBlock([weak](const qx::Value& reply, bool) {
        // The controller belongs to the main thread, so the reply is copied and carried there. The
        // anchor is locked inside the block, not before it, because the controller may be
        // destroyed while the block waits.
        qx::dispatch::Queue::main()->async([weak, reply] {
            auto anchor = weak.lock();
            if (!anchor || !anchor->controller) return;
            QXHomeController* home = anchor->controller;
            const auto& factory = QXScreenRegistry::shared().updateApplicationWindowController;
            // A second reply that comes while the update sheet is shown stops here, so the sheets
            // do not stack.
            if (!factory || home->updateWindowController_) return;
            home->updateWindowController_ = factory();
            if (!home->updateWindowController_) return;
            // The reply names where this system's build is downloaded.
            home->updateWindowController_->setVersionReply(reply);
            qx::ui::Sheet::beginSheet(
                home->updateWindowController_->window(), home->view()->window(),
                [weak](qx::ui::ModalResponse) {
                    if (auto a = weak.lock(); a && a->controller)
                        releaseLater(std::move(a->controller->updateWindowController_));
                });
        });
    });
}

void QXHomeController::setEvent() {
    using namespace std::chrono;
    const auto clock = qx::dispatch::Clock::current();
    const auto now = clock->now();
    LastSettingsPress& last = lastSettingsPress();
    // With a press accepted at 10.0 s, one at 10.3 s is dropped and one at 10.5 s passes, as 0.5
    // is not less than 0.5. Dropped presses do not move the stored time, so rapid clicking cannot
    // keep the menu shut.
    if (last.clock.lock() == clock &&
        now - last.time <
            duration_cast<qx::dispatch::Duration>(duration<double>(kSettingsDebounceSeconds)))
        return;
    last.clock = clock;
    last.time = now;

    // An earlier menu is taken down before the new one is built. The QPointer is null if that menu
    // has already been deleted.
    if (palletView_) palletView_->removeFromSuperview();
    auto* pallet = new QXPalletView(view());
    qx::ui::Layer::setBackgroundColor(pallet, QColor(0, 0, 0, 51)); // black at alpha 0.2
    pallet->pinToSuperview();
    const QXScreenRegistry& registry = QXScreenRegistry::shared();
    // The first two rows share a factory because both open the mine window, on different pages.
    // The titles double as keys: palletDidChoose compares the same strings, so a renamed row must
    // change in both places.
    pallet->setRowEnabled("账户管理", static_cast<bool>(registry.mineWindowController));
    pallet->setRowEnabled("关于我们", static_cast<bool>(registry.mineWindowController));
    pallet->setRowEnabled("我的分享", static_cast<bool>(registry.shareWindowController));
    pallet->setRowEnabled("回收站", static_cast<bool>(registry.recycleWindowController));
    std::weak_ptr<Anchor> weak = anchor_;
    pallet->palletBlock = [weak](const std::string& title) {
        if (auto anchor = weak.lock(); anchor && anchor->controller)
            anchor->controller->palletDidChoose(title);
    };
    pallet->show();
    pallet->raise();
    palletView_ = pallet;
}

// Accessor results are checked even though rows without a factory are disabled, since a factory
// may still return nothing. An unknown title does nothing.
void QXHomeController::palletDidChoose(const std::string& title) {
    if (title == "账户管理" || title == "关于我们") {
        if (QXMineWindowControllerProtocol* mine = mineWindowController()) {
            showWindow(mine->window());
            mine->setSelectIndex(title == "账户管理" ? 0 : 1);
        }
    } else if (title == "我的分享") {
        if (QXShareWindowControllerProtocol* share = shareWindowController())
            showWindow(share->window());
    } else if (title == "回收站") {
        if (QXRecycleWindowControllerProtocol* recycle = recycleWindowController())
            showWindow(recycle->window());
    } else if (title == "退出") {
        confirmLogout();
    }
}

void QXHomeController::confirmLogout() {
    auto alert = std::make_shared<qx::ui::Alert>();
    alert->setAlertStyle(qx::ui::Alert::Style::Informational);
    alert->setMessageText(QStringLiteral("是否确定退出当前账号？"));
    // The order of the buttons carries meaning: the handler takes the first one as consent, so
    // swapping these two lines would make cancelling log the user out.
    alert->addButtonWithTitle(QStringLiteral("确定"));
    alert->addButtonWithTitle(QStringLiteral("取消"));
    // The question attaches to whichever window is key, and to the home window when there is none.
    QWidget* key = qx::ui::KeyWindow::keyWindow();
    if (!key) key = view()->window();
    // The handler keeps the alert alive until it answers; the logout itself belongs to the
    // application delegate (pending edits stored, account removed, windows closed, login).
    alert->beginSheetModalForWindow(key, [alert](qx::ui::ModalResponse code) mutable {
        // The handler owns a reference to the alert, so it lets go on either answer, before the
        // early return. It uses nothing of the home controller and so needs no anchor.
        alert.reset();
        if (code != qx::ui::AlertFirstButtonReturn) return;
        if (auto delegate = qx::ui::Application::delegate()) delegate->logout();
    });
}
