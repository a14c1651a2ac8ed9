#include "shell/QXHomeControllerPrivate.h"

#include "model/QXAccountTools.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Layer.h"
#include "platform/ui/PendingEdits.h"
#include "sync/QXFolderRequestModel.h"
#include "sync/QXFullDownload.h"
#include "sync/QXRecordRequest.h"
#include "sync/QXRequestModel.h"

#include <QPushButton>
#include <QStackedWidget>

#include <limits>

// One chain at a time. A trigger while a chain runs marks one more chain to follow it, since the
// running one may have pushed and pulled before the change that triggered it; any number of
// triggers meanwhile make that one chain. The spin starts with the first chain and stops when
// the last one ends.
void QXHomeController::refreshData() {
    if (refreshRunning_) {
        refreshPending_ = true;
        return;
    }
    startRefreshChain();
}

void QXHomeController::refreshEvent() {
    refreshData();
}

void QXHomeController::startRefreshChain() {
    refreshRunning_ = true;
    refreshPending_ = false;
    startRotationAnimationForButton(refreshBtn);
    // What the open screen holds (typing waiting for its autosave) is stored first, so this
    // chain's push carries it and the re-query at its end never shows an older text.
    qx::ui::PendingEdits::storeAll();
    // The steps' completions arrive on background queues; each step leads to the next whatever
    // it reported. A step the server refused has shown the refusal itself; when both steps
    // that always ask the server (the pull and the folders) failed, the server gave no reply,
    // which the requests do not tell: the chain says it once. (The push may have had nothing
    // to send.) Only the last step touches the controller, on the main queue, through the weak
    // anchor.
    // A push that left changes unsent while the server answered the other steps is told too:
    // what the user made stays stored and goes with the next refresh.
    std::weak_ptr<Anchor> weak = anchor_;
    auto afterPull = [weak](bool pushed, bool pulled) {
        QXFolderRequestModel::loadSnclocalFolderAndAllFolderCompltetBlock(
            [weak, pushed, pulled](bool folders) {
                const bool unreachable = !pulled && !folders;
                const bool unsent = !unreachable && !pushed;
                qx::dispatch::Queue::main()->async([weak, unreachable, unsent] {
                    // (Not when a logout ended the steps: the account is gone.)
                    if (unreachable) QXRecordRequest::toastUnreachable();
                    if (unsent && QXAccountTools::shouldHaveAccount())
                        QXRecordRequest::toast(QXRecordRequest::kNotSentMessage);
                    if (auto anchor = weak.lock(); anchor && anchor->controller)
                        anchor->controller->refreshChainDidEnd();
                });
            });
    };
    // A first sync whose full download failed (the server was busy, say) is owed it: this
    // refresh runs it in place of the pull.
    const bool downloadOwed = QXFullDownload::isOwed();
    QXRequestModel::loadSncLocalDispatchAllNoteCompleteBlock(
        [afterPull, downloadOwed](bool pushed) {
            auto pulled = [afterPull, pushed](bool ok) { afterPull(pushed, ok); };
            if (downloadOwed) return QXFullDownload::start({}, pulled);
            QXRequestModel::loadLatestDispatchAllNoteCompleteBlock(pulled);
        });
}

void QXHomeController::refreshChainDidEnd() {
    // The list shown is read again: after "提醒" that is the timeline tab's, whichever kind was
    // chosen before it.
    requeryList(tabView_ ? tabView_->currentIndex() : selectIndex_);
    refreshRunning_ = false;
    if (refreshPending_) {
        startRefreshChain();
        return;
    }
    stopRotationAnimationForButton(refreshBtn);
}

// The spin is a rotation of the button's drawing about its centre; the button's geometry never
// changes (the layer's anchor shift of the desktop the design came from has no counterpart).
void QXHomeController::startRotationAnimationForButton(QWidget* button) {
    // A chain that follows another keeps the running spin instead of jumping back to 0.
    if (!button || qx::ui::Animator::animationForKey(button, kRotationAnimationKey)) return;
    qx::ui::Animation spin = qx::ui::Animation::basic("transform.rotation.z");
    spin.fromValue = QVariant(0.0);
    // A full clockwise turn per second (positive angles turn clockwise on screen here).
    spin.toValue = QVariant(6.2831855);
    spin.duration = 1.0;
    spin.timingFunction = qx::ui::TimingFunction::Linear;
    spin.repeatCount = std::numeric_limits<float>::infinity();
    qx::ui::Animator::addAnimation(button, spin, kRotationAnimationKey);
    isFirstRefresh_ = true;
}

void QXHomeController::stopRotationAnimationForButton(QWidget* button) {
    if (!button) return;
    qx::ui::Animator::removeAnimation(button, kRotationAnimationKey);
    // The button comes to rest upright rather than at the angle the spin had reached.
    qx::ui::Layer::setTransform(button, qx::ui::LayerTransform{});
}
