/*
 * Checks calendar arithmetic, stored stamps, parsing, and the texts that describe a date relative
 * to now. Expected values are local times, so they hold just when the process runs in the UTC+8
 * zone, set before the first calendar is made. Tests of relative texts pin the clock first and
 * then take "now" from it, so the dates they build and the code they call agree on the day.
 */
#include "model/QXDate.h"
#include "PinnedWallClock.h"
#include "platform/foundation/Calendar.h"

#include <gtest/gtest.h>

using qx::Date;

namespace {
// Reads the fields as local time; the time of day defaults to midnight.
Date ymd(int y, int m, int d, int h = 0, int mi = 0, int s = 0) {
    return qx::Calendar::dateFrom(y, m, d, h, mi, s);
}
} // namespace

TEST(QXDate, ComponentsInLocalZone) {
    // 2025-03-09 08:05:07 in Shanghai is 00:05:07 UTC.
    Date d(1741478707);
    EXPECT_EQ(QXDate::year(d), 2025);
    EXPECT_EQ(QXDate::month(d), 3);
    EXPECT_EQ(QXDate::day(d), 9);
    EXPECT_EQ(QXDate::hour(d), 8);
    EXPECT_EQ(QXDate::minute(d), 5);
    EXPECT_EQ(QXDate::second(d), 7);
    EXPECT_EQ(QXDate::formatYMD(d), "2025-03-09");
    EXPECT_EQ(QXDate::stringWithDate(d, QXDate::ymdHmsFormat()), "2025-03-09 08:05:07");
}

// Weekdays run from Monday as 1 to Sunday as 7. A month number outside 1 to 12 gives an empty
// name.
TEST(QXDate, WeekdaysAndNames) {
    EXPECT_EQ(QXDate::weekday(ymd(2025, 3, 9)), 7); // Sunday
    EXPECT_EQ(QXDate::weekday(ymd(2025, 3, 10)), 1);
    EXPECT_EQ(QXDate::dayFromWeekday(ymd(2025, 3, 9)), "星期天");
    EXPECT_EQ(QXDate::dayFromWeekday(ymd(2025, 3, 11)), "星期二");
    EXPECT_EQ(QXDate::monthWithMonthNumber(1), "January");
    EXPECT_EQ(QXDate::monthWithMonthNumber(13), "");
    EXPECT_EQ(QXDate::monthWithMonthNumber(0), "");
}

TEST(QXDate, MonthLengthsAndArithmetic) {
    // The month comes from the second argument and the date supplies just the year. 2024 and 2000
    // are leap years; 2100 is not, being divisible by 100 but not by 400.
    EXPECT_EQ(QXDate::daysInMonth(ymd(2024, 1, 1), 2), 29);
    EXPECT_EQ(QXDate::daysInMonth(ymd(2100, 1, 1), 2), 28);
    EXPECT_EQ(QXDate::daysInMonth(ymd(2000, 1, 1), 2), 29);
    // A month outside 1 to 12 falls back to 30 days.
    EXPECT_EQ(QXDate::daysInMonth(ymd(2024, 1, 1), 0), 30);
    EXPECT_EQ(QXDate::daysInMonth(ymd(2024, 1, 1), 13), 30);
    EXPECT_EQ(QXDate::daysInYear(ymd(2024, 5, 1)), 366);
    for (int day : {1, 10, 29})
        EXPECT_EQ(QXDate::formatYMD(QXDate::lastdayOfMonth(ymd(2024, 2, day))), "2024-02-29");
    EXPECT_EQ(QXDate::formatYMD(QXDate::begindayOfMonth(ymd(2024, 2, 17, 9))), "2024-02-01");
    // Only the day moves to the first; the time of day is kept, so the result is not midnight.
    EXPECT_EQ(QXDate::hour(QXDate::begindayOfMonth(ymd(2024, 2, 17, 9))), 9);
    EXPECT_EQ(QXDate::formatYMD(QXDate::dateAfterDateDay(ymd(2024, 12, 31), 1)), "2025-01-01");
    EXPECT_EQ(QXDate::formatYMD(QXDate::dateAfterDateDay(ymd(2024, 3, 1), -1)), "2024-02-29");
    // January 31 plus a month has no matching day, so it is held to the last day of February. The
    // year step below does the same with February 29.
    EXPECT_EQ(QXDate::formatYMD(QXDate::dateAfterDateMonth(ymd(2024, 1, 31), 1)), "2024-02-29");
    EXPECT_EQ(QXDate::formatYMD(*QXDate::offsetYears(1, ymd(2024, 2, 29))), "2025-02-28");
    // No date in, no date out.
    EXPECT_FALSE(QXDate::offsetDays(1, std::nullopt));
    // Weeks here match counting in sevens from January 1: days 1 to 7 are week 1 and the 8th opens
    // week 2. ISO weeks would already put January 7, a Tuesday, in week 2.
    EXPECT_EQ(QXDate::weekOfYear(ymd(2025, 1, 7)), 1);
    EXPECT_EQ(QXDate::weekOfYear(ymd(2025, 1, 8)), 2);
    EXPECT_TRUE(QXDate::isSameDay(ymd(2025, 1, 8, 0, 0, 1), ymd(2025, 1, 8, 23, 59)));
    EXPECT_FALSE(QXDate::isSameDay(ymd(2025, 1, 8), ymd(2025, 1, 9)));
}

// The unit is told from the size alone: above 10^15 is microseconds, above 10^12 milliseconds,
// anything else seconds. Thus 1741478707000 is divided by 1000 and 1741478707000000 by 1000000.
TEST(QXDate, StoredStampUnits) {
    const std::int64_t seconds = 1741478707;
    const std::string expected = "2025-03-09 08:05:07";
    EXPECT_EQ(QXDate::stringWithTimeInterval(seconds, QXDate::ymdHmsFormat()), expected);
    EXPECT_EQ(QXDate::stringWithTimeInterval(seconds * 1000, QXDate::ymdHmsFormat()), expected);
    EXPECT_EQ(QXDate::stringWithTimeInterval(seconds * 1000000, QXDate::ymdHmsFormat()), expected);
    // Exactly 10^15 counts as milliseconds, exactly 10^12 as seconds.
    EXPECT_EQ(QXDate::secondsFromStoredStamp(1000000000000000LL), 1000000000000LL);
    EXPECT_EQ(QXDate::secondsFromStoredStamp(1000000000000LL), 1000000000000LL);
    // One above the limit, so it is divided by 1000 and the remainder dropped.
    EXPECT_EQ(QXDate::secondsFromStoredStamp(1000000000001LL), 1000000000LL);
}

TEST(QXDate, ParsingAndNow) {
    EXPECT_EQ(QXDate::dateWithString("2025-03-09", "yyyy-MM-dd"), ymd(2025, 3, 9));
    EXPECT_FALSE(QXDate::dateWithString("2025-3", "yyyy-MM-dd"));
    EXPECT_FALSE(QXDate::dateWithString("", "yyyy-MM-dd"));
    EXPECT_EQ(QXDate::stringWithDate(std::nullopt, "yyyy"), "");
    EXPECT_DOUBLE_EQ(QXDate::timeIntervalFromString("2025-03-09 08:05:07", QXDate::ymdHmsFormat()),
                     1741478707.0);
    // A text that does not parse gives 0, which a caller cannot tell from the epoch itself.
    EXPECT_EQ(QXDate::timeIntervalFromString("nonsense", QXDate::ymdHmsFormat()), 0);

    // These read the running clock one after another, so the checks allow two seconds between
    // them.
    const std::int64_t before = QXDate::nowSecondsTimeInterVal();
    const std::string text = QXDate::nowTimeInterVal();
    const std::int64_t micro = QXDate::nowMicrosecondsTimeInterval();
    EXPECT_EQ(text.find('.'), std::string::npos);
    EXPECT_NEAR(std::stoll(text), before, 2);
    EXPECT_NEAR(static_cast<double>(micro) / 1e6, static_cast<double>(before), 2.0);
}

// The last moment of a year: tomorrow is in the next year, so the texts must all come from one
// reading of "now" (the pinned clock), not from a clock that passes midnight during the test.
TEST(QXDate, RelativeDayTexts) {
    // A tenth of a second before midnight.
    PinnedWallClock clock(ymd(2030, 12, 31, 23, 59, 59).addingTimeInterval(0.9));
    const Date now = Date::now();
    auto text = [&](int days, int type) {
        return QXDate::calculationTimeDaysFromDisplayDate(QXDate::dateAfterDateDay(now, days),
                                                          type);
    };
    // Two days either way get a name, whatever the type. Further off, type 0 gives the date and
    // type 2 the lunar date, with the year added when it is not the current one: three days on is
    // 2031-01-03. Its lunar text still says 2030, as the lunar new year has not come yet. Past
    // days are red, today and later ones grey.
    const struct {
        int days, type;
        const char* time;
        const char* color;
    } cases[] = {
        {0, 0, "今天", "#999999"},           {-1, 0, "昨天", "#FF4D4D"},
        {-2, 0, "前天", "#FF4D4D"},          {1, 0, "明天", "#999999"},
        {2, 0, "后天", "#999999"},           {3, 0, "2031-01-03", "#999999"},
        {-3, 0, "12-28", "#FF4D4D"},         {-3, 2, "腊月初四", "#FF4D4D"},
        {3, 2, "2030年腊月初十", "#999999"}, {1, 2, "明天", "#999999"},
    };
    for (const auto& c : cases) {
        auto got = text(c.days, c.type);
        EXPECT_EQ(got.get("time").stringOr(), c.time) << c.days << " type " << c.type;
        EXPECT_EQ(got.get("color").stringOr(), c.color) << c.days << " type " << c.type;
    }
    // The flag adds the hour and minute; the year is left out because it is the pinned one.
    EXPECT_EQ(QXDate::calculationTimeDaysFromDisplayDateIsHour(ymd(2030, 5, 1, 8, 5), true),
              "05-01 08:05");
    EXPECT_EQ(QXDate::calculationTimeDaysFromDisplayDateIsHour(ymd(2031, 1, 1), false),
              "2031-01-01");
}

TEST(QXDate, TextsRelativeToNowReadTheClockOnce) {
    PinnedWallClock clock(ymd(2030, 6, 15, 12, 0, 0));
    const Date now = Date::now();
    // Taking now above was itself a read, so the count starts again before each call under test.
    clock.resetReads();
    QXDate::calculationTimeDaysFromDisplayDate(QXDate::dateAfterDateDay(now, 5), 2);
    EXPECT_EQ(clock.reads(), 1);
    clock.resetReads();
    QXDate::calculationTimeDaysFromDisplayDateIsHour(now, true);
    EXPECT_EQ(clock.reads(), 1);
    clock.resetReads();
    QXDate::timeInfoWithDate(QXDate::offsetYears(-1, now).value());
    EXPECT_EQ(clock.reads(), 1);
}

TEST(QXDate, TimeAgoTexts) {
    PinnedWallClock clock(ymd(2030, 1, 1, 0, 30, 0));
    const Date now = Date::now();
    EXPECT_EQ(QXDate::timeInfoWithDate(now.addingTimeInterval(-120)), "2分钟前");
    EXPECT_EQ(QXDate::timeInfoWithDate(now.addingTimeInterval(-5)), "0分钟前");
    EXPECT_EQ(QXDate::timeInfoWithDate(now.addingTimeInterval(10)), "1分钟前");
    // 21:30 on the day before, yet still told in hours: under a day, elapsed time decides and not
    // the date.
    EXPECT_EQ(QXDate::timeInfoWithDate(now.addingTimeInterval(-3 * 3600)), "3小时前");
    // 100000 seconds is about 27.8 hours, past the one-day mark.
    EXPECT_EQ(QXDate::timeInfoWithDate(now.addingTimeInterval(-100000)), "昨天");
    EXPECT_EQ(QXDate::timeInfoWithDate(QXDate::offsetYears(-3, now).value()), "3年前");
    // 6 days and 14.5 hours back reads as 7, so the days are not simply cut down.
    EXPECT_EQ(QXDate::timeInfoWithDateString("2029-12-25 10:00:00"), "7天前");
    EXPECT_EQ(QXDate::timeInfoWithDateString("bad"), "");
}

// Lunar months have 29 or 30 days, varying by year. A month outside 1 to 12 gives 0 here, unlike
// the 30 of the Gregorian daysInMonth.
TEST(QXDate, LunarHelpers) {
    EXPECT_EQ(QXDate::daysInLunarMonth(2, 2024), 30);
    EXPECT_EQ(QXDate::daysInLunarMonth(2, 2023), 29);
    EXPECT_EQ(QXDate::daysInLunarMonth(12, 2024), 29);
    EXPECT_EQ(QXDate::daysInLunarMonth(12, 2023), 30);
    EXPECT_EQ(QXDate::daysInLunarMonth(0, 2023), 0);
    EXPECT_EQ(QXDate::daysInLunarMonth(13, 2023), 0);
    // 2025-01-29 is the first day of the 乙巳 year.
    EXPECT_EQ(QXDate::lunar(ymd(2025, 1, 29, 12)), "乙巳年正月初一");
}
