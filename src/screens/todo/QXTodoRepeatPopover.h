#pragma once
#include "model/QXTodoChunksModel.h"

#include <functional>
#include <memory>

class QWidget;
class QXTodoRepeatController;
namespace qx::ui {
class Popover;
}

// The repeat-rule pop-over of the item editor: the foundation's pop-over (transient, anchored
// below the repeat button) around a QXTodoRepeatController (pattern, multi-date calendar of
// 42 day cells, reminder switch, time, lead time and channel, complete button).
//
// Days are local calendar dates (QDate): the clicked day is the saved day in every time zone.
// Only the custom-dates pattern ("date") can be saved; others answer the complete button with
// the toast "功能开发中，请选择自选模式", no day picked with "请选择重复日期".
//
// Saving: on the complete button, first savePendingBlock runs (the controller saves the
// editor's pending typing, so it is stored before the rule is applied); then the item's row
// as stored now is read, only the rule fields (constant_pattern, constant_dates, constant_at,
// notify_sms, notify_popup, notify_hour, notify_minute, notify_predefined_aheads) are set on
// it, and it is sent with the item-update request. The pop-over closes and todoRepeatBlock
// runs with the stored item on the main queue when the request completes (whatever its result),
// while this object exists; with nullptr, and nothing sent, when the row was deleted or
// finished meanwhile. A second press while a save is on its way is ignored. A done or given-up
// item does not open the pop-over.
//
// Threads: main thread only. Ownership: the controller owns this object (made once, reused for
// every opening); it owns the pop-over and its content.
class QXTodoRepeatPopover {
public:
    using ItemPtr = std::shared_ptr<QXTodoChunksModel>;
    using SavePendingBlock = std::function<void()>;
    using RepeatBlock = std::function<void(ItemPtr saved)>;

    QXTodoRepeatPopover();
    ~QXTodoRepeatPopover();
    QXTodoRepeatPopover(const QXTodoRepeatPopover&) = delete;
    QXTodoRepeatPopover& operator=(const QXTodoRepeatPopover&) = delete;

    void setSavePendingBlock(SavePendingBlock block);
    void setTodoRepeatBlock(RepeatBlock block);

    // Shows the pop-over for the item below `anchor` (the repeat button). The controls start
    // from a copy of the item; the item itself is never changed. Returns false (and shows
    // nothing) for no item or a done or given-up one.
    bool showForChunkModel(const ItemPtr& item, QWidget* anchor);
    void close();
    bool isShown() const;

    // The content (for tests and the gallery); made on first use.
    QXTodoRepeatController* repeatController();
    qx::ui::Popover& popover();

private:
    struct State;
    static void save(const std::shared_ptr<State>& state, const ItemPtr& edited);
    std::shared_ptr<State> state_;
};
