/*
 * Edits the repeat dates and reminder of one to-do item. `setChunkModel` takes the item and fills
 * the controls from it; the control events then write the user's choices into that same object,
 * and `completeEvent` checks them, adds the dates and time and hands the item to `completeBlock_`.
 * The pattern pop-up decides which parts show: the calendar for custom dates, the reminder row by
 * the switch or for "单次". Combo box rows are matched to the static lists by index, so the lists
 * and the index constants have to agree.
 */
#include "screens/todo/QXTodoRepeatController.h"

#include "platform/foundation/Date.h"
#include "platform/ui/Popover.h"
#include "screens/notes/MonthCalendarCell.h"
#include "screens/notes/MonthCalendarGrid.h"
#include "screens/notes/MonthCalendarTimeField.h"
#include "screens/todo/QXMultiCalendarView.h"
#include "widgets/QXToastView.h"
#include "widgets/QXWidgetColors.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string_view>

namespace {
// These two are row numbers in `patterns()`; reordering that list means changing them too.
constexpr int kDatePattern = 0;
constexpr int kOncePattern = 6;
constexpr const char* kDayFormat = "yyyy-MM-dd";

// The channel pop-up: item 0 changes nothing; 1 to 3 set the text-message and notification
// switches.
struct Channel {
    const char* title;
    const char* sms;
    const char* popup;
};
// The flags of row 0 are null and must not be read as text, so the code that reads or copies flags
// starts at row 1.
constexpr Channel kChannels[] = {
    {"提醒方式", nullptr, nullptr},
    {"通知+短信", "on", "on"},
    {"通知", "off", "on"},
    {"短信", "on", "off"},
};

// A drop-down whose list stays inside the window the pop-over opens over, as the pop-over
// does: the style opens the list over the field with the chosen entry on it, which took a late
// entry's list above the window's top edge.
class RepeatComboBox : public QComboBox {
public:
    // `host` is a function, asked each time the list opens, because the window may be set after
    // the field is built.
    RepeatComboBox(QWidget* parent, std::function<QWidget*()> host)
        : QComboBox(parent), host_(std::move(host)) {}

    void showPopup() override {
        // The base class has to open the list first: only then does it have the geometry that is
        // corrected below.
        QComboBox::showPopup();
        QWidget* list = view()->window();
        QWidget* host = host_ ? host_() : nullptr;
        // A view not placed in a pop-up of its own reports the field's own window, which must not
        // be moved.
        if (!list || list == window() || !host) return;
        list->setGeometry(qx::ui::Popover::keptInside(list->geometry(), host));
    }

private:
    std::function<QWidget*()> host_;
};

// The reminder switch: a rounded track with a round knob, in the theme colour when on.
class RepeatSwitch : public QAbstractButton {
public:
    explicit RepeatSwitch(QWidget* parent) : QAbstractButton(parent) {
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(38, 22);
    }

protected:
    // At 38 by 22 the track is 37 by 21, starting at 0.5, and the knob is 21 - 4 = 17 wide. Its
    // left edge is at 2.5 when off and at 37.5 - 2 - 17 = 18.5 when on, so the margin is 2 on
    // either end.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(Qt::NoPen);
        painter.setBrush(isChecked() ? QXWidgetColors::themeColor() : QColor("#DDDDDD"));
        painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
        const qreal knob = track.height() - 4;
        const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
        painter.setBrush(Qt::white);
        painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    }
};

QLabel* caption(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(
        QStringLiteral("font-size: 13px; color: %1;").arg(QXWidgetColors::text().name()));
    return label;
}

// Reads the day from the first ten characters, so "2024-05-01 09:30:00" and "2024-05-01" give the
// same day. Shorter or unreadable text gives an invalid date, which callers must test for.
QDate dayOf(const std::string& text) {
    if (text.size() < 10) return {};
    const QString piece = QString::fromStdString(text.substr(0, 10));
    return QDate::fromString(piece, QString::fromLatin1(kDayFormat));
}

// 7 becomes "07" and 12 stays "12"; a negative value is written without padding.
std::string twoDigits(std::int64_t value) {
    return value >= 0 && value < 10 ? "0" + std::to_string(value) : std::to_string(value);
}
} // namespace

// `value` is the text stored in the item's `constant_pattern`; the title is only shown. A row's
// position here is its index in the pop-up.
const std::vector<QXTodoRepeatController::Pattern>& QXTodoRepeatController::patterns() {
    static const std::vector<Pattern> list = {
        {"自选日期重复", "date"},
        {"每日重复", "every_day"},
        {"每周重复", "every_week"},
        {"每月重复", "every_month"},
        {"每年阳历重复", "every_solar_year"},
        {"每年农历重复", "every_lunar_year"},
        {"单次", "once"},
    };
    return list;
}

// `id` is what `notify_predefined_aheads` stores. The first entry also serves as the default for
// an item with no lead time.
const std::vector<QXTodoRepeatController::Ahead>& QXTodoRepeatController::aheads() {
    static const std::vector<Ahead> list = {
        {"准时提醒", "right"},   {"提前10分钟提醒", "10m"}, {"提前30分钟提醒", "30m"},
        {"提前1小时提醒", "1h"}, {"提前3小时提醒", "3h"},   {"提前6小时提醒", "6h"},
        {"提前1天提醒", "1d"},   {"提前2天提醒", "2d"},     {"提前3天提醒", "3d"},
        {"提前7天提醒", "7d"},
    };
    return list;
}

QXTodoRepeatController::QXTodoRepeatController(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("QXTodoRepeatController"));
    build();
}

void QXTodoRepeatController::build() {
    setStyleSheet(MonthCalendarGrid::fieldStyle());
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(16, 14, 16, 14);
    root->setSpacing(10);

    auto* patternRow = new QHBoxLayout;
    // Read when a list opens, not now: a host window set later is used, and without one the
    // widget's own window.
    const auto host = [this]() -> QWidget* { return hostWindow_ ? hostWindow_.data() : window(); };
    pattern_ = new RepeatComboBox(this, host);
    for (const Pattern& pattern : patterns())
        pattern_->addItem(QString::fromUtf8(pattern.title));
    patternRow->addWidget(caption(QStringLiteral("重复"), this));
    patternRow->addWidget(pattern_, 1);
    root->addLayout(patternRow);
    // `activated` comes only from the user's choice, and `clicked` below only from a click.
    // `setupSubViews` can therefore set the controls from the item without running the handlers
    // that write back to it.
    connect(pattern_, &QComboBox::activated, this, [this] { constantPatternEvent(); });

    contentView_ = new QWidget(this);
    contentView_->setObjectName(QStringLiteral("contentView"));
    auto* content = new QVBoxLayout(contentView_);
    content->setContentsMargins(0, 0, 0, 0);
    root->addWidget(contentView_);

    auto* switchRow = new QHBoxLayout;
    switch_ = new RepeatSwitch(this);
    switch_->setObjectName(QStringLiteral("remindSwitch"));
    switchRow->addWidget(caption(QStringLiteral("提醒"), this));
    switchRow->addStretch(1);
    switchRow->addWidget(switch_);
    root->addLayout(switchRow);
    connect(switch_, &QAbstractButton::clicked, this, [this] { remindSwitchEvent(); });

    remindView_ = new QWidget(this);
    remindView_->setObjectName(QStringLiteral("remindView"));
    auto* remind = new QHBoxLayout(remindView_);
    remind->setContentsMargins(0, 0, 0, 0);
    remind->setSpacing(8);
    timePicker_ = new MonthCalendarTimeField(remindView_);
    ahead_ = new RepeatComboBox(remindView_, host);
    for (const Ahead& ahead : aheads())
        ahead_->addItem(QString::fromUtf8(ahead.name));
    way_ = new RepeatComboBox(remindView_, host);
    for (const Channel& channel : kChannels)
        way_->addItem(QString::fromUtf8(channel.title));
    remind->addWidget(timePicker_);
    remind->addWidget(ahead_, 1);
    remind->addWidget(way_);
    root->addWidget(remindView_);
    connect(ahead_, &QComboBox::activated, this, [this] { remindAheadEvent(); });
    connect(way_, &QComboBox::activated, this, [this] { remindWayEvent(); });

    // Has to follow the filling of the boxes, since it measures their entries.
    for (QComboBox* box : {pattern_, ahead_, way_})
        showWhole(box);

    complete_ = new QPushButton(QStringLiteral("完成"), this);
    complete_->setCursor(Qt::PointingHandCursor);
    complete_->setStyleSheet(
        QStringLiteral("QPushButton { font-size: 13px; color: white; background: %1;"
                       " border: none; border-radius: 4px; padding: 6px 18px; }")
            .arg(QXWidgetColors::themeColor().name()));
    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    footer->addWidget(complete_);
    root->addLayout(footer);
    connect(complete_, &QPushButton::clicked, this, [this] { completeEvent(); });
}

void QXTodoRepeatController::showWhole(QComboBox* box) {
    // The field as wide as its longest entry, and its list too: no entry is ever elided.
    box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    box->view()->setTextElideMode(Qt::ElideNone);
    const QFontMetrics metrics(box->view()->font());
    int widest = 0;
    for (int i = 0; i < box->count(); ++i)
        widest = std::max(widest, metrics.horizontalAdvance(box->itemText(i)));
    box->view()->setMinimumWidth(widest + 40);
}

// Choices are written into this object as the user makes them, before "完成" is pressed, so it must
// be one that may change even when the editing is dropped. With null the controls keep their old
// contents, and the events write nothing. Clearing `datesLoaded_` makes the calendar load this
// item's days instead of keeping the previous item's.
void QXTodoRepeatController::setChunkModel(ItemPtr copy) {
    chunkModel_ = std::move(copy);
    datesLoaded_ = false;
    offerNow_ = chunkModel_ && !chunkModel_->reminderOn();
    if (chunkModel_) setupSubViews();
}

// The wall clock's local time cut to the minute: 09:41:37 gives 09:41. It reads `qx::Date`, so a
// pinned clock counts here too.
QTime QXTodoRepeatController::now() {
    const auto ms = static_cast<qint64>(std::floor(qx::Date::now().timeIntervalSince1970() * 1000));
    const QTime time = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).time();
    return QTime(time.hour(), time.minute());
}

// Tries three sources in turn: the time in `constant_at`, the hour and minute fields, then now.
// Needs an item to be set.
QTime QXTodoRepeatController::pickerTimeFromItem() const {
    // Without a reminder the picker starts at now: switched on, it offers the present time,
    // never a midnight read from unset fields.
    if (!chunkModel_->reminderOn()) return now();
    // A `constant_at` holding just a day does not match this format, so the fields are tried next.
    const QDateTime stored = QDateTime::fromString(QString::fromStdString(chunkModel_->constant_at),
                                                   QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (stored.isValid()) return stored.time();
    // The limits lie one step outside the valid hours and minutes, so a bad value stays bad and
    // `isValid()` catches it. Hour 30 becomes 24, which is refused. A huge value such as
    // 4294967305 also becomes 24, where a plain cast to int would have cut it to a believable 9.
    const QTime fields(
        static_cast<int>(std::clamp<std::int64_t>(chunkModel_->notify_hour, -1, 24)),
        static_cast<int>(std::clamp<std::int64_t>(chunkModel_->notify_minute, -1, 60)));
    return fields.isValid() ? fields : now();
}

// Needs a non-null `chunkModel_`. `setupTodoRepeatUI` comes last because it reads the pattern row
// and the switch set here.
void QXTodoRepeatController::setupSubViews() {
    QXTodoChunksModel& item = *chunkModel_;
    // The controls start from the item, never from the previous opening: a pattern, channel or
    // lead time the lists lack shows their first row (custom dates: the one that saves).
    pattern_->setCurrentIndex(kDatePattern);
    way_->setCurrentIndex(0);
    ahead_->setCurrentIndex(0);
    for (std::size_t i = 0; i < patterns().size(); ++i)
        if (item.constant_pattern == patterns()[i].value) pattern_->setCurrentIndex(int(i));
    const bool reminder = item.reminderOn();
    switch_->setChecked(reminder);
    switch_->setVisible(pattern_->currentIndex() != kOncePattern);
    remindView_->setVisible(reminder);
    timePicker_->setTime(pickerTimeFromItem());
    // A channel flag that is not "on" (empty in rows made before it was set) reads as "off",
    // as the server sends it.
    auto flag = [](const std::string& value) { return value == "on" ? "on" : "off"; };
    // Both flags must match. "on" with an empty popup flag reads as on/off and selects "短信";
    // off/off matches no row and leaves the pop-up on row 0.
    for (std::size_t i = 1; i < std::size(kChannels); ++i)
        if (flag(item.notify_sms) == std::string_view(kChannels[i].sms) &&
            flag(item.notify_popup) == std::string_view(kChannels[i].popup))
            way_->setCurrentIndex(int(i));

    // The default is written into the item as well, since the box showing its first row does not
    // store anything by itself.
    if (item.notify_predefined_aheads.empty()) {
        item.notify_predefined_aheads = aheads().front().id;
    } else {
        // The field can hold several ids separated by spaces, but the box shows just the first:
        // "10m 1h" selects "提前10分钟提醒". The text itself stays whole until the user picks a lead
        // time.
        std::istringstream pieces(item.notify_predefined_aheads);
        std::string first;
        pieces >> first;
        for (std::size_t i = 0; i < aheads().size(); ++i)
            if (first == aheads()[i].id) ahead_->setCurrentIndex(int(i));
    }
    setupTodoRepeatUI();
}

void QXTodoRepeatController::setupTodoRepeatUI() {
    const int index = pattern_->currentIndex();
    if (index < 0 || index >= int(patterns().size())) return;
    // The row shown is written back, so an item whose pattern is not in the list becomes "date"
    // here.
    chunkModel_->constant_pattern = patterns()[index].value;
    if (index == kDatePattern) return showDatePattern();
    showCalendar(false);
    // The time, lead and channel row shows while the reminder is on, and always for "单次".
    remindView_->setVisible(switch_->isChecked() || index == kOncePattern);
}

// The calendar is made the first time it is needed and afterwards only hidden, so its selected
// days outlast a switch to another pattern and back. `contentView_` is hidden with it to give up
// its space in the layout.
void QXTodoRepeatController::showCalendar(bool shown) {
    if (shown && !calendar_) {
        calendar_ = new QXMultiCalendarView(contentView_);
        contentView_->layout()->addWidget(calendar_);
    }
    if (calendar_) calendar_->setVisible(shown);
    contentView_->setVisible(shown);
    relayout();
}

void QXTodoRepeatController::showDatePattern() {
    // Set before `showCalendar`, whose relayout then measures the widget with the right rows
    // showing.
    remindView_->setVisible(switch_->isChecked());
    // This also creates the calendar, which the code below uses without a null check.
    showCalendar(true);
    // Back on custom dates within one opening: the days picked meanwhile stay.
    if (datesLoaded_) return;
    datesLoaded_ = true;
    QXTodoChunksModel& item = *chunkModel_;
    std::vector<QDate> days;
    if (item.constant_dates.empty()) {
        days.push_back(MonthCalendarCell::today());
    } else {
        // Days before the one in `constant_at` are dropped. With dates "2024-05-01 2024-05-08
        // 2024-05-15" and `constant_at` "2024-05-08 09:00:00", the 8th and 15th are selected.
        days = datesFrom(item.constant_dates, dayOf(item.constant_at));
    }
    calendar_->setSelectedDateArray(days);
    calendar_->setDate(days.empty() ? MonthCalendarCell::today() : days.front());
    std::string texts;
    for (const QDate& day : days)
        texts += (texts.empty() ? "" : " ") +
                 day.toString(QString::fromLatin1(kDayFormat)).toStdString();
    // The item now lists the days the calendar was given, without those dropped above.
    // `completeEvent` replaces the text with the final selection.
    item.constant_dates = texts;
}

void QXTodoRepeatController::constantPatternEvent() {
    if (!chunkModel_) return;
    setupTodoRepeatUI();
    switch_->setVisible(pattern_->currentIndex() != kOncePattern);
    // `showCalendar` has already laid out once, but the reminder row and the switch may have
    // changed since, so the size is worked out again.
    relayout();
}

void QXTodoRepeatController::remindSwitchEvent() {
    const bool on = switch_->isChecked();
    // "单次" keeps the row visible whatever the switch says, as `setupTodoRepeatUI` does.
    remindView_->setVisible(on || pattern_->currentIndex() == kOncePattern);
    if (!chunkModel_) return;
    // Switched on for an item that had no reminder: the time offered is now, once per opening.
    // Switched off and on again, the picker keeps what it shows (the item's own time, or a time
    // the user picked meanwhile).
    if (on && offerNow_) {
        timePicker_->setTime(now());
        offerNow_ = false;
    }
    // The switch sets both channels together; `remindWayEvent` can narrow them to one afterwards.
    chunkModel_->notify_sms = on ? "on" : "off";
    chunkModel_->notify_popup = on ? "on" : "off";
    relayout();
}

void QXTodoRepeatController::remindAheadEvent() {
    const int index = ahead_->currentIndex();
    if (!chunkModel_ || index < 0 || index >= int(aheads().size())) return;
    // Replaces the whole field, so an item that held several lead times is left with the one
    // picked.
    chunkModel_->notify_predefined_aheads = aheads()[index].id;
}

void QXTodoRepeatController::remindWayEvent() {
    const int index = way_->currentIndex();
    if (!chunkModel_ || index < 1 || index >= int(std::size(kChannels))) return;
    chunkModel_->notify_sms = kChannels[index].sms;
    chunkModel_->notify_popup = kChannels[index].popup;
}

// Returns true only when the item was completed. Both refusals, a pattern other than "date" and no
// selected day, show a message and return before anything is written to the item here. On success
// the block, if set, gets the same object that `setChunkModel` was given.
bool QXTodoRepeatController::completeEvent() {
    if (!chunkModel_) return false;
    QXTodoChunksModel& item = *chunkModel_;
    if (item.constant_pattern != "date") {
        QXToastView::showTipMessageInWindow(QStringLiteral("功能开发中，请选择自选模式"));
        return false;
    }
    const bool reminder = switch_->isChecked();
    const std::vector<QDate> days =
        calendar_ ? calendar_->selectedDateArray() : std::vector<QDate>{};
    if (days.empty()) {
        QXToastView::showTipMessageInWindow(QStringLiteral("请选择重复日期"));
        return false;
    }
    if (reminder) {
        item.notify_hour = timePicker_->time().hour();
        item.notify_minute = timePicker_->time().minute();
        // A channel must be on while the reminder is: the switch alone turns both on.
        if (!item.reminderOn()) item.notify_sms = item.notify_popup = "on";
    } else {
        item.notify_sms = "off";
        item.notify_popup = "off";
    }
    item.constant_dates = datesText(days);
    // The selection is not assumed to be in order, so the earliest day is searched for. The empty
    // check above is what allows the result to be dereferenced.
    const QDate first = *std::min_element(days.begin(), days.end());
    // With the 8th and 1st of May 2024 selected and a reminder at 9:05, `constant_dates` is
    // "2024-05-01 2024-05-08" and `constant_at` is "2024-05-01 09:05:00". Without a reminder
    // `constant_at` is just "2024-05-01".
    item.constant_at = firstOccurrence(first, reminder, item.notify_hour, item.notify_minute);
    if (completeBlock_) completeBlock_(chunkModel_);
    return true;
}

// Gives the days in ascending order, without duplicates, separated by single spaces. Invalid days
// go first, as they would turn into empty text; with none left the result is "".
std::string QXTodoRepeatController::datesText(std::vector<QDate> days) {
    days.erase(std::remove_if(days.begin(), days.end(), [](QDate day) { return !day.isValid(); }),
               days.end());
    // `std::unique` removes only equal neighbours, so the sort has to come before it.
    std::sort(days.begin(), days.end());
    days.erase(std::unique(days.begin(), days.end()), days.end());
    std::string text;
    for (const QDate& day : days) {
        if (!text.empty()) text += ' ';
        text += day.toString(QString::fromLatin1(kDayFormat)).toStdString();
    }
    return text;
}

// The reading side of `datesText`, but it keeps the order of the text and does not sort. An
// invalid `reference` filters nothing; a valid one drops earlier days and keeps the reference day
// itself.
std::vector<QDate> QXTodoRepeatController::datesFrom(const std::string& constantDates,
                                                     QDate reference) {
    std::vector<QDate> days;
    std::istringstream pieces(constantDates);
    std::string piece;
    while (pieces >> piece) {
        // `dayOf` looks at ten characters only, so without this test a piece like "2024-05-011"
        // would pass as the 1st.
        if (piece.size() != 10) continue;
        const QDate day = dayOf(piece);
        if (!day.isValid() || (reference.isValid() && day < reference)) continue;
        if (std::find(days.begin(), days.end(), day) == days.end()) days.push_back(day);
    }
    return days;
}

// With a reminder the text has the form `pickerTimeFromItem` parses, so the time is found again at
// the next opening. `day` must be valid, or the date part is empty.
std::string QXTodoRepeatController::firstOccurrence(QDate day, bool reminder, std::int64_t hour,
                                                    std::int64_t minute) {
    std::string text = day.toString(QString::fromLatin1(kDayFormat)).toStdString();
    if (reminder) text += " " + twoDigits(hour) + ":" + twoDigits(minute) + ":00";
    return text;
}

void QXTodoRepeatController::relayout() {
    // Resized first, so the callback finds the new size in place.
    adjustSize();
    if (sizeChanged_) sizeChanged_();
}

void QXTodoRepeatController::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
}
