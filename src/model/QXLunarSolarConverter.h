#pragma once
#include <cstdint>
#include <optional>
#include <string>

// A Gregorian (solar) date.
struct Solar {
    std::int32_t solarYear = 0;
    std::int32_t solarMonth = 0; // 1-12
    std::int32_t solarDay = 0;   // 1-31
    bool operator==(const Solar&) const = default;
};

// A Chinese lunar date; isleap marks the leap month that follows month lunarMonth.
struct Lunar {
    std::int32_t lunarYear = 0;
    std::int32_t lunarMonth = 0; // 1-12
    std::int32_t lunarDay = 0;   // 1-30
    bool isleap = false;
    bool operator==(const Lunar&) const = default;
};

// Converts between solar and lunar dates with fixed tables of the lunar years 1888 to 2111,
// and names lunar months and days. Pure computation.
class QXLunarSolarConverter {
public:
    static constexpr int kFirstLunarYear = 1888;
    static constexpr int kLastLunarYear = 2111;

    // None outside 1888-02-12 ... 2111-12-31 or for an impossible date.
    static std::optional<Lunar> solarToLunar(const Solar& solar);
    // None for a year outside 1888-2111, a month outside 1-12, a day outside 1-30, or a leap
    // flag on a month that is not the year's leap month. A day past the month's length runs
    // on into the next month.
    static std::optional<Solar> lunarToSolar(const Lunar& lunar);
    static Solar SolarFromInt(std::int64_t g);
    // The day number of a solar date (the inverse of SolarFromInt).
    static std::int64_t SolarToInt(std::int32_t y, std::int32_t m, std::int32_t d);

    // "正月初一"; the empty text for a month outside 1-12 or a day outside 1-30.
    static std::string formatlunarMonth(std::int32_t month, std::int32_t day);
    // "2025年正月初一"; the empty text outside the same ranges.
    static std::string formatlunarWithYear(std::int32_t year, std::int32_t month, std::int32_t day);

    // Names; the empty text outside 1-12, 1-30 and 1-60.
    static std::string monthName(std::int32_t month);
    static std::string dayName(std::int32_t day);
    static std::string yearName(std::int32_t cycleYear);

    // Table facts of one lunar year (0 / none outside the tables).
    static int leapMonth(std::int32_t lunarYear);
    // Days of month `month` (isleap: the leap month after it); none when there is no such month.
    static std::optional<int> daysInMonth(std::int32_t lunarYear, std::int32_t month, bool isleap);
};
