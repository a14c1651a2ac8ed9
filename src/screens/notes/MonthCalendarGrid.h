#pragma once
#include "screens/notes/MonthCalendarCell.h"

#include <QDate>
#include <QString>

#include <array>
#include <functional>

class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

// The month part the calendars share: a month title between previous/next buttons, 7 weekday
// labels and 6 x 7 day cells, built into the calendar's own widget and layout. The calendar
// keeps what a pick means (one day, many days) and its colours; the grid shows a month.
class MonthCalendarGrid {
public:
    static constexpr int kRows = 6;
    static constexpr int kColumns = 7;
    using CellBlock = std::function<void(MonthCalendarCell* cell)>;

    // Adds the header and the grid to `root`; the widgets belong to `owner`, the cells take
    // their colours from `colors`. The buttons step the month through `step` (-1, +1), a cell
    // click goes to `clicked`.
    void build(QWidget* owner, MonthCalendarColorSource* colors, QVBoxLayout* root,
               std::function<void(int months)> step, CellBlock clicked);

    // The one rule of the program's calendars: weeks start on Monday, as the Chinese calendar
    // has them (the locale data at hand may say Sunday).
    static constexpr Qt::DayOfWeek kFirstWeekday = Qt::Monday;
    Qt::DayOfWeek firstWeekday = kFirstWeekday;
    // The column of a weekday: its distance from the first weekday.
    int colForDay(Qt::DayOfWeek weekday) const;

    // Shows the month of `day` (title and cells; days of other months are empty cells).
    void showMonth(QDate day);
    // The cell showing `day`, or null.
    MonthCalendarCell* cellOf(QDate day) const;
    void updateCells();

    std::array<MonthCalendarCell*, kRows * kColumns> cells{};
    std::array<QLabel*, kColumns> dayLabels{};
    QLabel* title = nullptr;
    QPushButton* prev = nullptr;
    QPushButton* next = nullptr;

    // The look of the calendars' pop-ups and time pickers.
    static QString fieldStyle();
};
