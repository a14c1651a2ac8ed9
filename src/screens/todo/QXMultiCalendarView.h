#pragma once
#include "screens/notes/MonthCalendarCell.h"
#include "screens/notes/MonthCalendarGrid.h"

#include <QDate>
#include <QWidget>

#include <array>
#include <vector>

class QLabel;
class QPushButton;

// The month grid of the repeat-rule editor in which the user picks any number of days: a
// month title with previous/next buttons, 7 weekday labels and 6 x 7 day cells.
//
// Every day is a local calendar date (QDate): the picked days, the shown month and today's mark
// (MonthCalendarCell::today(), the wall clock in the local zone), so the clicked day is the day
// saved in every time zone.
class QXMultiCalendarView : public QWidget, public MonthCalendarColorSource {
public:
    static constexpr int kRows = MonthCalendarGrid::kRows;
    static constexpr int kColumns = MonthCalendarGrid::kColumns;

    // `firstWeekday` puts that weekday in column 0 (by default Monday, as in every calendar of
    // the program).
    explicit QXMultiCalendarView(QWidget* parent = nullptr,
                                 Qt::DayOfWeek firstWeekday = MonthCalendarGrid::kFirstWeekday);

    MonthCalendarColors calendarColors() const override { return colors_; }
    void setCalendarColors(const MonthCalendarColors& colors);

    // Shows the month of `day`; an invalid day changes nothing.
    void setDate(QDate day);
    QDate date() const { return date_; }
    // The picked days in picking order; invalid days are left out.
    void setSelectedDateArray(std::vector<QDate> days);
    const std::vector<QDate>& selectedDateArray() const { return selected_; }
    // Toggles one day, as a click on its cell does.
    void setSelectedDate(QDate day);
    bool isPicked(QDate day) const;

    void nextMonth() { stepMonth(1); }
    void prevMonth() { stepMonth(-1); }
    // Moves by whole months; the day stays where the target month has it, else its last day.
    void stepMonth(int months);
    int colForDay(Qt::DayOfWeek weekday) const { return grid_.colForDay(weekday); }

    // A click on a cell: toggles its day; a cell without a day does nothing.
    void cellClicked(MonthCalendarCell* cell);

    MonthCalendarCell* cell(int row, int column) const {
        return grid_.cells[row * kColumns + column];
    }
    // The cell showing `day` in the shown month, or null.
    MonthCalendarCell* cellOf(QDate day) const { return grid_.cellOf(day); }
    QLabel* dayLabel(int column) const { return grid_.dayLabels[column]; }
    QLabel* calendarTitle() const { return grid_.title; }
    QPushButton* nextButton() const { return grid_.next; }
    QPushButton* prevButton() const { return grid_.prev; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void markSelection();

    MonthCalendarGrid grid_;
    MonthCalendarColors colors_ = MonthCalendarColors::defaults();
    QDate date_;
    std::vector<QDate> selected_;
};
