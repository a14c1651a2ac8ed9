/*
 * Lets the user pick a day, a reminder kind and a time, and hands the three to a delegate when the
 * done button is pressed. The month shown (`date_`) and the picked day (`selected_`) are separate
 * state: paging moves only the first, a click on a day sets only the second. Each redraw of the
 * month marks the picked day again on the cells. The reminder kind travels as a table index inside
 * the pop-up and as a pair of switch strings outside it.
 */
#include "screens/notes/MonthCalendarView.h"

#include "screens/notes/MonthCalendarTimeField.h"
#include "widgets/QXWidgetColors.h"

#include <QComboBox>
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
// The row order is the pop-up's order: `build()` adds the titles in this sequence, and
// `remindIndex` and `remindSwitches` use the row number as the pop-up index.
constexpr RemindKind kRemindKinds[] = {
    {"off", "off", "不提醒"},
    {"on", "on", "通知+短信"},
    {"off", "on", "通知"},
    {"on", "off", "短信"},
};
constexpr int kRemindKindCount = static_cast<int>(std::size(kRemindKinds));

} // namespace

MonthCalendarView::MonthCalendarView(QWidget* parent)
    : MonthCalendarView(MonthCalendarGrid::kFirstWeekday, parent) {}

QLocale MonthCalendarView::locale() {
    return QLocale(QLocale::Chinese, QLocale::China);
}

MonthCalendarView::MonthCalendarView(Qt::DayOfWeek firstWeekday, QWidget* parent)
    : QWidget(parent) {
    grid_.firstWeekday = firstWeekday;
    setObjectName(QStringLiteral("MonthCalendarView"));
    build();
    setDate(MonthCalendarCell::today());
}

void MonthCalendarView::build() {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(12, 10, 12, 12);
    root->setSpacing(6);

    grid_.build(
        this, this, root, [this](int months) { stepMonth(months); },
        [this](MonthCalendarCell* cell) { cellClicked(cell); });

    auto* footer = new QHBoxLayout;
    footer->setSpacing(8);
    remindWay_ = new QComboBox(this);
    for (const RemindKind& kind : kRemindKinds)
        remindWay_->addItem(QString::fromUtf8(kind.title));
    timePicker_ = new MonthCalendarTimeField(this);
    remindWay_->setStyleSheet(MonthCalendarGrid::fieldStyle());
    timePicker_->setStyleSheet(MonthCalendarGrid::fieldStyle());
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
    grid_.updateCells();
}

void MonthCalendarView::setDate(QDate day) {
    if (!day.isValid()) return;
    date_ = day;
    layoutCalendar();
}

void MonthCalendarView::layoutCalendar() {
    grid_.showMonth(date_);
    // The cells now stand for other days, so the marks are set afresh. Testing `selected_` first
    // keeps cells without a day from matching an empty selection.
    for (MonthCalendarCell* cell : grid_.cells)
        cell->setSelected(selected_ && cell->representedDate() == selected_);
}

void MonthCalendarView::setSelectedDate(std::optional<QDate> day) {
    // An invalid day becomes none before it is stored, so it is never compared with the cells or
    // reported. The month shown does not change here.
    if (day && !day->isValid()) day.reset();
    selected_ = day;
    for (MonthCalendarCell* cell : grid_.cells)
        cell->setSelected(selected_ && cell->representedDate() == selected_);
}

void MonthCalendarView::cellClicked(MonthCalendarCell* clicked) {
    // A click on a cell without a day leaves the earlier selection in place.
    if (!clicked->representedDate()) return;
    for (MonthCalendarCell* cell : grid_.cells)
        cell->setSelected(cell == clicked);
    selected_ = clicked->representedDate();
}

// Steps add up from `date_`, so a shortened day stays short: Jan 31 goes to Feb 28, and a step
// back gives Jan 28.
void MonthCalendarView::stepMonth(int months) {
    // addMonths keeps the day where the target month has it, else its last day (Jan 31 -> Feb 28).
    setDate(date_.addMonths(months));
}

// Both strings must match a row exactly: "off" and "on" give 2, while an empty string matches no
// row.
int MonthCalendarView::remindIndex(const std::string& remind_sms, const std::string& remind_popup) {
    for (int index = 0; index < kRemindKindCount; ++index)
        if (remind_sms == kRemindKinds[index].sms && remind_popup == kRemindKinds[index].popup)
            return index;
    return -1;
}

std::pair<std::string, std::string> MonthCalendarView::remindSwitches(int index) {
    // Covers the -1 a combo box reports when it has no current item.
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
    // The locked pointer keeps the delegate alive during the call; if it is already gone, the
    // press does nothing.
    const auto delegate = delegate_.lock();
    if (!delegate) return;
    const auto [sms, popup] = remindSwitches(remindWay_->currentIndex());
    delegate->didSelectDate(selected_, sms, popup, timePicker_->time());
}

void MonthCalendarView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), colors_.backgroundColor);
}
