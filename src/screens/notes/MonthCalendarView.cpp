#include "screens/notes/MonthCalendarView.h"

#include "platform/ui/Images.h"
#include "widgets/QXWidgetColors.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace {

// The reminder kinds by pop-up index: text-message switch, notification switch, item title.
struct RemindKind {
    const char* sms;
    const char* popup;
    const char* title;
};
constexpr RemindKind kRemindKinds[] = {
    {"off", "off", "不提醒"},
    {"on", "on", "通知+短信"},
    {"off", "on", "通知"},
    {"on", "off", "短信"},
};
constexpr int kRemindKindCount = static_cast<int>(std::size(kRemindKinds));

QString fieldStyle() {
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

MonthCalendarView::MonthCalendarView(QWidget* parent)
    : MonthCalendarView(locale().firstDayOfWeek(), parent) {}

QLocale MonthCalendarView::locale() {
    return QLocale(QLocale::Chinese, QLocale::China);
}

MonthCalendarView::MonthCalendarView(Qt::DayOfWeek firstWeekday, QWidget* parent)
    : QWidget(parent), firstWeekday_(firstWeekday) {
    setObjectName(QStringLiteral("MonthCalendarView"));
    build();
    setDate(MonthCalendarCell::today());
}

void MonthCalendarView::build() {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(12, 10, 12, 12);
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
    const QLocale names = locale();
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

    auto* footer = new QHBoxLayout;
    footer->setSpacing(8);
    remindWay_ = new QComboBox(this);
    for (const RemindKind& kind : kRemindKinds)
        remindWay_->addItem(QString::fromUtf8(kind.title));
    timePicker_ = new QTimeEdit(this);
    timePicker_->setDisplayFormat(QStringLiteral("HH:mm"));
    timePicker_->setButtonSymbols(QAbstractSpinBox::NoButtons);
    timePicker_->setAlignment(Qt::AlignCenter);
    remindWay_->setStyleSheet(fieldStyle());
    timePicker_->setStyleSheet(fieldStyle());
    done_ = new QPushButton(QStringLiteral("完成"), this);
    done_->setCursor(Qt::PointingHandCursor);
    done_->setStyleSheet(
        QStringLiteral("QPushButton { font-size: 13px; color: white; background: %1;"
                       " border: none; border-radius: 4px; padding: 5px 14px; }")
            .arg(QXWidgetColors::themeColor().name()));
    footer->addWidget(remindWay_, 1);
    footer->addWidget(timePicker_);
    footer->addWidget(done_);
    root->addSpacing(4);
    root->addLayout(footer);
    connect(done_, &QPushButton::clicked, this, [this] { completeEvent(); });
}

void MonthCalendarView::setCalendarColors(const MonthCalendarColors& colors) {
    colors_ = colors;
    update();
    for (MonthCalendarCell* cell : cells_)
        cell->update();
}

int MonthCalendarView::colForDay(Qt::DayOfWeek weekday) const {
    const int column = static_cast<int>(weekday) - static_cast<int>(firstWeekday_);
    return column < 0 ? column + kColumns : column;
}

void MonthCalendarView::setDate(QDate day) {
    if (!day.isValid()) return;
    date_ = day;
    layoutCalendar();
    updateTitle();
}

void MonthCalendarView::updateTitle() {
    QString month = locale().standaloneMonthName(date_.month(), QLocale::LongFormat);
    if (!month.isEmpty()) month[0] = month[0].toUpper();
    title_->setText(QStringLiteral("%1, %2").arg(month).arg(date_.year()));
}

void MonthCalendarView::layoutCalendar() {
    for (MonthCalendarCell* cell : cells_) {
        cell->setRepresentedDate(std::nullopt);
        cell->setSelected(false);
    }
    const QDate first(date_.year(), date_.month(), 1);
    int index = colForDay(static_cast<Qt::DayOfWeek>(first.dayOfWeek()));
    for (int day = 1; day <= first.daysInMonth() && index < kRows * kColumns; ++day, ++index) {
        const QDate cellDay(first.year(), first.month(), day);
        cells_[index]->setRepresentedDate(cellDay);
        cells_[index]->setSelected(selected_ && *selected_ == cellDay);
    }
}

void MonthCalendarView::setSelectedDate(std::optional<QDate> day) {
    if (day && !day->isValid()) day.reset();
    selected_ = day;
    for (MonthCalendarCell* cell : cells_)
        cell->setSelected(selected_ && cell->representedDate() == selected_);
}

void MonthCalendarView::cellClicked(MonthCalendarCell* clicked) {
    if (!clicked->representedDate()) return;
    for (MonthCalendarCell* cell : cells_)
        cell->setSelected(cell == clicked);
    selected_ = clicked->representedDate();
}

void MonthCalendarView::stepMonth(int months) {
    // addMonths keeps the day where the target month has it, else its last day (Jan 31 -> Feb 28).
    setDate(date_.addMonths(months));
}

int MonthCalendarView::remindIndex(const std::string& remind_sms, const std::string& remind_popup) {
    for (int index = 0; index < kRemindKindCount; ++index)
        if (remind_sms == kRemindKinds[index].sms && remind_popup == kRemindKinds[index].popup)
            return index;
    return -1;
}

std::pair<std::string, std::string> MonthCalendarView::remindSwitches(int index) {
    if (index < 0 || index >= kRemindKindCount) return {"off", "off"};
    return {kRemindKinds[index].sms, kRemindKinds[index].popup};
}

void MonthCalendarView::remindPreset(const std::string& remind_sms, const std::string& remind_popup,
                                     QTime time) {
    if (time.isValid()) timePicker_->setTime(time);
    const int index = remindIndex(remind_sms, remind_popup);
    if (index >= 0) remindWay_->setCurrentIndex(index);
}

void MonthCalendarView::completeEvent() {
    const auto delegate = delegate_.lock();
    if (!delegate) return;
    const auto [sms, popup] = remindSwitches(remindWay_->currentIndex());
    delegate->didSelectDate(selected_, sms, popup, timePicker_->time());
}

void MonthCalendarView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), colors_.backgroundColor);
}
