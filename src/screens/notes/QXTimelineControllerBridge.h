#pragma once
#include "screens/notes/QXTimelineController.h"

#include "platform/ui/PendingEdits.h"
#include "screens/notes/MonthCalendarView.h"
#include "screens/notes/editor/RichTextEditorDelegate.h"

#include <QWidget>

// The screen's root view: tells the screen when it is shown (it reads its tables then when
// they may have changed) and when its host destroys it (before any child goes).
class QXTimelineController::RootView : public QWidget {
public:
    explicit RootView(QXTimelineController* owner) : owner_(owner) {}
    ~RootView() override {
        if (owner_) owner_->viewWillGo();
    }
    QXTimelineController* owner_;

protected:
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        if (owner_) owner_->viewShown();
    }
    void hideEvent(QHideEvent* event) override {
        QWidget::hideEvent(event);
        // Another tab may change the tables meanwhile.
        if (owner_) owner_->stale_ = true;
    }
};

// What others hold of the screen: the calendar (weakly), the pending-edits list (weakly) and
// the editor (its delegates). It outlives neither the screen nor its calls.
class QXTimelineController::Bridge : public MonthCalendarViewDelegate,
                                     public qx::ui::PendingEditsHolder,
                                     public RichTextEditorTextDelegate,
                                     public RichTextEditorDelegate {
public:
    explicit Bridge(QXTimelineController* controller) : owner(controller) {}
    QXTimelineController* owner;

    void didSelectDate(std::optional<QDate> day, const std::string& remind_sms,
                       const std::string& remind_popup, QTime hourDate) override {
        if (owner) owner->didSelectDate(day, remind_sms, remind_popup, hourDate);
    }
    void storePendingEditsLocally() override {
        if (owner) owner->autosave_.saveNow();
    }
    void textDidChange(RichTextEditor*) override {
        if (!owner || owner->loading_) return;
        owner->autosave_.textDidChange();
        // The autosave may have saved this change at once: nothing left to journal then.
        if (owner->autosave_.hasPendingChange()) owner->journal_.textDidChange();
    }
    void textViewDidResignFirstResponder(RichTextEditor*) override {
        if (owner) owner->autosave_.saveNow();
    }
    void selectionForEditor(RichTextEditor*, RTERange, bool, bool, bool, bool,
                            std::optional<QColor>, std::optional<QColor>) override {}
};
