#include "screens/todo/QXTodoRepeatPopover.h"

#include "platform/ui/Popover.h"

struct QXTodoRepeatPopover::State {
    qx::ui::Popover popover;
};

QXTodoRepeatPopover::QXTodoRepeatPopover() : state_(std::make_shared<State>()) {}
QXTodoRepeatPopover::~QXTodoRepeatPopover() = default;
void QXTodoRepeatPopover::setSavePendingBlock(SavePendingBlock) {}
void QXTodoRepeatPopover::setTodoRepeatBlock(RepeatBlock) {}
bool QXTodoRepeatPopover::showForChunkModel(const ItemPtr&, QWidget*) {
    return false;
}
void QXTodoRepeatPopover::close() {}
bool QXTodoRepeatPopover::isShown() const {
    return false;
}
QXTodoRepeatController* QXTodoRepeatPopover::repeatController() {
    return nullptr;
}
qx::ui::Popover& QXTodoRepeatPopover::popover() {
    return state_->popover;
}
