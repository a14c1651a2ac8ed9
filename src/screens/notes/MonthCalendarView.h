#pragma once
#include "screens/notes/MonthCalendarCell.h"
#include "screens/notes/MonthCalendarGrid.h"

#include <QDate>
#include <QLocale>
#include <QTime>
#include <QWidget>

#include <array>
#include <memory>
#include <optional>
#include <string>

class QComboBox;
class QLabel;
class QPushButton;
class QTimeEdit;

// Receives the calendar's result when the user presses the done button: the picked local day
// (none when no day is selected), the text-message and notification switches ("on"/"off") and
// the picked hour and minute.
class MonthCalendarViewDelegate {
public:
    virtual ~MonthCalendarViewDelegate() = default;
    virtual void didSelectDate(std::optional<QDate> day, const std::string& remind_sms,
                               const std::string& remind_popup, QTime hourDate) = 0;
};

// The content of the pop-over in which a timeline item's day, time and reminder kind are picked:
// a month title with previous/next buttons, 7 weekday labels, 6 x 7 day cells, the reminder-kind
// pop-up, a time picker and the done button.
//
// Every day here is a local calendar day (QDate): the grid, the selection, today and the result.
// A stored instant becomes a day by MonthCalendarCell::localDay, so a day picked west or east of
// UTC is the day the user clicked.
class MonthCalendarView : public QWidget, public MonthCalendarColorSource {
public:
    static constexpr int kRows = MonthCalendarGrid::kRows;
    static constexpr int kColumns = MonthCalendarGrid::kColumns;

    // `firstWeekday` puts that weekday in column 0; by default Monday, as in every calendar of
    // the program (MonthCalendarGrid::kFirstWeekday).
    explicit MonthCalendarView(QWidget* parent = nullptr);
    explicit MonthCalendarView(Qt::DayOfWeek firstWeekday, QWidget* parent = nullptr);

    MonthCalendarColors calendarColors() const override { return colors_; }
    void setCalendarColors(const MonthCalendarColors& colors);

    void setDelegate(std::weak_ptr<MonthCalendarViewDelegate> delegate) {
        delegate_ = std::move(delegate);
    }

    // Shows the month of `day`; an invalid day changes nothing.
    void setDate(QDate day);
    QDate date() const { return date_; }
    // Selects the day (none, or an invalid day, selects nothing).
    void setSelectedDate(std::optional<QDate> day);
    std::optional<QDate> selectedDate() const { return selected_; }
    // Presets the reminder kind by its two switches and the time. A pair not in the table keeps
    // the current kind; an invalid time keeps the shown time.
    void remindPreset(const std::string& remind_sms, const std::string& remind_popup, QTime time);

    // The pop-up index of a pair of switches ("on"/"off"); -1 for a pair not in the table.
    static int remindIndex(const std::string& remind_sms, const std::string& remind_popup);
    // The switches of a pop-up index; both "off" for an index outside 0 to 3.
    static std::pair<std::string, std::string> remindSwitches(int index);

    // The names of months and weekdays are the program's language: Chinese.
    static QLocale locale();

    Qt::DayOfWeek firstWeekday() const { return grid_.firstWeekday; }
    // The column of a weekday: its distance from the first weekday.
    int colForDay(Qt::DayOfWeek weekday) const { return grid_.colForDay(weekday); }

    void nextMonth() { stepMonth(1); }
    void prevMonth() { stepMonth(-1); }
    void stepMonth(int months);
    // Done: hands the result to the delegate. The calendar does not close its pop-over.
    void completeEvent();

    MonthCalendarCell* cell(int row, int column) const {
        return grid_.cells[row * kColumns + column];
    }
    QLabel* dayLabel(int column) const { return grid_.dayLabels[column]; }
    QLabel* calendarTitle() const { return grid_.title; }
    QComboBox* remindWayPopUpButton() const { return remindWay_; }
    QTimeEdit* remindTimePicker() const { return timePicker_; }
    QPushButton* doneButton() const { return done_; }
    QPushButton* nextButton() const { return grid_.next; }
    QPushButton* prevButton() const { return grid_.prev; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void build();
    void layoutCalendar();
    void cellClicked(MonthCalendarCell* cell);

    MonthCalendarGrid grid_;
    MonthCalendarColors colors_ = MonthCalendarColors::defaults();
    std::weak_ptr<MonthCalendarViewDelegate> delegate_;
    QDate date_;
    std::optional<QDate> selected_;
    QComboBox* remindWay_ = nullptr;
    QTimeEdit* timePicker_ = nullptr;
    QPushButton* done_ = nullptr;
};
