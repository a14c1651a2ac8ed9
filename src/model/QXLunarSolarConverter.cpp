/*
 * Converts dates between the solar and the Chinese lunar calendar and spells lunar dates in
 * Chinese. Both directions meet in a running day number: SolarToInt and SolarFromInt translate
 * solar dates, and two tables give each lunar year's first day and month lengths. solarToLunar
 * finds the lunar year and walks its months until the remaining days fit; lunarToSolar adds up the
 * months before the wanted one and converts back. Dates outside the tables give no value. The
 * shared data is constant, so calls do not affect one another.
 */
#include "model/QXLunarSolarConverter.h"

#include <array>

namespace {

// The tables hold the Chinese calendar's values: month starts on the day of the new moon and
// the leap month where no principal term falls, reckoned at Beijing's meridian before 1929 and
// at UTC+8 from then on, and the leap-month placements of the published calendar. Where a new
// moon falls within minutes of midnight the published calendar decides the day: the fourth
// month of 1906 starts on 1906-04-24 and the ninth month of 2057 on 2057-09-29.
//
// Month table: entry k describes lunar year 1887 + k. Bits 13-16 hold the leap month (0: none);
// bit 12 - i gives the length of the i-th month of the year in order (leap month in its place):
// set 30 days, clear 29.
constexpr std::array<std::uint32_t, 225> kLunarMonthDays = {
    1887,    0x1694,  0x16aa,  0x4ad5,  0xab6,   0xc4b7,  0x4ae,   0xa56,  0xb52a,  0x1d2a,  0xd54,
    0x75aa,  0x156a,  0x1096d, 0x95c,   0x14ae,  0xaa4d,  0x1a4c,  0x1b2a, 0x8d55,  0xad4,   0x135a,
    0x495d,  0x95c,   0xd49b,  0x149a,  0x1a4a,  0xbaa5,  0x16a8,  0x1ad4, 0x52da,  0x12b6,  0xe937,
    0x92e,   0x1496,  0xb64b,  0xd4a,   0xda8,   0x95b5,  0x56c,   0x12ae, 0x492f,  0x92e,   0xcc96,
    0x1a94,  0x1d4a,  0xada9,  0xb5a,   0x56c,   0x726e,  0x125c,  0xf92d, 0x192a,  0x1a94,  0xdb4a,
    0x16aa,  0xad4,   0x955b,  0x4ba,   0x125a,  0x592b,  0x152a,  0xf695, 0xd94,   0x16aa,  0xaab5,
    0x9b4,   0x14b6,  0x6a57,  0xa56,   0x1152a, 0x1d2a,  0xd54,   0xd5aa, 0x156a,  0x96c,   0x94ae,
    0x14ae,  0xa4c,   0x7d26,  0x1b2a,  0xeb55,  0xad4,   0x12da,  0xa95d, 0x95a,   0x149a,  0x9a4d,
    0x1a4a,  0x11aa5, 0x16a8,  0x16d4,  0xd2da,  0x12b6,  0x936,   0x9497, 0x1496,  0x1564b, 0xd4a,
    0xda8,   0xd5b4,  0x156c,  0x12ae,  0xa92f,  0x92e,   0xc96,   0x6d4a, 0x1d4a,  0x10d65, 0xb58,
    0x156c,  0xb26d,  0x125c,  0x192c,  0x9a95,  0x1a94,  0x1b4a,  0x4b55, 0xad4,   0xf55b,  0x4ba,
    0x125a,  0xb92b,  0x152a,  0x1694,  0x96aa,  0x15aa,  0x12ab5, 0x974,  0x14b6,  0xca57,  0xa56,
    0x1526,  0x8e95,  0xd54,   0x15aa,  0x49b5,  0x96c,   0xd4ae,  0x149c, 0x1a4c,  0xbd26,  0x1aa6,
    0xb54,   0x6d6a,  0x12da,  0x1695d, 0x95a,   0x149a,  0xda4b,  0x1a4a, 0x1aa4,  0xbb54,  0x16b4,
    0xada,   0x495b,  0x936,   0xf497,  0x1496,  0x154a,  0xb6a5,  0xda4,  0x15b4,  0x6ab6,  0x126e,
    0x1092f, 0x92e,   0xc96,   0xcd4a,  0x1d4a,  0xd64,   0x956c,  0x155c, 0x125c,  0x792e,  0x192c,
    0xfa95,  0x1a94,  0x1b4a,  0xab55,  0xad4,   0x14da,  0x8a5d,  0xa5a,  0x1152b, 0x152a,  0x1694,
    0xd6aa,  0x15aa,  0xab4,   0x94ba,  0x14b6,  0xa56,   0x7527,  0xd26,  0xee53,  0xd54,   0x15aa,
    0xa9b5,  0x96c,   0x14ae,  0x8a4e,  0x1a2c,  0x11d26, 0x1aa4,  0x1b54, 0xcd6a,  0xada,   0x95c,
    0x949d,  0x145a,  0x1a2a,  0x5b25,  0x1aa4,  0xfb52,  0x16b4,  0xaba,  0xa95b,  0x936,   0x1496,
    0x9a4b,  0x154a,  0x136a5, 0xda4,   0x15ac,
};

// New-year table: entry k is the solar date of the first day of lunar year 1887 + k, packed as
// year * 512 + month * 32 + day.
constexpr std::array<std::uint32_t, 225> kSolarNewYear = {
    1887,     0xec04c,  0xec23f,  0xec435,  0xec649,  0xec83e,  0xeca51,  0xecc46,  0xece3a,
    0xed04d,  0xed242,  0xed436,  0xed64a,  0xed83f,  0xeda53,  0xedc48,  0xede3d,  0xee050,
    0xee244,  0xee439,  0xee64d,  0xee842,  0xeea36,  0xeec4a,  0xeee3e,  0xef052,  0xef246,
    0xef43a,  0xef64e,  0xef843,  0xefa37,  0xefc4b,  0xefe41,  0xf0054,  0xf0248,  0xf043c,
    0xf0650,  0xf0845,  0xf0a38,  0xf0c4d,  0xf0e42,  0xf1037,  0xf124a,  0xf143e,  0xf1651,
    0xf1846,  0xf1a3a,  0xf1c4e,  0xf1e44,  0xf2038,  0xf224b,  0xf243f,  0xf2653,  0xf2848,
    0xf2a3b,  0xf2c4f,  0xf2e45,  0xf3039,  0xf324d,  0xf3442,  0xf3636,  0xf384a,  0xf3a3d,
    0xf3c51,  0xf3e46,  0xf403b,  0xf424e,  0xf4443,  0xf4638,  0xf484c,  0xf4a3f,  0xf4c52,
    0xf4e48,  0xf503c,  0xf524f,  0xf5445,  0xf5639,  0xf584d,  0xf5a42,  0xf5c35,  0xf5e49,
    0xf603e,  0xf6251,  0xf6446,  0xf663b,  0xf684f,  0xf6a43,  0xf6c37,  0xf6e4b,  0xf703f,
    0xf7252,  0xf7447,  0xf763c,  0xf7850,  0xf7a45,  0xf7c39,  0xf7e4d,  0xf8042,  0xf8254,
    0xf8449,  0xf863d,  0xf8851,  0xf8a46,  0xf8c3b,  0xf8e4f,  0xf9044,  0xf9237,  0xf944a,
    0xf963f,  0xf9853,  0xf9a47,  0xf9c3c,  0xf9e50,  0xfa045,  0xfa238,  0xfa44c,  0xfa641,
    0xfa836,  0xfaa49,  0xfac3d,  0xfae52,  0xfb047,  0xfb23a,  0xfb44e,  0xfb643,  0xfb837,
    0xfba4a,  0xfbc3f,  0xfbe53,  0xfc048,  0xfc23c,  0xfc450,  0xfc645,  0xfc839,  0xfca4c,
    0xfcc41,  0xfce36,  0xfd04a,  0xfd23d,  0xfd451,  0xfd646,  0xfd83a,  0xfda4d,  0xfdc43,
    0xfde37,  0xfe04b,  0xfe23f,  0xfe453,  0xfe648,  0xfe83c,  0xfea4f,  0xfec44,  0xfee38,
    0xff04c,  0xff241,  0xff436,  0xff64a,  0xff83e,  0xffa51,  0xffc46,  0xffe3a,  0x10004e,
    0x100242, 0x100437, 0x10064b, 0x100841, 0x100a53, 0x100c48, 0x100e3c, 0x10104f, 0x101244,
    0x101438, 0x10164c, 0x101842, 0x101a35, 0x101c49, 0x101e3d, 0x102051, 0x102245, 0x10243a,
    0x10264e, 0x102843, 0x102a37, 0x102c4b, 0x102e3f, 0x103053, 0x103247, 0x10343b, 0x10364f,
    0x103845, 0x103a38, 0x103c4c, 0x103e42, 0x104036, 0x104249, 0x10443d, 0x104651, 0x104846,
    0x104a3a, 0x104c4e, 0x104e43, 0x105038, 0x10524a, 0x10543e, 0x105652, 0x105847, 0x105a3b,
    0x105c4f, 0x105e45, 0x106039, 0x10624c, 0x106441, 0x106635, 0x106849, 0x106a3d, 0x106c51,
    0x106e47, 0x10703c, 0x10724f, 0x107444, 0x107638, 0x10784c, 0x107a3f, 0x107c53, 0x107e48,
};

// Months and days count from one, so lookups subtract one; months 11 and 12 carry their
// traditional names instead of numbers.
constexpr const char* kMonthNames[] = {"正月", "二月", "三月", "四月", "五月", "六月",
                                       "七月", "八月", "九月", "十月", "冬月", "腊月"};
constexpr const char* kDayNames[] = {"初一", "初二", "初三", "初四", "初五", "初六", "初七", "初八",
                                     "初九", "初十", "十一", "十二", "十三", "十四", "十五", "十六",
                                     "十七", "十八", "十九", "二十", "廿一", "廿二", "廿三", "廿四",
                                     "廿五", "廿六", "廿七", "廿八", "廿九", "三十"};
// Stems repeat every 10 years and branches every 12, so a pair recurs after 60, their least common
// multiple.
constexpr const char* kStems[] = {"甲", "乙", "丙", "丁", "戊", "己", "庚", "辛", "壬", "癸"};
constexpr const char* kBranches[] = {"子", "丑", "寅", "卯", "辰", "巳",
                                     "午", "未", "申", "酉", "戌", "亥"};

// Entry 0 of both tables holds this base year itself, not calendar data, so index 1 (lunar year
// 1888) is the first usable one.
constexpr int kBaseYear = 1887;

// Guards the table indexing in the lunar-year lookups. With 225 entries the last index is 224,
// lunar year 2111; a later upper bound needs longer tables first.
bool inTables(std::int32_t lunarYear) {
    return lunarYear >= QXLunarSolarConverter::kFirstLunarYear &&
           lunarYear <= QXLunarSolarConverter::kLastLunarYear;
}

// The index is zero-based and counts a leap month as a month of its own, so it runs to 12 in a
// leap year. For 2020 (0x8e95) bit 12 is clear and bit 11 set: the first month has 29 days, the
// second 30.
int monthLength(std::uint32_t entry, int index) {
    return (entry >> (12 - index)) & 1 ? 30 : 29;
}

int monthsInYear(std::uint32_t entry) {
    return (entry >> 13) & 0xf ? 13 : 12;
}

// Unpacks the table's date: 0xfc839 gives year 2020, month 1, day 25. k must be at least 1, since
// entry 0 is no date.
std::int64_t newYearDayNumber(std::size_t k) {
    std::uint32_t packed = kSolarNewYear[k];
    return QXLunarSolarConverter::SolarToInt(static_cast<std::int32_t>(packed >> 9),
                                             static_cast<std::int32_t>((packed >> 5) & 0xf),
                                             static_cast<std::int32_t>(packed & 0x1f));
}

// The month range is tested before the month indexes kDays. February 29 passes in 2000 but not in
// 1900, as a century year is leap only when divisible by 400.
bool isValidSolar(const Solar& s) {
    if (s.solarMonth < 1 || s.solarMonth > 12 || s.solarDay < 1) return false;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int y = s.solarYear;
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    int max = kDays[s.solarMonth - 1] + (s.solarMonth == 2 && leap ? 1 : 0);
    return s.solarDay <= max;
}

} // namespace

// Counts days from March 1 of year 0, which is day 0. Starting the year in March puts the leap day
// at its end, so month offsets need no leap test. For 1970-01-01 mm is 10 and yy 1969; the years
// give 719162 days, the months 306, together 719468.
std::int64_t QXLunarSolarConverter::SolarToInt(std::int32_t y, std::int32_t m, std::int32_t d) {
    std::int64_t mm = (m + 9) % 12;
    // mm is 10 or 11 only for January and February, which belong to the March-based year before.
    std::int64_t yy = y - mm / 10;
    return 365 * yy + yy / 4 - yy / 100 + yy / 400 + (mm * 306 + 5) / 10 + (d - 1);
}

// Inverse of SolarToInt. Day 719468 gives y 1969 and remainder 306, hence mi 10, counted from
// March: January 1, 1970.
Solar QXLunarSolarConverter::SolarFromInt(std::int64_t g) {
    std::int64_t y = (10000 * g + 14780) / 3652425;
    std::int64_t r = g - (365 * y + y / 4 - y / 100 + y / 400);
    // The year estimate can be one too high just before a March 1; a negative remainder shows
    // that, and the previous year is used.
    if (r < 0) {
        --y;
        r = g - (365 * y + y / 4 - y / 100 + y / 400);
    }
    // mi counts months from March as 0, so mi 10 and 11 become January and February of the
    // following calendar year.
    std::int64_t mi = (100 * r + 52) / 3060;
    Solar s;
    s.solarMonth = static_cast<std::int32_t>((mi + 2) % 12 + 1);
    s.solarYear = static_cast<std::int32_t>(y + (mi + 2) / 12);
    s.solarDay = static_cast<std::int32_t>(r - (mi * 306 + 5) / 10 + 1);
    return s;
}

std::optional<Lunar> QXLunarSolarConverter::solarToLunar(const Solar& solar) {
    if (!isValidSolar(solar)) return std::nullopt;
    // Same layout as the new-year table. Year, month and day sit from high bits to low, so
    // comparing the integers compares the dates.
    const std::uint32_t packed = static_cast<std::uint32_t>(solar.solarYear) * 512 +
                                 static_cast<std::uint32_t>(solar.solarMonth) * 32 +
                                 static_cast<std::uint32_t>(solar.solarDay);
    // Before the first table year's new year or after the last table year: no entry.
    if (solar.solarYear < kFirstLunarYear || solar.solarYear > kLastLunarYear ||
        packed < kSolarNewYear[1])
        return std::nullopt;
    std::size_t k = static_cast<std::size_t>(solar.solarYear - kBaseYear);
    // A date before that year's lunar new year still belongs to the previous lunar year:
    // 2020-01-10 precedes 2020-01-25 and falls in 2019.
    if (kSolarNewYear[k] > packed) --k;

    // One-based day within the lunar year: new year's day itself is 1, and 2020-05-23 is 120.
    std::int64_t offset =
        SolarToInt(solar.solarYear, solar.solarMonth, solar.solarDay) - newYearDayNumber(k) + 1;
    const std::uint32_t entry = kLunarMonthDays[k];
    int counter = 1;
    // Takes off whole months until the rest fits in one, leaving offset as the day of the month
    // and counter as the one-based position. For 2020-05-23 the first four months use 119 of the
    // 120 days, so offset is 1 and counter 5.
    for (int i = 0; i < monthsInYear(entry); ++i) {
        int len = monthLength(entry, i);
        if (offset <= len) break;
        offset -= len;
        ++counter;
    }
    Lunar lunar;
    lunar.lunarYear = kBaseYear + static_cast<std::int32_t>(k);
    lunar.lunarDay = static_cast<std::int32_t>(offset);
    const int leap = static_cast<int>((entry >> 13) & 0xf);
    // Positions after the leap month's number are shifted by one. In 2020, with leap month 4,
    // position 4 is month 4, position 5 is leap month 4 and position 6 is month 5.
    if (leap > 0 && counter > leap) {
        lunar.lunarMonth = counter - 1;
        lunar.isleap = counter == leap + 1;
    } else {
        lunar.lunarMonth = counter;
    }
    return lunar;
}

std::optional<Solar> QXLunarSolarConverter::lunarToSolar(const Lunar& lunar) {
    if (!inTables(lunar.lunarYear) || lunar.lunarMonth < 1 || lunar.lunarMonth > 12 ||
        lunar.lunarDay < 1 || lunar.lunarDay > 30)
        return std::nullopt;
    const std::size_t k = static_cast<std::size_t>(lunar.lunarYear - kBaseYear);
    const std::uint32_t entry = kLunarMonthDays[k];
    const int leap = static_cast<int>((entry >> 13) & 0xf);
    // A leap flag on a month that has no leap month after it names no day.
    if (lunar.isleap && leap != lunar.lunarMonth) return std::nullopt;
    // Number of months that precede the wanted one, with the leap month counted. In 2020 month 4
    // has 3 before it, leap month 4 has 4 and month 5 has 5.
    int before;
    if (lunar.isleap)
        before = leap;
    else if (leap == 0 || lunar.lunarMonth <= leap)
        before = lunar.lunarMonth - 1;
    else
        before = lunar.lunarMonth;
    std::int64_t sum = 0;
    for (int i = 0; i < before; ++i)
        sum += monthLength(entry, i);
    sum += lunar.lunarDay;
    // Both the new year's day and lunarDay count as day one, hence the minus 1. Leap month 4, day
    // 1 of 2020 gives sum 120, which lands 119 days after January 25, on May 23.
    return SolarFromInt(newYearDayNumber(k) + sum - 1);
}

std::string QXLunarSolarConverter::monthName(std::int32_t month) {
    return month >= 1 && month <= 12 ? kMonthNames[month - 1] : "";
}

std::string QXLunarSolarConverter::dayName(std::int32_t day) {
    return day >= 1 && day <= 30 ? kDayNames[day - 1] : "";
}

// Takes the position in the 60-year cycle, not a calendar year; 2020 itself would give the empty
// text. Position 37 picks stem index 6 and branch index 0, 庚子.
std::string QXLunarSolarConverter::yearName(std::int32_t cycleYear) {
    if (cycleYear < 1 || cycleYear > 60) return {};
    return std::string(kStems[(cycleYear - 1) % 10]) + kBranches[(cycleYear - 1) % 12];
}

// An out-of-range month or day empties the whole text, so no half-formed date appears. Month 8,
// day 15 gives 八月十五.
std::string QXLunarSolarConverter::formatlunarMonth(std::int32_t month, std::int32_t day) {
    std::string m = monthName(month), d = dayName(day);
    if (m.empty() || d.empty()) return {};
    return m + d;
}

// The year is written in digits without a range check, as in 2020年八月十五. No leap flag is taken, so
// a leap month reads like the ordinary month of its number.
std::string QXLunarSolarConverter::formatlunarWithYear(std::int32_t year, std::int32_t month,
                                                       std::int32_t day) {
    std::string md = formatlunarMonth(month, day);
    if (md.empty()) return {};
    return std::to_string(year) + "年" + md;
}

// 0 stands both for a year without a leap month and for a year outside the tables.
int QXLunarSolarConverter::leapMonth(std::int32_t lunarYear) {
    if (!inTables(lunarYear)) return 0;
    return static_cast<int>(
        (kLunarMonthDays[static_cast<std::size_t>(lunarYear - kBaseYear)] >> 13) & 0xf);
}

std::optional<int> QXLunarSolarConverter::daysInMonth(std::int32_t lunarYear, std::int32_t month,
                                                      bool isleap) {
    if (!inTables(lunarYear) || month < 1 || month > 12) return std::nullopt;
    const std::uint32_t entry = kLunarMonthDays[static_cast<std::size_t>(lunarYear - kBaseYear)];
    const int leap = static_cast<int>((entry >> 13) & 0xf);
    if (isleap && leap != month) return std::nullopt;
    // Zero-based position in the month bits: ordinary months after the leap month move up by one,
    // and the leap month sits right behind its namesake. In 2020 month 4 is index 3 (30 days),
    // leap month 4 is index 4 (29 days) and month 5 is index 5.
    int index = (isleap || leap == 0 || month <= leap) ? month - 1 : month;
    if (isleap) index = leap;
    return monthLength(entry, index);
}
