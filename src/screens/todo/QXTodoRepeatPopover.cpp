#include "screens/todo/QXTodoRepeatPopover.h"

#include "platform/dispatch/Queue.h"
#include "platform/ui/Popover.h"
#include "screens/todo/QXTodoRepeatController.h"
#include "sync/QXTodoRequestModel.h"

#include <QFrame>
#include <QLayout>
#include <QPointer>
#include <QWidget>

#include <algorithm>

namespace {
using ItemPtr = QXTodoRepeatPopover::ItemPtr;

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

namespace {
constexpr int kWindowMargin = 8;

// The pop-over's own look: white with a thin grey edge (the foundation's frame is a 6-pixel
// grey panel).
void styleFrame(QWidget* frame) {
    if (!frame || frame->objectName() == QStringLiteral("QXTodoRepeatPopoverFrame")) return;
    frame->setObjectName(QStringLiteral("QXTodoRepeatPopoverFrame"));
    if (auto* box = qobject_cast<QFrame*>(frame)) box->setFrameShape(QFrame::NoFrame);
    frame->setStyleSheet(QStringLiteral("#QXTodoRepeatPopoverFrame { background: white;"
                                        " border: 1px solid #DCDDE0; }"));
    if (frame->layout()) frame->layout()->setContentsMargins(1, 1, 1, 1);
}

// The frame as small as its content now is (a pattern without a view of its own leaves no
// strip), then moved inside the window of the anchor: below the anchor when it fits there,
// else above it, and never past the window's left or right edge.
void fitFrame(QWidget* frame, QWidget* content, QWidget* anchor) {
    if (!frame) return;
    if (content && content->layout()) content->layout()->activate();
    if (content) content->resize(content->sizeHint());
    if (frame->layout()) frame->layout()->activate();
    frame->resize(frame->sizeHint());
    if (!anchor || !anchor->window()) return;
    const QRect window(anchor->window()->mapToGlobal(QPoint(0, 0)), anchor->window()->size());
    const QRect at(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
    const QSize size = frame->size();
    int x = at.center().x() - size.width() / 2;
    x = std::min(x, window.right() - kWindowMargin - size.width());
    x = std::max(x, window.left() + kWindowMargin);
    int y = at.bottom() + 1;
    if (y + size.height() > window.bottom() - kWindowMargin &&
        at.top() - size.height() >= window.top() + kWindowMargin)
        y = at.top() - size.height();
    frame->move(x, y);
}
} // namespace

struct QXTodoRepeatPopover::State {
    qx::ui::Popover popover;
    QPointer<QXTodoRepeatController> controller;
    QPointer<QWidget> anchor;
    SavePendingBlock savePending;
    RepeatBlock repeatBlock;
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
    std::weak_ptr<State> weak = state_;
    controller->setCompleteBlock([weak](ItemPtr edited) {
        if (auto state = weak.lock()) save(state, edited);
    });
    controller->setSizeChangedBlock([weak] {
        auto state = weak.lock();
        if (state && state->popover.window() && state->popover.isShown())
            fitFrame(state->popover.window(), state->controller, state->anchor);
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
    state_->anchor = anchor;
    state_->popover.showRelativeToRect(QRect(), anchor, qx::ui::Popover::Edge::MaxY);
    styleFrame(state_->popover.window());
    fitFrame(state_->popover.window(), controller, anchor);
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
    auto stored = QXTodoChunksModel::searchSingleWithWhere(DBWhere(
        "note_id = ? and chunk_id = ?", {qx::Value(edited->note_id), qx::Value(edited->chunk_id)}));
    std::weak_ptr<State> weak = state;
    auto finished = [weak](ItemPtr saved) {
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
    applyRule(*stored, *edited);
    QXTodoRequestModel::loadTodoChunkUpdateChunkModel(
        stored, [finished](bool, ItemPtr saved) { finished(saved); });
}
