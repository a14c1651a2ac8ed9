/*
 * Converts between Date values and calendar fields by setting up a fresh ICU calendar, Gregorian
 * or Chinese, and reading or setting its fields. Dates cross into ICU as whole milliseconds since
 * 1970 and come back as seconds. startOfDay() is built from components() and dateFrom(), and both
 * daysBetween() and chineseDate() rely on it to reduce their results to local midnight.
 */
#include "platform/foundation/Calendar.h"

#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include <cmath>
#include <memory>

namespace qx {

namespace {

// ICU's extended Chinese year counts from 2637 BCE.
constexpr std::int64_t kChineseEpochOffset = 2637;

std::unique_ptr<icu::Calendar> gregorian() {
    UErrorCode status = U_ZERO_ERROR;
    // detectHostTimeZone reads TZ afresh at every call.
    auto cal = std::make_unique<icu::GregorianCalendar>(icu::TimeZone::detectHostTimeZone(),
                                                        icu::Locale("en_US_POSIX"), status);
    // Lenient mode is what makes out-of-range fields roll over, so month 13 becomes January of the
    // next year instead of an error.
    cal->setLenient(true);
    return cal;
}

std::unique_ptr<icu::Calendar> chinese() {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> cal(icu::Calendar::createInstance(
        icu::TimeZone::detectHostTimeZone(), icu::Locale("zh_CN@calendar=chinese"), status));
    cal->setLenient(true);
    return cal;
}

UDate toUDate(Date d) {
    // Rounds down rather than toward zero, so times before 1970 also move to the earlier
    // millisecond: -0.0005 s gives -1, not 0.
    return std::floor(d.timeIntervalSince1970() * 1000.0);
}
Date fromUDate(UDate ms) {
    return Date(ms / 1000.0);
}

std::int64_t field(icu::Calendar& cal, UCalendarDateFields f) {
    UErrorCode status = U_ZERO_ERROR;
    return cal.get(f, status);
}

} // namespace

Calendar::Components Calendar::components(Date date) {
    auto cal = gregorian();
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(toUDate(date), status);
    Components c;
    // The extended year runs on through zero and below (1 BCE is 0), so no era field is needed.
    c.year = field(*cal, UCAL_EXTENDED_YEAR);
    // ICU numbers months from 0, hence the +1 here and the -1 wherever a month is set.
    c.month = field(*cal, UCAL_MONTH) + 1;
    c.day = field(*cal, UCAL_DATE);
    c.hour = field(*cal, UCAL_HOUR_OF_DAY);
    c.minute = field(*cal, UCAL_MINUTE);
    c.second = field(*cal, UCAL_SECOND);
    c.weekday = field(*cal, UCAL_DAY_OF_WEEK);
    c.dayOfYear = field(*cal, UCAL_DAY_OF_YEAR);
    return c;
}

Date Calendar::dateFrom(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
                        std::int64_t minute, std::int64_t second) {
    auto cal = gregorian();
    // A new calendar starts at the current time; without clearing, its milliseconds would leak
    // into the result.
    cal->clear();
    cal->set(UCAL_EXTENDED_YEAR, static_cast<int32_t>(year));
    cal->set(UCAL_MONTH, static_cast<int32_t>(month - 1));
    cal->set(UCAL_DATE, static_cast<int32_t>(day));
    cal->set(UCAL_HOUR_OF_DAY, static_cast<int32_t>(hour));
    cal->set(UCAL_MINUTE, static_cast<int32_t>(minute));
    cal->set(UCAL_SECOND, static_cast<int32_t>(second));
    UErrorCode status = U_ZERO_ERROR;
    return fromUDate(cal->getTime(status));
}

Date Calendar::adding(Date date, Unit unit, std::int64_t amount) {
    auto cal = gregorian();
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(toUDate(date), status);
    UCalendarDateFields f = unit == Unit::Year    ? UCAL_YEAR
                            : unit == Unit::Month ? UCAL_MONTH
                            : unit == Unit::Day   ? UCAL_DATE
                                                  : UCAL_HOUR_OF_DAY;
    if (unit == Unit::Hour) {
        // Hours are elapsed time, not wall-clock fields.
        return date.addingTimeInterval(static_cast<double>(amount) * 3600.0);
    }
    // ICU pins the day to the target month's length: 31 January plus one month is the last day of
    // February. The time of day is kept on the wall clock, so a day added across a daylight saving
    // change may not be 24 hours.
    cal->add(f, static_cast<int32_t>(amount), status);
    return fromUDate(cal->getTime(status));
}

int Calendar::daysInMonth(std::int64_t year, std::int64_t month) {
    auto cal = gregorian();
    cal->clear();
    cal->set(UCAL_EXTENDED_YEAR, static_cast<int32_t>(year));
    cal->set(UCAL_MONTH, static_cast<int32_t>(month - 1));
    // Day 1 exists in every month, so the calendar stays in the month asked for; February 2024
    // then gives 29.
    cal->set(UCAL_DATE, 1);
    UErrorCode status = U_ZERO_ERROR;
    return cal->getActualMaximum(UCAL_DATE, status);
}

std::int64_t Calendar::daysBetween(Date from, Date to) {
    auto cal = gregorian();
    UErrorCode status = U_ZERO_ERROR;
    // Starting from midnights makes the count depend on dates alone: 23:00 to 01:00 the next day
    // is 1, though only two hours pass. The result is negative when `to` falls on an earlier day.
    cal->setTime(toUDate(startOfDay(from)), status);
    return cal->fieldDifference(toUDate(startOfDay(to)), UCAL_DATE, status);
}

Date Calendar::startOfDay(Date date) {
    Components c = components(date);
    return dateFrom(c.year, c.month, c.day);
}

Calendar::ChineseComponents Calendar::chineseComponents(Date date) {
    auto cal = chinese();
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(toUDate(date), status);
    ChineseComponents c;
    c.era = field(*cal, UCAL_ERA);
    c.year = field(*cal, UCAL_YEAR);
    c.month = field(*cal, UCAL_MONTH) + 1;
    c.day = field(*cal, UCAL_DATE);
    // A leap month carries the same number as the month before it, so only this flag tells the two
    // apart.
    c.isLeapMonth = field(*cal, UCAL_IS_LEAP_MONTH) != 0;
    // An extended year of 4661 gives lunar year 2024; chineseDate() adds the same offset back.
    c.lunarYear = field(*cal, UCAL_EXTENDED_YEAR) - kChineseEpochOffset;
    return c;
}

std::optional<Date> Calendar::chineseDate(std::int64_t lunarYear, std::int64_t month,
                                          std::int64_t day) {
    // Tested here because the lenient calendar would roll such values into a neighbouring month or
    // year and report success.
    if (month < 1 || month > 12 || day < 1 || day > 30) return std::nullopt;
    auto cal = chinese();
    cal->clear();
    cal->set(UCAL_EXTENDED_YEAR, static_cast<int32_t>(lunarYear + kChineseEpochOffset));
    cal->set(UCAL_MONTH, static_cast<int32_t>(month - 1));
    cal->set(UCAL_IS_LEAP_MONTH, 0);
    cal->set(UCAL_DATE, static_cast<int32_t>(day));
    UErrorCode status = U_ZERO_ERROR;
    UDate ms = cal->getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return startOfDay(fromUDate(ms));
}

} // namespace qx
