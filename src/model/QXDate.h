#pragma once
#include "platform/foundation/Date.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <optional>
#include <string>

// Date helpers shared by the records, the requests and the screens: calendar components,
// day arithmetic, formatting with patterns, now in seconds and microseconds, stored time-stamp
// unit detection, and the relative day and time-ago texts. Components use the user's current
// (Gregorian) calendar in the local time zone; formatting uses a fresh formatter per call.
class QXDate {
public:
    static std::string ymdFormat() { return "yyyy-MM-dd"; }
    static std::string hmsFormat() { return "HH:mm:ss"; }
    static std::string ymdHmsFormat() { return ymdFormat() + " " + hmsFormat(); }

    static std::int64_t day(qx::Date date);
    static std::int64_t month(qx::Date date);
    static std::int64_t year(qx::Date date);
    static std::int64_t hour(qx::Date date);
    static std::int64_t minute(qx::Date date);
    static std::int64_t second(qx::Date date);

    static bool isLeapYear(qx::Date date);
    static std::int64_t daysInYear(qx::Date date);
    // Days of `month` in the date's year; 30 for month 0 and months above 12.
    static std::int64_t daysInMonth(qx::Date date, std::int64_t month);
    static std::int64_t daysInMonth(qx::Date date);
    static std::string formatYMD(qx::Date date);
    static qx::Date begindayOfMonth(qx::Date date);
    static qx::Date lastdayOfMonth(qx::Date date);
    static qx::Date dateAfterDateDay(qx::Date date, std::int64_t days);
    static qx::Date dateAfterDateMonth(qx::Date date, std::int64_t months);
    static qx::Date dateByAddingDays(qx::Date date, std::int64_t days);
    static std::optional<qx::Date> offsetYears(std::int32_t n, std::optional<qx::Date> date);
    static std::optional<qx::Date> offsetMonths(std::int32_t n, std::optional<qx::Date> date);
    static std::optional<qx::Date> offsetDays(std::int32_t n, std::optional<qx::Date> date);
    static std::optional<qx::Date> offsetHours(std::int32_t n, std::optional<qx::Date> date);
    static std::int64_t weekOfYear(qx::Date date);
    static std::int64_t weeksOfMonth(qx::Date date);
    static std::int64_t daysAgo(qx::Date date);
    // 1 = Monday ... 7 = Sunday.
    static std::int64_t weekday(qx::Date date);
    // "星期一" ... "星期天".
    static std::string dayFromWeekday(qx::Date date);
    // "January" ... "December"; the empty text outside 1-12.
    static std::string monthWithMonthNumber(std::int64_t month);
    static bool isSameDay(qx::Date date, qx::Date other);
    static bool isToday(qx::Date date);

    // The date written with the pattern; the empty text for no date.
    static std::string stringWithDate(std::optional<qx::Date> date, const std::string& format);
    static std::string stringWithFormat(qx::Date date, const std::string& format) {
        return stringWithDate(date, format);
    }
    // The text read with the pattern (the whole text must match); none otherwise.
    static std::optional<qx::Date> dateWithString(const std::string& text,
                                                  const std::string& format);
    static std::string stringNowWithFullFormatter();
    static std::string stringNowWithFormatter(const std::string& format);
    // A stored stamp in seconds, milliseconds (> 10^12) or microseconds (> 10^15), formatted.
    static std::string stringWithTimeInterval(std::int64_t stamp, const std::string& format);
    // The stamp's seconds since 1970 after the unit detection above.
    static std::int64_t secondsFromStoredStamp(std::int64_t stamp);

    static std::string nowTimeInterVal();
    static std::int64_t nowSecondsTimeInterVal();
    static std::int64_t nowMicrosecondsTimeInterval();
    static std::string nowMicrosecondsTimeIntervalString();
    // Seconds since 1970 of the text read with the pattern; 0 when it does not parse.
    static double timeIntervalFromString(const std::string& text, const std::string& format);

    // The relative day text {"time": text, "color": "#RRGGBB"}; type 0 plain dates, 1 solar
    // yearly, 2 lunar yearly dates.
    static qx::Dictionary calculationTimeDaysFromDisplayDate(qx::Date date, int type);
    // "MM-dd" in the current year, else "yyyy-MM-dd"; with isHour " HH:mm" appended.
    static std::string calculationTimeDaysFromDisplayDateIsHour(qx::Date date, bool isHour);

    // "5分钟前", "3小时前", "昨天", "12天前", "2个月前", "1年前"; the empty text when the text
    // does not parse.
    static std::string timeInfoWithDateString(const std::string& text);
    static std::string timeInfoWithDate(qx::Date date);
    static std::string timeInfo(qx::Date date) { return timeInfoWithDate(date); }

    // "甲子年正月初一": the date in the Chinese calendar (cycle year name, month and day names).
    static std::string lunar(qx::Date date);
    // Days of a lunar month from the fixed 29/30 table; 0 outside months 1-12.
    static std::int64_t daysInLunarMonth(std::int64_t month, std::int64_t year);
};
