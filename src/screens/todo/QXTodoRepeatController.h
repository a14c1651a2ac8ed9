#pragma once
#include "model/QXTodoChunksModel.h"

#include <QDate>
#include <QPointer>
#include <QTime>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAbstractButton;
class QComboBox;
class QPushButton;
class QTimeEdit;
class QXMultiCalendarView;

// The content of the repeat-rule pop-over: the repeat pattern, the pattern's own view (the
// multi-date calendar for "自选日期重复"), the reminder switch and, while it is on, the time,
// lead time and channel, and the complete button.
//
// It edits a copy of an item (setChunkModel) and never stores anything itself: the complete
// button, when the rule can be saved, hands the edited copy to the complete block, whose owner
// (QXTodoRepeatPopover) puts the rule fields onto the stored row and sends it. Main thread only.
class QXTodoRepeatController : public QWidget {
public:
    using ItemPtr = std::shared_ptr<QXTodoChunksModel>;
    using CompleteBlock = std::function<void(ItemPtr edited)>;

    struct Pattern {
        const char* title;
        const char* value;
    };
    // The seven patterns in pop-up order; 0 is "自选日期重复" ("date"), 6 is "单次" ("once").
    static const std::vector<Pattern>& patterns();
    struct Ahead {
        const char* name;
        const char* id;
    };
    // The ten lead times in pop-up order; 0 is "准时提醒" ("right").
    static const std::vector<Ahead>& aheads();

    explicit QXTodoRepeatController(QWidget* parent = nullptr);

    // Fills every control from the item (a copy the caller hands over) and applies its pattern.
    void setChunkModel(ItemPtr copy);
    const ItemPtr& chunkModel() const { return chunkModel_; }
    // The window the pop-over opens over: the drop-down lists stay inside it.
    void setHostWindow(QWidget* window) { hostWindow_ = window; }
    void setCompleteBlock(CompleteBlock block) { completeBlock_ = std::move(block); }
    // Runs after the controls shown change (pattern, reminder), so the host can fit its size.
    void setSizeChangedBlock(std::function<void()> block) { sizeChanged_ = std::move(block); }

    // --- actions of the controls
    void constantPatternEvent();
    void remindSwitchEvent();
    void remindAheadEvent();
    void remindWayEvent();
    // The complete button: false (with a toast) when the rule cannot be saved, else writes the
    // rule into the copy and runs the complete block.
    bool completeEvent();

    // --- rule texts
    // The days as "yyyy-MM-dd" texts, earliest first, each once, joined by one space.
    static std::string datesText(std::vector<QDate> days);
    // The days of a constant_dates text that are valid dates on or after `reference` (an
    // invalid reference keeps every valid day), in their order, each once.
    static std::vector<QDate> datesFrom(const std::string& constantDates, QDate reference);
    // The first occurrence: the day text, with a reminder followed by " HH:mm:00".
    static std::string firstOccurrence(QDate day, bool reminder, std::int64_t hour,
                                       std::int64_t minute);

    // --- controls (for the pop-over, tests and the gallery)
    QComboBox* constant_patternButton() const { return pattern_; }
    QAbstractButton* remindSwitch() const { return switch_; }
    QWidget* contentView() const { return contentView_; }
    QWidget* remindView() const { return remindView_; }
    QTimeEdit* remindDatePicker() const { return timePicker_; }
    QComboBox* remindAheadButton() const { return ahead_; }
    QComboBox* remindWayButton() const { return way_; }
    QPushButton* completeButton() const { return complete_; }
    // Made on the first use of the "date" pattern, then reused; null before.
    QXMultiCalendarView* multiCalendarView() const { return calendar_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void build();
    static void showWhole(QComboBox* box);
    void setupSubViews();
    void setupTodoRepeatUI();
    void showDatePattern();
    void showCalendar(bool shown);
    QTime pickerTimeFromItem() const;
    // The wall clock's local hour and minute.
    static QTime now();
    void relayout();

    ItemPtr chunkModel_;
    QPointer<QWidget> hostWindow_;
    CompleteBlock completeBlock_;
    std::function<void()> sizeChanged_;
    QComboBox* pattern_ = nullptr;
    QAbstractButton* switch_ = nullptr;
    QWidget* contentView_ = nullptr;
    QWidget* remindView_ = nullptr;
    QTimeEdit* timePicker_ = nullptr;
    QComboBox* ahead_ = nullptr;
    QComboBox* way_ = nullptr;
    QPushButton* complete_ = nullptr;
    QXMultiCalendarView* calendar_ = nullptr;
    bool datesLoaded_ = false; // the calendar holds this opening's days
    bool offerNow_ = false;    // the item had no reminder and the switch has not offered now yet
};
