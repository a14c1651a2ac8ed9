/*
 * Keeps a list of picked days and shows it on a grid, one month at a time. The grid reports back
 * through the two callbacks given to build: one moves the shown date by months, the other toggles
 * the clicked cell's day in the list. A change of month or of the list ends in markSelection,
 * which sets the cells' state anew from the list, so picks in months not on show are kept.
 */
#include "screens/todo/QXMultiCalendarView.h"

#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

QXMultiCalendarView::QXMultiCalendarView(QWidget* parent, Qt::DayOfWeek firstWeekday)
    : QWidget(parent) {
    setObjectName(QStringLiteral("QXMultiCalendarView"));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(6);
    grid_.firstWeekday = firstWeekday;
    grid_.build(
        this, this, root, [this](int months) { stepMonth(months); },
        [this](MonthCalendarCell* cell) { cellClicked(cell); });
    // Comes after build, since setDate goes through the grid's cells.
    setDate(MonthCalendarCell::today());
}

void QXMultiCalendarView::setCalendarColors(const MonthCalendarColors& colors) {
    colors_ = colors;
    update();
    grid_.updateCells();
}

void QXMultiCalendarView::setDate(QDate day) {
    if (!day.isValid()) return;
    date_ = day;
    grid_.showMonth(date_);
    // The cells may stand for other days now, so their marks are worked out again.
    markSelection();
}

void QXMultiCalendarView::markSelection() {
    for (MonthCalendarCell* cell : grid_.cells) {
        const auto day = cell->representedDate();
        // A cell without a day is set to not selected, which clears a mark left from another
        // month.
        cell->setSelected(day && isPicked(*day));
    }
}

bool QXMultiCalendarView::isPicked(QDate day) const {
    return std::find(selected_.begin(), selected_.end(), day) != selected_.end();
}

void QXMultiCalendarView::setSelectedDateArray(std::vector<QDate> days) {
    days.erase(std::remove_if(days.begin(), days.end(), [](QDate day) { return !day.isValid(); }),
               days.end());
    selected_ = std::move(days);
    markSelection();
}

void QXMultiCalendarView::setSelectedDate(QDate day) {
    if (!day.isValid()) return;
    // Removing takes out every copy of the day, so one click also clears a day that
    // setSelectedDateArray was given twice.
    if (isPicked(day))
        selected_.erase(std::remove(selected_.begin(), selected_.end(), day), selected_.end());
    else
        selected_.push_back(day);
    markSelection();
}

void QXMultiCalendarView::cellClicked(MonthCalendarCell* cell) {
    if (!cell || !cell->representedDate()) return;
    setSelectedDate(*cell->representedDate());
}

void QXMultiCalendarView::stepMonth(int months) {
    // addMonths keeps the day where the target month has it, else its last day (Jan 31 -> Feb 28),
    // and crosses years (December + 1 is January of the next year).
    setDate(date_.addMonths(months));
}

void QXMultiCalendarView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), colors_.backgroundColor);
}
