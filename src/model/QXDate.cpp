/*
 * Computes calendar fields, shifted dates, formatted texts and relative-time texts from a point in
 * time. Most of it rests on calendar components, while the time-ago text and daysAgo also measure
 * elapsed seconds, so a "day" may mean a calendar day or 86400 seconds depending on the method.
 * Stored stamps are first reduced to seconds and then formatted by the same path as other dates.
 * No state is kept between calls, but the relative texts read the clock, so their results change
 * with time.
 */
#include "model/QXDate.h"

#include "model/QXLunarSolarConverter.h"
#include "platform/foundation/Calendar.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/NumberText.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

using qx::Date;

namespace {

constexpr const char* kPastColor = "#FF4D4D";
constexpr const char* kTodayAndFutureColor = "#999999";

qx::DateFormatter formatter(const std::string& pattern) {
    // The system locale's neutral form; the local zone as TZ gives it now.
    return qx::DateFormatter(pattern, "en_US_POSIX");
}

} // namespace

std::int64_t QXDate::day(Date date) {
    return qx::Calendar::components(date).day;
}
std::int64_t QXDate::month(Date date) {
    return qx::Calendar::components(date).month;
}
std::int64_t QXDate::year(Date date) {
    return qx::Calendar::components(date).year;
}
std::int64_t QXDate::hour(Date date) {
    return qx::Calendar::components(date).hour;
}
std::int64_t QXDate::minute(Date date) {
    return qx::Calendar::components(date).minute;
}
std::int64_t QXDate::second(Date date) {
    return qx::Calendar::components(date).second;
}

bool QXDate::isLeapYear(Date date) {
    std::int64_t y = year(date);
    // 2000 and 2024 are leap years, 1900 is not.
    return y % 400 == 0 || (y % 4 == 0 && y % 100 != 0);
}

std::int64_t QXDate::daysInYear(Date date) {
    return isLeapYear(date) ? 366 : 365;
}

std::int64_t QXDate::daysInMonth(Date date, std::int64_t month) {
    switch (month) {
    case 1:
    case 3:
    case 5:
    case 7:
    case 8:
    case 10:
    case 12:
        return 31;
    case 4:
    case 6:
    case 9:
    case 11:
        return 30;
    case 2:
        // The date supplies just the year here; its own month plays no part.
        return isLeapYear(date) ? 29 : 28;
    default:
        return 30;
    }
}

std::int64_t QXDate::daysInMonth(Date date) {
    return daysInMonth(date, month(date));
}

std::string QXDate::formatYMD(Date date) {
    auto c = qx::Calendar::components(date);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%lld-%02lld-%02lld", static_cast<long long>(c.year),
                  static_cast<long long>(c.month), static_cast<long long>(c.day));
    return buf;
}

Date QXDate::begindayOfMonth(Date date) {
    // On the 17th this adds 1 - 17 = -16 days, and on the first it adds 0.
    return qx::Calendar::adding(date, qx::Calendar::Unit::Day, 1 - day(date));
}

Date QXDate::lastdayOfMonth(Date date) {
    // Going to the first before adding a month avoids asking for a day the next month lacks: 31
    // January becomes 1 January, then 1 February, then 31 January again.
    Date next = qx::Calendar::adding(begindayOfMonth(date), qx::Calendar::Unit::Month, 1);
    return qx::Calendar::adding(next, qx::Calendar::Unit::Day, -1);
}

Date QXDate::dateAfterDateDay(Date date, std::int64_t days) {
    return qx::Calendar::adding(date, qx::Calendar::Unit::Day, days);
}

Date QXDate::dateAfterDateMonth(Date date, std::int64_t months) {
    return qx::Calendar::adding(date, qx::Calendar::Unit::Month, months);
}

Date QXDate::dateByAddingDays(Date date, std::int64_t days) {
    return dateAfterDateDay(date, days);
}

std::optional<Date> QXDate::offsetYears(std::int32_t n, std::optional<Date> date) {
    // No date in gives no date out, so the offset calls can be chained without checks in between.
    if (!date) return std::nullopt;
    return qx::Calendar::adding(*date, qx::Calendar::Unit::Year, n);
}
std::optional<Date> QXDate::offsetMonths(std::int32_t n, std::optional<Date> date) {
    if (!date) return std::nullopt;
    return qx::Calendar::adding(*date, qx::Calendar::Unit::Month, n);
}
std::optional<Date> QXDate::offsetDays(std::int32_t n, std::optional<Date> date) {
    if (!date) return std::nullopt;
    return qx::Calendar::adding(*date, qx::Calendar::Unit::Day, n);
}
std::optional<Date> QXDate::offsetHours(std::int32_t n, std::optional<Date> date) {
    if (!date) return std::nullopt;
    return qx::Calendar::adding(*date, qx::Calendar::Unit::Hour, n);
}

std::int64_t QXDate::weekOfYear(Date date) {
    std::int64_t dayOfYear = qx::Calendar::components(date).dayOfYear;
    // Weeks are blocks of seven days counted from 1 January, whatever its weekday: days 1 to 7
    // give week 1 and day 8 gives week 2.
    return (dayOfYear + 6) / 7;
}

std::int64_t QXDate::weeksOfMonth(Date date) {
    // Counts the seven-day blocks the month touches. April of a common year covers days 91 to 120,
    // weeks 13 to 18, which gives 6.
    return weekOfYear(lastdayOfMonth(date)) - weekOfYear(begindayOfMonth(date)) + 1;
}

std::int64_t QXDate::daysAgo(Date date) {
    // Counts full 86400-second spans, not midnights passed: 36 hours ago gives 1. Rounding down
    // makes a date one hour ahead give -1, where a plain cast would give 0.
    return static_cast<std::int64_t>(std::floor(Date::now().timeIntervalSinceDate(date) / 86400.0));
}

std::int64_t QXDate::weekday(Date date) {
    std::int64_t w = qx::Calendar::components(date).weekday; // 1 = Sunday
    // Moves Sunday from the front to the end: 1 becomes 7, and Monday goes from 2 to 1.
    return w == 1 ? 7 : w - 1;
}

std::string QXDate::dayFromWeekday(Date date) {
    static const char* kNames[] = {"星期一", "星期二", "星期三", "星期四",
                                   "星期五", "星期六", "星期天"};
    std::int64_t w = weekday(date);
    return w >= 1 && w <= 7 ? kNames[w - 1] : "";
}

std::string QXDate::monthWithMonthNumber(std::int64_t month) {
    static const char* kNames[] = {"January",   "February", "March",    "April",
                                   "May",       "June",     "July",     "August",
                                   "September", "October",  "November", "December"};
    return month >= 1 && month <= 12 ? kNames[month - 1] : "";
}

bool QXDate::isSameDay(Date date, Date other) {
    auto a = qx::Calendar::components(date), b = qx::Calendar::components(other);
    return a.year == b.year && a.month == b.month && a.day == b.day;
}

bool QXDate::isToday(Date date) {
    return isSameDay(date, Date::now());
}

std::string QXDate::stringWithDate(std::optional<Date> date, const std::string& pattern) {
    if (!date) return {};
    return formatter(pattern).stringFromDate(*date);
}

std::optional<Date> QXDate::dateWithString(const std::string& text, const std::string& pattern) {
    return formatter(pattern).dateFromString(text);
}

std::string QXDate::stringNowWithFullFormatter() {
    return stringNowWithFormatter(ymdHmsFormat());
}

std::string QXDate::stringNowWithFormatter(const std::string& pattern) {
    return stringWithDate(Date::now(), pattern);
}

std::int64_t QXDate::secondsFromStoredStamp(std::int64_t v) {
    // The larger unit must be tested first: 1700000000000000 becomes 1700000000, which the next
    // test leaves alone. In the other order it would be divided by 1000 and then no longer be
    // recognised as microseconds. Values up to 10^12, negative ones included, pass unchanged.
    if (v > 1000000000000000LL) v /= 1000000;
    if (v > 1000000000000LL) v /= 1000;
    return v;
}

std::string QXDate::stringWithTimeInterval(std::int64_t stamp, const std::string& pattern) {
    return stringWithDate(Date(static_cast<double>(secondsFromStoredStamp(stamp))), pattern);
}

std::string QXDate::nowTimeInterVal() {
    return qx::numtext::formatFixed(Date::now().timeIntervalSince1970(), 0);
}

std::int64_t QXDate::nowSecondsTimeInterVal() {
    return static_cast<std::int64_t>(Date::now().timeIntervalSince1970());
}

std::int64_t QXDate::nowMicrosecondsTimeInterval() {
    // The multiplication comes before the cast, which would otherwise drop the fraction of a
    // second.
    return static_cast<std::int64_t>(Date::now().timeIntervalSince1970() * 1000000.0);
}

std::string QXDate::nowMicrosecondsTimeIntervalString() {
    return std::to_string(nowMicrosecondsTimeInterval());
}

double QXDate::timeIntervalFromString(const std::string& text, const std::string& pattern) {
    auto date = qx::DateFormatter(pattern, "en_US_POSIX").dateFromString(text);
    // A result of 0 is ambiguous: it also stands for a text that names the start of 1970.
    return date ? date->timeIntervalSince1970() : 0;
}

qx::Dictionary QXDate::calculationTimeDaysFromDisplayDate(Date date, int type) {
    const Date now = Date::now();
    // Positive for days ahead and negative for days past; the sign picks the colour at the end
    // too.
    const std::int64_t n = qx::Calendar::daysBetween(now, date);
    std::string text;
    if (n == 1)
        text = "明天";
    else if (n == 2)
        text = "后天";
    else if (n == -1)
        text = "昨天";
    else if (n == -2)
        text = "前天";
    else if (n == 0)
        text = "今天";
    else {
        const bool thisYear = year(date) == year(now);
        // Types other than 2 skip this block and get the plain date. The choice to show the year
        // goes by the Gregorian year, for lunar texts as well.
        if (type == 2) {
            auto c = qx::Calendar::components(date);
            auto lunar = QXLunarSolarConverter::solarToLunar(
                Solar{static_cast<std::int32_t>(c.year), static_cast<std::int32_t>(c.month),
                      static_cast<std::int32_t>(c.day)});
            if (lunar)
                text = thisYear ? QXLunarSolarConverter::formatlunarMonth(lunar->lunarMonth,
                                                                          lunar->lunarDay)
                                : QXLunarSolarConverter::formatlunarWithYear(
                                      lunar->lunarYear, lunar->lunarMonth, lunar->lunarDay);
        }
        // Also catches a lunar date that could not be converted, so the text does not stay empty.
        if (text.empty()) text = stringWithDate(date, thisYear ? "MM-dd" : "yyyy-MM-dd");
    }
    // Today, with n at 0, takes the same colour as future days.
    return qx::Dictionary{{"time", text}, {"color", n < 0 ? kPastColor : kTodayAndFutureColor}};
}

std::string QXDate::calculationTimeDaysFromDisplayDateIsHour(Date date, bool isHour) {
    const bool thisYear = year(date) == year(Date::now());
    std::string pattern = thisYear ? "MM-dd" : "yyyy-MM-dd";
    if (isHour) pattern += " HH:mm";
    return stringWithDate(date, pattern);
}

std::string QXDate::timeInfoWithDateString(const std::string& text) {
    auto date = dateWithString(text, ymdHmsFormat());
    if (!date) return {};
    return timeInfoWithDate(*date);
}

std::string QXDate::timeInfoWithDate(Date date) {
    const Date now = Date::now();
    // Negative for a past date. The tests below run from newest to oldest, and each relies on the
    // earlier ones having returned.
    const double t = date.timeIntervalSince1970() - now.timeIntervalSince1970();
    if (t > -3600) {
        double minutes = -t / 60;
        // A future date has a positive t and so lands in this branch; it reads as one minute ago,
        // as does the present moment. A date 300 seconds back gives 5.
        if (minutes <= 0) minutes = 1;
        return qx::numtext::formatFixed(minutes, 0) + "分钟前";
    }
    if (t > -86400) {
        double hours = -t / 3600;
        if (hours <= 0) hours = 1;
        return qx::numtext::formatFixed(hours, 0) + "小时前";
    }
    // Goes by elapsed time, from 24 up to 48 hours, not by the calendar day.
    if (t > -172800) return "昨天";
    auto n = qx::Calendar::components(now), d = qx::Calendar::components(date);
    const std::int64_t dy = n.year - d.year, dm = n.month - d.month;
    // Day counts are used within the same or a neighbouring month, including December seen from
    // January.
    if ((dy == 0 && std::llabs(dm) < 2) || (std::llabs(dy) == 1 && n.month == 1 && d.month == 12)) {
        std::int64_t days = n.day - d.day;
        // Across a month boundary the length of the date's month is added: from 25 February to 3
        // March 2023 it is 3 + 28 - 25 = 6. Within one month the plain difference stands, so the
        // 12th seen from the 20th gives 8.
        if (!(dy == 0 && dm == 0 && days > 0)) days = n.day + daysInMonth(date, d.month) - d.day;
        return std::to_string(std::llabs(days)) + "天前";
    }
    if (std::llabs(dy) == 1) {
        if (n.month == 12 && d.month == 12) return "1年前";
        // Adding 12 carries the count over the year boundary: November seen from March of the next
        // year gives 3 - 11 + 12 = 4.
        return std::to_string(std::llabs(n.month - d.month + 12)) + "个月前";
    }
    if (dy == 0) return std::to_string(std::llabs(dm)) + "个月前";
    // Reached for year numbers at least two apart; months are ignored, so December 2021 seen from
    // January 2024 gives 3.
    return std::to_string(std::llabs(dy)) + "年前";
}

std::string QXDate::lunar(Date date) {
    // Uses the Chinese calendar's own components, not the solar-to-lunar converter that the
    // relative day text calls.
    auto c = qx::Calendar::chineseComponents(date);
    return QXLunarSolarConverter::yearName(static_cast<std::int32_t>(c.year)) + "年" +
           QXLunarSolarConverter::monthName(static_cast<std::int32_t>(c.month)) +
           QXLunarSolarConverter::dayName(static_cast<std::int32_t>(c.day));
}

std::int64_t QXDate::daysInLunarMonth(std::int64_t month, std::int64_t year) {
    static constexpr int kLeap[] = {30, 30, 29, 30, 29, 30, 29, 30, 29, 30, 30, 29};
    static constexpr int kCommon[] = {30, 29, 30, 29, 30, 29, 30, 30, 29, 30, 29, 30};
    // Must precede the lookup, since month - 1 is the table index.
    if (month < 1 || month > 12) return 0;
    // The Gregorian leap rule selects the table: month 2 has 30 days for 2024 and 29 for 2023.
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return (leap ? kLeap : kCommon)[month - 1];
}
