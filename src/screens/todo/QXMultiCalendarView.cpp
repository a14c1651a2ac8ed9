#include "screens/todo/QXMultiCalendarView.h"

#include "platform/ui/Images.h"
#include "screens/notes/MonthCalendarView.h"
#include "widgets/QXWidgetColors.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {
QPushButton* navigationButton(const char* image, QWidget* parent) {
    auto* button = new QPushButton(parent);
    button->setIcon(qx::ui::Images::iconNamed(image));
    button->setIconSize({14, 14});
    button->setFixedSize(28, 28);
    button->setFlat(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 14px; }"
                                         " QPushButton:hover { background: #F0F0F0; }"));
    return button;
}
} // namespace

QXMultiCalendarView::QXMultiCalendarView(QWidget* parent, Qt::DayOfWeek firstWeekday)
    : QWidget(parent), firstWeekday_(firstWeekday) {
    setObjectName(QStringLiteral("QXMultiCalendarView"));
    build();
    setDate(MonthCalendarCell::today());
}

void QXMultiCalendarView::build() {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(6);

    auto* header = new QHBoxLayout;
    prev_ = navigationButton("widgets/chevron_left", this);
    next_ = navigationButton("widgets/chevron_right", this);
    title_ = new QLabel(this);
    title_->setAlignment(Qt::AlignCenter);
    title_->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: bold; color: %1;")
                              .arg(QXWidgetColors::text().name()));
    header->addWidget(prev_);
    header->addWidget(title_, 1);
    header->addWidget(next_);
    root->addLayout(header);
    connect(prev_, &QPushButton::clicked, this, [this] { prevMonth(); });
    connect(next_, &QPushButton::clicked, this, [this] { nextMonth(); });

    auto* grid = new QGridLayout;
    grid->setSpacing(0);
    const QLocale names = MonthCalendarView::locale();
    for (int weekday = Qt::Monday; weekday <= Qt::Sunday; ++weekday) {
        const int column = colForDay(static_cast<Qt::DayOfWeek>(weekday));
        auto* label =
            new QLabel(names.standaloneDayName(weekday, QLocale::ShortFormat).toUpper(), this);
        label->setAlignment(Qt::AlignCenter);
        label->setStyleSheet(QStringLiteral("font-size: 11px; color: #999999;"));
        label->setObjectName(QStringLiteral("day%1").arg(column + 1));
        dayLabels_[column] = label;
        grid->addWidget(label, 0, column);
    }
    for (int row = 0; row < kRows; ++row) {
        for (int column = 0; column < kColumns; ++column) {
            auto* cell = new MonthCalendarCell(this);
            cell->setObjectName(QStringLiteral("c%1").arg(row * kColumns + column + 1));
            cell->setOwner(this);
            QFont font = cell->font();
            font.setPixelSize(13);
            cell->setFont(font);
            connect(cell, &MonthCalendarCell::clicked, this, [this, cell] { cellClicked(cell); });
            cells_[row * kColumns + column] = cell;
            grid->addWidget(cell, row + 1, column);
        }
    }
    root->addLayout(grid);
}

void QXMultiCalendarView::setCalendarColors(const MonthCalendarColors& colors) {
    colors_ = colors;
    update();
    for (MonthCalendarCell* cell : cells_)
        cell->update();
}

int QXMultiCalendarView::colForDay(Qt::DayOfWeek weekday) const {
    const int column = static_cast<int>(weekday) - static_cast<int>(firstWeekday_);
    return column < 0 ? column + kColumns : column;
}

void QXMultiCalendarView::setDate(QDate day) {
    if (!day.isValid()) return;
    date_ = day;
    layoutCalendar();
    QString month = MonthCalendarView::locale().standaloneMonthName(date_.month());
    if (!month.isEmpty()) month[0] = month[0].toUpper();
    title_->setText(QStringLiteral("%1, %2").arg(month).arg(date_.year()));
}

void QXMultiCalendarView::layoutCalendar() {
    for (MonthCalendarCell* cell : cells_)
        cell->setRepresentedDate(std::nullopt);
    const QDate first(date_.year(), date_.month(), 1);
    int index = colForDay(static_cast<Qt::DayOfWeek>(first.dayOfWeek()));
    for (int day = 1; day <= first.daysInMonth() && index < kRows * kColumns; ++day, ++index)
        cells_[index]->setRepresentedDate(QDate(first.year(), first.month(), day));
    markSelection();
}

void QXMultiCalendarView::markSelection() {
    for (MonthCalendarCell* cell : cells_) {
        const auto day = cell->representedDate();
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

MonthCalendarCell* QXMultiCalendarView::cellOf(QDate day) const {
    for (MonthCalendarCell* cell : cells_)
        if (cell->representedDate() == day) return cell;
    return nullptr;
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
