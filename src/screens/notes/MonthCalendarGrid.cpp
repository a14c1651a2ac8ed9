#include "screens/notes/MonthCalendarGrid.h"

#include "platform/ui/Images.h"
#include "screens/notes/MonthCalendarView.h"
#include "widgets/QXWidgetColors.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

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

QString MonthCalendarGrid::fieldStyle() {
    return QStringLiteral("QComboBox, QTimeEdit { font-size: 13px; color: %1; background: white;"
                          " border: 1px solid %2; border-radius: 4px; padding: 3px 8px; }"
                          " QComboBox::drop-down, QTimeEdit::up-button, QTimeEdit::down-button"
                          " { width: 0; border: none; }"
                          " QComboBox QAbstractItemView { font-size: 13px; color: %1;"
                          " background: white; border: 1px solid %2;"
                          " selection-background-color: %3; selection-color: white; }")
        .arg(QXWidgetColors::text().name(), QXWidgetColors::border().name(),
             QXWidgetColors::themeColor().name());
}

void MonthCalendarGrid::build(QWidget* owner, MonthCalendarColorSource* colors, QVBoxLayout* root,
                              std::function<void(int months)> step, CellBlock clicked) {
    auto* header = new QHBoxLayout;
    prev = navigationButton("widgets/chevron_left", owner);
    next = navigationButton("widgets/chevron_right", owner);
    title = new QLabel(owner);
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: bold; color: %1;")
                             .arg(QXWidgetColors::text().name()));
    header->addWidget(prev);
    header->addWidget(title, 1);
    header->addWidget(next);
    root->addLayout(header);
    QObject::connect(prev, &QPushButton::clicked, owner, [step] { step(-1); });
    QObject::connect(next, &QPushButton::clicked, owner, [step] { step(1); });

    auto* grid = new QGridLayout;
    grid->setSpacing(0);
    const QLocale names = MonthCalendarView::locale();
    for (int weekday = Qt::Monday; weekday <= Qt::Sunday; ++weekday) {
        const int column = colForDay(static_cast<Qt::DayOfWeek>(weekday));
        auto* label =
            new QLabel(names.standaloneDayName(weekday, QLocale::ShortFormat).toUpper(), owner);
        label->setAlignment(Qt::AlignCenter);
        label->setStyleSheet(QStringLiteral("font-size: 11px; color: #999999;"));
        label->setObjectName(QStringLiteral("day%1").arg(column + 1));
        dayLabels[column] = label;
        grid->addWidget(label, 0, column);
    }
    for (int row = 0; row < kRows; ++row) {
        for (int column = 0; column < kColumns; ++column) {
            auto* cell = new MonthCalendarCell(owner);
            cell->setObjectName(QStringLiteral("c%1").arg(row * kColumns + column + 1));
            cell->setOwner(colors);
            QFont font = cell->font();
            font.setPixelSize(13);
            cell->setFont(font);
            QObject::connect(cell, &MonthCalendarCell::clicked, owner,
                             [clicked, cell] { clicked(cell); });
            cells[row * kColumns + column] = cell;
            grid->addWidget(cell, row + 1, column);
        }
    }
    root->addLayout(grid);
}

int MonthCalendarGrid::colForDay(Qt::DayOfWeek weekday) const {
    const int column = static_cast<int>(weekday) - static_cast<int>(firstWeekday);
    return column < 0 ? column + kColumns : column;
}

void MonthCalendarGrid::showMonth(QDate day) {
    for (MonthCalendarCell* cell : cells)
        cell->setRepresentedDate(std::nullopt);
    const QDate first(day.year(), day.month(), 1);
    int index = colForDay(static_cast<Qt::DayOfWeek>(first.dayOfWeek()));
    for (int d = 1; d <= first.daysInMonth() && index < kRows * kColumns; ++d, ++index)
        cells[index]->setRepresentedDate(QDate(first.year(), first.month(), d));
    // Chinese dates read year first: "2026年12月".
    title->setText(QStringLiteral("%1年%2月").arg(day.year()).arg(day.month()));
}

MonthCalendarCell* MonthCalendarGrid::cellOf(QDate day) const {
    for (MonthCalendarCell* cell : cells)
        if (cell->representedDate() == day) return cell;
    return nullptr;
}

void MonthCalendarGrid::updateCells() {
    for (MonthCalendarCell* cell : cells)
        cell->update();
}
