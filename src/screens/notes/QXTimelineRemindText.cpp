/*
 * Turns a timeline item's stored reminder numbers into checked Qt dates and times, and into the
 * texts and colour its row shows. The date and time checks come first: the title is built from
 * them directly, while the past test and the colour go through the instant they combine into.
 * Nothing here keeps state, and the current time is passed in by the caller.
 */
#include "screens/notes/QXTimelineRemindText.h"

#include "model/QXDate.h"

#include <limits>

namespace {

// The fields are 64-bit but Qt takes int: unchecked, a month of 4294967297 would typically narrow
// to 1 and pass as January.
bool fitsInt(std::int64_t value) {
    return value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max();
}

} // namespace

std::optional<QDate> QXTimelineRemind::date() const {
    if (!fitsInt(year) || !fitsInt(month) || !fitsInt(day)) return std::nullopt;
    const QDate d(static_cast<int>(year), static_cast<int>(month), static_cast<int>(day));
    // QDate accepts negative years as valid dates, so years below 1 need their own test.
    if (!d.isValid() || year < 1) return std::nullopt;
    return d;
}

std::optional<QTime> QXTimelineRemind::time() const {
    if (!fitsInt(hour) || !fitsInt(minute)) return std::nullopt;
    const QTime t(static_cast<int>(hour), static_cast<int>(minute));
    if (!t.isValid()) return std::nullopt;
    return t;
}

std::optional<QDateTime> QXTimelineRemind::moment() const {
    const auto d = date();
    const auto t = time();
    if (!d || !t) return std::nullopt;
    const QDateTime local(*d, *t, Qt::LocalTime);
    if (local.isValid()) return local;
    // A wall time the clock skips: counted on from the day's noon before, which no clock
    // change touches, so 02:30 of a one-hour spring-forward becomes 03:30.
    const QDateTime noonBefore(d->addDays(-1), QTime(12, 0), Qt::LocalTime);
    if (!noonBefore.isValid()) return std::nullopt;
    // For 02:30 this adds 43200 + 9000 seconds, 14.5 elapsed hours after noon, which the clock
    // shows as 03:30 once an hour is skipped.
    return noonBefore.addSecs(12 * 3600 + t->msecsSinceStartOfDay() / 1000);
}

QXTimelineRemind QXTimelineRemind::picked(std::optional<QDate> pickedDay, QTime time,
                                          std::string sms, std::string popup) const {
    QXTimelineRemind next = *this;
    if (pickedDay && pickedDay->isValid()) {
        next.year = pickedDay->year();
        next.month = pickedDay->month();
        next.day = pickedDay->day();
    }
    if (time.isValid()) {
        next.hour = time.hour();
        next.minute = time.minute();
    }
    next.remind_sms = std::move(sms);
    next.remind_popup = std::move(popup);
    return next;
}

QString QXTimelineRemindText::kindWord(const std::string& remind_sms,
                                       const std::string& remind_popup) {
    // Only the exact text "on" counts as switched on. Both switches are tested first, since either
    // single test would also match then.
    if (remind_sms == "on" && remind_popup == "on") return QStringLiteral("通知+短信");
    if (remind_popup == "on") return QStringLiteral("通知");
    if (remind_sms == "on") return QStringLiteral("短信");
    return {};
}

// Shows the stored wall time, not moment(): a skipped 02:30 still reads 02:30 here, though
// isPast() counts it as 03:30.
QString QXTimelineRemindText::title(const QXTimelineRemind& remind) {
    const auto d = remind.date();
    const auto t = remind.time();
    if (!d || !t) return {};
    // The weekday of the calendar day itself (read at noon, clear of any clock change).
    const QDateTime noon(*d, QTime(12, 0), Qt::LocalTime);
    const std::string weekday =
        QXDate::dayFromWeekday(qx::Date(static_cast<double>(noon.toSecsSinceEpoch())));
    return QStringLiteral("%1 %2 %3 %4")
        .arg(d->toString(QStringLiteral("yyyy-MM-dd")), QString::fromStdString(weekday),
             t->toString(QStringLiteral("HH:mm")),
             kindWord(remind.remind_sms, remind.remind_popup));
}

QString QXTimelineRemindText::contentLine(const std::string& content_text) {
    QString line = QString::fromStdString(content_text);
    // Nothing replaces the line feed, so "a\nb" becomes "ab".
    line.remove(QLatin1Char('\n'));
    return line;
}

bool QXTimelineRemindText::isPast(const QXTimelineRemind& remind, std::int64_t nowSeconds) {
    const auto moment = remind.moment();
    // The comparison is strict: a reminder for 08:05 is not yet past at 08:05:00, but is at
    // 08:05:01.
    return moment && nowSeconds > moment->toSecsSinceEpoch();
}

QString QXTimelineRemindText::contentColor(const QXTimelineRemind& remind,
                                           std::int64_t nowSeconds) {
    return isPast(remind, nowSeconds) ? QStringLiteral("#666666") : QStringLiteral("#333333");
}
