#pragma once
#include "platform/foundation/Date.h"

#include <cstdint>
#include <optional>

namespace qx {

// The calendars of the platform, over ICU: the user's current (Gregorian) calendar and the
// Chinese calendar, both in the process's local time zone as TZ gives it at the call. Every
// call makes its own calendar, so changes of TZ take effect at once.
class Calendar {
public:
    struct Components {
        std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
        std::int64_t weekday = 0; // 1 = Sunday ... 7 = Saturday, as the platform numbers them
        std::int64_t dayOfYear = 0;
    };
    static Components components(Date date);
    // The date of the given fields in the local zone; out-of-range fields roll over (day 31 of
    // April is 1 May), as the platform's calendar computes them.
    static Date dateFrom(std::int64_t year, std::int64_t month, std::int64_t day,
                         std::int64_t hour = 0, std::int64_t minute = 0, std::int64_t second = 0);
    enum class Unit { Year, Month, Day, Hour };
    static Date adding(Date date, Unit unit, std::int64_t amount);
    // Days in month (1-12) of year.
    static int daysInMonth(std::int64_t year, std::int64_t month);
    // Whole calendar days from `from` to `to` (both reduced to their local day).
    static std::int64_t daysBetween(Date from, Date to);
    // Midnight at the start of the date's local day.
    static Date startOfDay(Date date);

    // The Chinese calendar: cycle year 1-60 within its era, month 1-12, leap flag, day.
    struct ChineseComponents {
        std::int64_t era = 0, year = 0, month = 0, day = 0;
        bool isLeapMonth = false;
        // The running lunar year (the Gregorian year in which that lunar year begins).
        std::int64_t lunarYear = 0;
    };
    static ChineseComponents chineseComponents(Date date);
    // Midnight of a (non-leap) Chinese-calendar date given by its running lunar year.
    static std::optional<Date> chineseDate(std::int64_t lunarYear, std::int64_t month,
                                           std::int64_t day);
};

} // namespace qx
