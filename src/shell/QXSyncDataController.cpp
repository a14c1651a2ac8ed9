#include "shell/QXSyncDataController.h"

#include "model/QXAccountTools.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Application.h"
#include "shell/QXQtShellHooks.h"
#include "sync/QXForcedLogout.h"
#include "sync/QXRequestModel.h"
#include "sync/QXShellHooks.h"
#include "widgets/QXWidgetColors.h"

#include "platform/ui/KeyWindow.h"
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <QWidget>

#include <atomic>
#include <cmath>

// What the sync's blocks share with the controller; they hold it weakly, so a controller that
// was released (a logout meanwhile) ends the chain.
struct QXSyncDataController::State {
    QXSyncDataController* owner = nullptr;
    // The account the sync runs for.
    std::string sessionId;
    std::string userId;
    long toastsAtStart = 0;
    bool pushOk = true;
    bool finished = false;
    int updatesApplied = 0;
    std::atomic<float> latestProgress{0};
    std::atomic<bool> updateQueued{false};
};

namespace {
std::pair<std::string, std::string> storedIdentity() {
    auto account = QXAccountTools::account();
    if (!account) return {};
    return {account->session_id, account->user_id};
}
} // namespace

QXSyncDataController::QXSyncDataController(bool runsSync)
    : qx::ui::ViewController("QXSyncDataController"), runsSync_(runsSync),
      state_(std::make_shared<State>()) {
    state_->owner = this;
}

QXSyncDataController::~QXSyncDataController() {
    state_->owner = nullptr;
}

QWidget* QXSyncDataController::loadView() {
    auto* view = new QWidget();
    view->resize(420, 160);
    view->setAutoFillBackground(true);
    QPalette palette = view->palette();
    palette.setColor(QPalette::Window, Qt::white);
    view->setPalette(palette);
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(40, 36, 40, 44);
    layout->setSpacing(18);
    titleLabel_ = new QLabel(QStringLiteral("正在同步数据，请稍候…"), view);
    titleLabel_->setAlignment(Qt::AlignCenter);
    titleLabel_->setStyleSheet(QStringLiteral("color: #333333; font-size: 14px;"));
    progressView_ = new QProgressBar(view);
    progressView_->setObjectName(QStringLiteral("progressView"));
    progressView_->setRange(0, 100);
    progressView_->setValue(0);
    progressView_->setTextVisible(false);
    progressView_->setFixedHeight(8);
    // Flat, in the theme colour on a light track, as the rest of the program.
    progressView_->setStyleSheet(
        QStringLiteral("QProgressBar { border: none; border-radius: 4px; background: #ECECF2; }"
                       "QProgressBar::chunk { border-radius: 4px; background: %1; }")
            .arg(QXWidgetColors::themeColor().name()));
    layout->addWidget(titleLabel_);
    layout->addWidget(progressView_);
    return view;
}

void QXSyncDataController::viewDidLoad() {
    if (runsSync_) startSync();
}

void QXSyncDataController::startSync() {
    std::tie(state_->sessionId, state_->userId) = storedIdentity();
    state_->toastsAtStart = QXQtShellHooks::toastsShown();
    std::weak_ptr<State> weak = state_;
    // The push completes on a queue of its own; the rest of the chain runs on the main queue.
    QXRequestModel::loadSncLocalDispatchAllNoteCompleteBlock([weak](bool ok) {
        qx::dispatch::Queue::main()->async([weak, ok] {
            auto state = weak.lock();
            if (state && state->owner) state->owner->pushDidComplete(ok);
        });
    });
}

void QXSyncDataController::pushDidComplete(bool ok) {
    state_->pushOk = ok;
    std::weak_ptr<State> weak = state_;
    QXRequestModel::loadAllNoteProgressBlock(
        [weak](float progress) {
            auto state = weak.lock();
            if (state && state->owner) state->owner->progressDidChange(progress);
        },
        [weak](bool downloaded) {
            qx::dispatch::Queue::main()->async([weak, downloaded] {
                auto state = weak.lock();
                if (state && state->owner) state->owner->downloadDidComplete(downloaded);
            });
        });
}

void QXSyncDataController::progressDidChange(float progress) {
    if (!std::isfinite(progress)) return;
    state_->latestProgress = progress;
    if (state_->updateQueued.exchange(true)) return;
    std::weak_ptr<State> weak = state_;
    qx::dispatch::Queue::main()->async([weak] {
        auto state = weak.lock();
        if (!state) return;
        state->updateQueued = false;
        if (state->owner) state->owner->applyLatestProgress();
    });
}

void QXSyncDataController::applyLatestProgress() {
    if (!progressView_ || state_->finished) return;
    const float value = std::clamp(state_->latestProgress.load(), 0.0f, 100.0f);
    progressView_->setValue(static_cast<int>(value));
    ++state_->updatesApplied;
}

int QXSyncDataController::progressUpdatesApplied() const {
    return state_->updatesApplied;
}

void QXSyncDataController::cancel() {
    state_->owner = nullptr;
    state_->finished = true;
}

bool QXSyncDataController::isFinished() const {
    return state_->finished;
}

void QXSyncDataController::downloadDidComplete(bool ok) {
    if (state_->finished) return;
    state_->finished = true;
    if (progressView_) {
        progressView_->setValue(100);
        // Painted now, so the hold below starts from a full bar on the screen.
        progressView_->repaint();
        ++state_->updatesApplied;
    }
    // The full bar stays a moment before the window goes, so the end of the sync is seen. A
    // route that leaves the window meanwhile (a logout, another sign-in) cancels this.
    std::weak_ptr<State> weak = state_;
    qx::dispatch::after(kEndHold, qx::dispatch::Queue::main(), [weak, ok] {
        auto state = weak.lock();
        if (state && state->owner) state->owner->leave(ok);
    });
}

void QXSyncDataController::leave(bool ok) {
    const bool forcedLogout = QXForcedLogout::inProgress();
    const bool sameAccount = !state_->sessionId.empty() && !forcedLogout &&
                             storedIdentity() == std::pair(state_->sessionId, state_->userId);
    const bool failed = !ok || !state_->pushOk;
    const bool userWasTold = QXQtShellHooks::toastsShown() != state_->toastsAtStart;
    auto delegate = qx::ui::Application::delegate();
    // A forced logout's alert may sit on this window; its button closes every window and
    // opens the login window.
    if (forcedLogout) return;
    // The window closes and the next one opens in one turn, so the program never sees no
    // window.
    if (isViewLoaded() && view()->window()) view()->window()->close();
    if (!delegate) return;
    // The stored account is gone or another one (no route took the user elsewhere): home is
    // not this sync's to open; the login window sorts it out.
    if (!sameAccount) return delegate->enterLoginWindowController();
    delegate->enterHomeWindowController();
    // Over the home window, which shows what is stored locally: a refusal the request layer
    // toasted went with the first-sync window, so its words are shown again there; a failure
    // nobody explained gets the sync's own message.
    if (failed)
        QXShellHooks::current()->showTipMessageInWindow(
            userWasTold ? QXQtShellHooks::lastToastMessage() : std::string(kFailureMessage));
}
