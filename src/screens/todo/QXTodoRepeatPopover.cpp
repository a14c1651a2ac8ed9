/*
 * Opens the rule editor on a copy of an item and, on completion, merges the edited rule into the
 * freshly read row and sends it. The callbacks and the request's answer share one State but hold
 * it weakly, so an answer that arrives after the owner is gone does nothing. An opening starts in
 * showForChunkModel, the editor's complete block leads to save, and both exits of save end in the
 * same closing step.
 */
#include "screens/todo/QXTodoRepeatPopover.h"

#include "platform/dispatch/Queue.h"
#include "platform/ui/Popover.h"
#include "screens/todo/QXTodoRepeatController.h"
#include "sync/QXNoteRows.h"
#include "sync/QXTodoRequestModel.h"

#include <QPointer>
#include <QWidget>

namespace {
using ItemPtr = QXTodoRepeatPopover::ItemPtr;

// Either flag alone is enough. It is checked before opening and again on the stored row, which may
// have changed while the pop-over was open.
bool isFinished(const QXTodoChunksModel& item) {
    return item.done == "on" || item.closed == "on";
}

// The editor's rule fields onto the stored row; every other field stays as stored.
void applyRule(QXTodoChunksModel& stored, const QXTodoChunksModel& edited) {
    stored.constant_pattern = edited.constant_pattern;
    stored.constant_dates = edited.constant_dates;
    stored.constant_at = edited.constant_at;
    stored.notify_sms = edited.notify_sms;
    stored.notify_popup = edited.notify_popup;
    stored.notify_hour = edited.notify_hour;
    stored.notify_minute = edited.notify_minute;
    stored.notify_predefined_aheads = edited.notify_predefined_aheads;
}
} // namespace

struct QXTodoRepeatPopover::State {
    qx::ui::Popover popover;
    // Turns null if the widget is destroyed, and repeatController then builds a new one.
    QPointer<QXTodoRepeatController> controller;
    SavePendingBlock savePending;
    RepeatBlock repeatBlock;
    // Set by save, cleared by its closing step or by the next opening.
    bool saving = false;
};

QXTodoRepeatPopover::QXTodoRepeatPopover() : state_(std::make_shared<State>()) {}

QXTodoRepeatPopover::~QXTodoRepeatPopover() {
    state_->popover.close();
}

void QXTodoRepeatPopover::setSavePendingBlock(SavePendingBlock block) {
    state_->savePending = std::move(block);
}

void QXTodoRepeatPopover::setTodoRepeatBlock(RepeatBlock block) {
    state_->repeatBlock = std::move(block);
}

QXTodoRepeatController* QXTodoRepeatPopover::repeatController() {
    if (state_->controller) return state_->controller;
    auto* controller = new QXTodoRepeatController;
    state_->controller = controller;
    state_->popover.setContentView(controller);
    state_->popover.setBehavior(qx::ui::Popover::Behavior::Transient);
    // State owns the pop-over and its content, which holds these blocks; a strong pointer here
    // would be a cycle that keeps State alive forever.
    std::weak_ptr<State> weak = state_;
    controller->setCompleteBlock([weak](ItemPtr edited) {
        if (auto state = weak.lock()) save(state, edited);
    });
    controller->setSizeChangedBlock([weak] {
        auto state = weak.lock();
        // A pattern without a view of its own leaves no strip; the calendar's comes back.
        if (state && state->popover.isShown()) state->popover.fitToContent();
    });
    return controller;
}

qx::ui::Popover& QXTodoRepeatPopover::popover() {
    return state_->popover;
}

bool QXTodoRepeatPopover::showForChunkModel(const ItemPtr& item, QWidget* anchor) {
    if (!item || isFinished(*item)) return false;
    QXTodoRepeatController* controller = repeatController();
    state_->saving = false;
    controller->setChunkModel(item->copy());
    if (anchor) controller->setHostWindow(anchor->window());
    state_->popover.showRelativeToRect(QRect(), anchor, qx::ui::Popover::Edge::MaxY);
    // The size block ignores changes while the pop-over is hidden, so those made by setChunkModel
    // take effect here.
    state_->popover.fitToContent();
    return true;
}

void QXTodoRepeatPopover::close() {
    state_->popover.close();
}

bool QXTodoRepeatPopover::isShown() const {
    return state_->popover.isShown();
}

void QXTodoRepeatPopover::save(const std::shared_ptr<State>& state, const ItemPtr& edited) {
    if (state->saving || !edited) return; // a second press while the first is on its way
    state->saving = true;
    // The editor's typing first, so the row read below holds it and the rule joins it.
    if (state->savePending) state->savePending();
    auto stored = QXTodoChunksModel::searchSingleWithWhere(
        QXNoteRows::byItemKey(edited->note_id, edited->chunk_id));
    std::weak_ptr<State> weak = state;
    auto finished = [weak](ItemPtr saved) {
        // Queued even for the early exit, so the pop-over closes after the complete button's
        // handler has returned.
        qx::dispatch::Queue::main()->async([weak, saved] {
            auto state = weak.lock();
            if (!state) return;
            state->saving = false;
            state->popover.close();
            if (state->repeatBlock) state->repeatBlock(saved);
        });
    };
    if (!stored || stored->delete_at != 0 || isFinished(*stored)) {
        // Deleted or finished meanwhile: nothing to put a rule on.
        return finished(nullptr);
    }
    // If the text went from A to B after the opening, edited still holds A; the stored row with B
    // is what gets sent.
    applyRule(*stored, *edited);
    QXTodoRequestModel::loadTodoChunkUpdateChunkModel(
        stored, [finished](bool, ItemPtr saved) { finished(saved); });
}
