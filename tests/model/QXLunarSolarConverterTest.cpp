#include "model/QXLunarSolarConverter.h"

#include <gtest/gtest.h>

#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include <map>
#include <memory>
#include <string>

namespace {

Lunar L(int y, int m, int d, bool leap = false) {
    return Lunar{y, m, d, leap};
}
Solar S(int y, int m, int d) {
    return Solar{y, m, d};
}

} // namespace

TEST(QXLunarSolarConverter, KnownDates) {
    struct Case {
        Solar solar;
        Lunar lunar;
    };
    const Case cases[] = {
        {S(2025, 1, 29), L(2025, 1, 1)},
        {S(2024, 2, 9), L(2023, 12, 30)},
        {S(2025, 7, 25), L(2025, 6, 1, true)},
        {S(2025, 8, 22), L(2025, 6, 29, true)},
        {S(2025, 8, 23), L(2025, 7, 1)},
        {S(2025, 6, 25), L(2025, 6, 1)},
        {S(2000, 1, 1), L(1999, 11, 25)},
        {S(1888, 2, 12), L(1888, 1, 1)},
        {S(1890, 1, 21), L(1890, 1, 1)},
        {S(1987, 1, 29), L(1987, 1, 1)},
        {S(2000, 2, 5), L(2000, 1, 1)},
        {S(2111, 2, 8), L(2111, 1, 1)},
        // New moons within minutes of midnight: the published tables' days.
        {S(1906, 4, 24), L(1906, 4, 1)},
        {S(1906, 4, 23), L(1906, 3, 30)},
        {S(1906, 5, 23), L(1906, 4, 1, true)},
        {S(2057, 9, 29), L(2057, 9, 1)},
        {S(2057, 9, 28), L(2057, 8, 30)},
        {S(2057, 10, 28), L(2057, 10, 1)},
    };
    for (const auto& c : cases) {
        auto lunar = QXLunarSolarConverter::solarToLunar(c.solar);
        ASSERT_TRUE(lunar) << c.solar.solarYear;
        EXPECT_EQ(*lunar, c.lunar)
            << c.solar.solarYear << "-" << c.solar.solarMonth << "-" << c.solar.solarDay;
        EXPECT_EQ(QXLunarSolarConverter::lunarToSolar(c.lunar), c.solar);
    }
}

TEST(QXLunarSolarConverter, TableRowsOfKnownYears) {
    // Leap months of the years the tables are known by.
    EXPECT_EQ(QXLunarSolarConverter::leapMonth(1888), 0);
    EXPECT_EQ(QXLunarSolarConverter::leapMonth(1890), 2);
    EXPECT_EQ(QXLunarSolarConverter::leapMonth(1987), 6);
    EXPECT_EQ(QXLunarSolarConverter::leapMonth(2000), 0);
    EXPECT_EQ(QXLunarSolarConverter::leapMonth(2025), 6);
    EXPECT_EQ(QXLunarSolarConverter::leapMonth(2111), 0);
    EXPECT_EQ(QXLunarSolarConverter::daysInMonth(2025, 6, true), 29);
    EXPECT_FALSE(QXLunarSolarConverter::daysInMonth(2025, 5, true));
}

TEST(QXLunarSolarConverter, OutOfRangeGivesNone) {
    EXPECT_FALSE(QXLunarSolarConverter::solarToLunar(S(1888, 2, 11)));
    EXPECT_FALSE(QXLunarSolarConverter::solarToLunar(S(1700, 1, 1)));
    EXPECT_FALSE(QXLunarSolarConverter::solarToLunar(S(2112, 1, 1)));
    EXPECT_FALSE(QXLunarSolarConverter::solarToLunar(S(2025, 13, 1)));
    EXPECT_FALSE(QXLunarSolarConverter::solarToLunar(S(2025, 0, 1)));
    EXPECT_FALSE(QXLunarSolarConverter::solarToLunar(S(2025, 2, 29)));
    EXPECT_TRUE(QXLunarSolarConverter::solarToLunar(S(2111, 12, 31)));
    EXPECT_FALSE(QXLunarSolarConverter::lunarToSolar(L(1887, 1, 1)));
    EXPECT_FALSE(QXLunarSolarConverter::lunarToSolar(L(2112, 1, 1)));
    EXPECT_FALSE(QXLunarSolarConverter::lunarToSolar(L(2025, 0, 1)));
    EXPECT_FALSE(QXLunarSolarConverter::lunarToSolar(L(2025, 13, 1)));
    EXPECT_FALSE(QXLunarSolarConverter::lunarToSolar(L(2025, 1, 31)));
    // A leap flag on a month that has no leap month after it.
    EXPECT_FALSE(QXLunarSolarConverter::lunarToSolar(L(2024, 6, 1, true)));
}

TEST(QXLunarSolarConverter, Names) {
    EXPECT_EQ(QXLunarSolarConverter::formatlunarMonth(1, 1), "正月初一");
    EXPECT_EQ(QXLunarSolarConverter::formatlunarMonth(11, 25), "冬月廿五");
    EXPECT_EQ(QXLunarSolarConverter::formatlunarWithYear(2025, 1, 1), "2025年正月初一");
    EXPECT_EQ(QXLunarSolarConverter::formatlunarWithYear(2025, 12, 30), "2025年腊月三十");
    EXPECT_EQ(QXLunarSolarConverter::formatlunarMonth(0, 1), "");
    EXPECT_EQ(QXLunarSolarConverter::formatlunarMonth(13, 1), "");
    EXPECT_EQ(QXLunarSolarConverter::formatlunarMonth(1, 31), "");
    EXPECT_EQ(QXLunarSolarConverter::yearName(1), "甲子");
    EXPECT_EQ(QXLunarSolarConverter::yearName(60), "癸亥");
    EXPECT_EQ(QXLunarSolarConverter::yearName(61), "");
}

TEST(QXLunarSolarConverter, DayNumbersRoundTrip) {
    for (std::int64_t g = QXLunarSolarConverter::SolarToInt(1800, 1, 1);
         g < QXLunarSolarConverter::SolarToInt(2200, 1, 1); g += 17) {
        Solar s = QXLunarSolarConverter::SolarFromInt(g);
        EXPECT_EQ(QXLunarSolarConverter::SolarToInt(s.solarYear, s.solarMonth, s.solarDay), g);
    }
}

// Every day of the tables' range against ICU's Chinese calendar. The tables follow the
// published calendar (new moons and principal terms from an accurate ephemeris, reckoned at
// Beijing's meridian before 1929 and at UTC+8 after); ICU's calendar computes the same rules
// with a low-precision moon and sun at UTC+8 for every year. They part where that matters:
//  - leap months placed differently (the month lengths agree, the labels of the months
//    between differ): 1890 (ICU ends 1889 with a leap twelfth month; the published calendar
//    starts 1890 with that month, new year 1890-01-21, and has the leap month after month 2),
//    1917 (after month 2; ICU: 3), 1922 (after 5; ICU: 6), 1987 (after 6; ICU: 7);
//  - a new moon within minutes of midnight that ICU puts on the other day, so one month starts
//    a day earlier or later and its 29 or 30 days carry other labels; among them the lunar new
//    years 1954-02-03, 2027-02-06 and 2030-02-03. (The fourth month of 1906 and the ninth of
//    2057, where ICU agrees with the published tables, start on 1906-04-24 and 2057-09-29.)
// Listed by the first differing day and the number of differing days.
TEST(QXLunarSolarConverter, AgreesWithIcuChineseCalendarExceptListedDays) {
    struct Span {
        std::string first;
        int days = 0;
        bool operator==(const Span&) const = default;
    };
    const std::map<int, Span> expected = {
        {1890, {"1890-1-21", 88}}, {1896, {"1896-2-13", 30}}, {1897, {"1897-7-29", 30}},
        {1917, {"1917-3-23", 59}}, {1922, {"1922-6-25", 59}}, {1954, {"1954-2-3", 30}},
        {1955, {"1955-2-22", 30}}, {1987, {"1987-7-26", 59}}, {1999, {"1999-1-17", 30}},
        {2012, {"2012-8-17", 30}}, {2018, {"2018-11-7", 30}}, {2027, {"2027-2-6", 30}},
        {2030, {"2030-2-2", 30}},  {2070, {"2070-3-12", 30}}, {2101, {"2101-6-26", 30}},
    };

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone("GMT+08:00"));
    icu::GregorianCalendar gregorian(*zone, icu::Locale("en_US"), status);
    std::unique_ptr<icu::Calendar> chinese(
        icu::Calendar::createInstance(*zone, icu::Locale("zh_CN@calendar=chinese"), status));
    ASSERT_TRUE(U_SUCCESS(status));
    gregorian.clear();
    gregorian.set(1888, 1, 12, 12, 0, 0);

    std::map<int, Span> differing; // by Gregorian year
    int days = 0;
    for (;; ++days) {
        int y = gregorian.get(UCAL_YEAR, status), m = gregorian.get(UCAL_MONTH, status) + 1,
            d = gregorian.get(UCAL_DATE, status);
        if (y > 2111) break;
        chinese->setTime(gregorian.getTime(status), status);
        Lunar icu{chinese->get(UCAL_EXTENDED_YEAR, status) - 2637,
                  chinese->get(UCAL_MONTH, status) + 1, chinese->get(UCAL_DATE, status),
                  chinese->get(UCAL_IS_LEAP_MONTH, status) != 0};
        auto ours = QXLunarSolarConverter::solarToLunar(S(y, m, d));
        ASSERT_TRUE(ours) << y << "-" << m << "-" << d;
        if (!(*ours == icu)) {
            Span& span = differing[y];
            if (span.days++ == 0)
                span.first = std::to_string(y) + "-" + std::to_string(m) + "-" + std::to_string(d);
        }
        // And back again.
        ASSERT_EQ(QXLunarSolarConverter::lunarToSolar(*ours), S(y, m, d));
        gregorian.add(UCAL_DATE, 1, status);
    }
    ASSERT_TRUE(U_SUCCESS(status));
    EXPECT_GT(days, 81000);
    EXPECT_EQ(differing.size(), expected.size());
    for (const auto& [year, span] : differing) {
        auto it = expected.find(year);
        ASSERT_NE(it, expected.end()) << "unexpected difference from " << span.first;
        EXPECT_EQ(span.first, it->second.first);
        EXPECT_EQ(span.days, it->second.days) << year;
    }
}
