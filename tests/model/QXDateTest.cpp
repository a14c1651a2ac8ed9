#include "model/QXDate.h"
#include "model/QXCalendar.h"

#include <gtest/gtest.h>

using qx::Date;

namespace {
Date ymd(int y, int m, int d, int h = 0, int mi = 0, int s = 0) {
    return QXCalendar::dateFrom(y, m, d, h, mi, s);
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
    EXPECT_EQ(QXDate::daysInMonth(ymd(2024, 1, 1), 2), 29);
    EXPECT_EQ(QXDate::daysInMonth(ymd(2100, 1, 1), 2), 28);
    EXPECT_EQ(QXDate::daysInMonth(ymd(2000, 1, 1), 2), 29);
    EXPECT_EQ(QXDate::daysInMonth(ymd(2024, 1, 1), 0), 30);
    EXPECT_EQ(QXDate::daysInMonth(ymd(2024, 1, 1), 13), 30);
    EXPECT_EQ(QXDate::daysInYear(ymd(2024, 5, 1)), 366);
    for (int day : {1, 10, 29})
        EXPECT_EQ(QXDate::formatYMD(QXDate::lastdayOfMonth(ymd(2024, 2, day))), "2024-02-29");
    EXPECT_EQ(QXDate::formatYMD(QXDate::begindayOfMonth(ymd(2024, 2, 17, 9))), "2024-02-01");
    EXPECT_EQ(QXDate::hour(QXDate::begindayOfMonth(ymd(2024, 2, 17, 9))), 9);
    EXPECT_EQ(QXDate::formatYMD(QXDate::dateAfterDateDay(ymd(2024, 12, 31), 1)), "2025-01-01");
    EXPECT_EQ(QXDate::formatYMD(QXDate::dateAfterDateDay(ymd(2024, 3, 1), -1)), "2024-02-29");
    EXPECT_EQ(QXDate::formatYMD(QXDate::dateAfterDateMonth(ymd(2024, 1, 31), 1)), "2024-02-29");
    EXPECT_EQ(QXDate::formatYMD(*QXDate::offsetYears(1, ymd(2024, 2, 29))), "2025-02-28");
    EXPECT_FALSE(QXDate::offsetDays(1, std::nullopt));
    EXPECT_EQ(QXDate::weekOfYear(ymd(2025, 1, 7)), 1);
    EXPECT_EQ(QXDate::weekOfYear(ymd(2025, 1, 8)), 2);
    EXPECT_TRUE(QXDate::isSameDay(ymd(2025, 1, 8, 0, 0, 1), ymd(2025, 1, 8, 23, 59)));
    EXPECT_FALSE(QXDate::isSameDay(ymd(2025, 1, 8), ymd(2025, 1, 9)));
}

TEST(QXDate, StoredStampUnits) {
    const std::int64_t seconds = 1741478707;
    const std::string expected = "2025-03-09 08:05:07";
    EXPECT_EQ(QXDate::stringWithTimeInterval(seconds, QXDate::ymdHmsFormat()), expected);
    EXPECT_EQ(QXDate::stringWithTimeInterval(seconds * 1000, QXDate::ymdHmsFormat()), expected);
    EXPECT_EQ(QXDate::stringWithTimeInterval(seconds * 1000000, QXDate::ymdHmsFormat()), expected);
    // Exactly 10^15 counts as milliseconds, exactly 10^12 as seconds.
    EXPECT_EQ(QXDate::secondsFromStoredStamp(1000000000000000LL), 1000000000000LL);
    EXPECT_EQ(QXDate::secondsFromStoredStamp(1000000000000LL), 1000000000000LL);
    EXPECT_EQ(QXDate::secondsFromStoredStamp(1000000000001LL), 1000000000LL);
}

TEST(QXDate, ParsingAndNow) {
    EXPECT_EQ(QXDate::dateWithString("2025-03-09", "yyyy-MM-dd"), ymd(2025, 3, 9));
    EXPECT_FALSE(QXDate::dateWithString("2025-3", "yyyy-MM-dd"));
    EXPECT_FALSE(QXDate::dateWithString("", "yyyy-MM-dd"));
    EXPECT_EQ(QXDate::stringWithDate(std::nullopt, "yyyy"), "");
    EXPECT_DOUBLE_EQ(QXDate::timeIntervalFromString("2025-03-09 08:05:07", QXDate::ymdHmsFormat()),
                     1741478707.0);
    EXPECT_EQ(QXDate::timeIntervalFromString("nonsense", QXDate::ymdHmsFormat()), 0);

    const std::int64_t before = QXDate::nowSecondsTimeInterVal();
    const std::string text = QXDate::nowTimeInterVal();
    const std::int64_t micro = QXDate::nowMicrosecondsTimeInterval();
    EXPECT_EQ(text.find('.'), std::string::npos);
    EXPECT_NEAR(std::stoll(text), before, 2);
    EXPECT_NEAR(static_cast<double>(micro) / 1e6, static_cast<double>(before), 2.0);
}

TEST(QXDate, RelativeDayTexts) {
    const Date now = Date::now();
    auto text = [&](int days, int type) {
        return QXDate::calculationTimeDaysFromDisplayDate(QXDate::dateAfterDateDay(now, days),
                                                          type);
    };
    EXPECT_EQ(text(0, 0).get("time").stringOr(), "今天");
    EXPECT_EQ(text(0, 0).get("color").stringOr(), "#999999");
    EXPECT_EQ(text(-1, 0).get("time").stringOr(), "昨天");
    EXPECT_EQ(text(-1, 0).get("color").stringOr(), "#FF4D4D");
    EXPECT_EQ(text(-2, 0).get("time").stringOr(), "前天");
    EXPECT_EQ(text(1, 0).get("time").stringOr(), "明天");
    EXPECT_EQ(text(2, 0).get("time").stringOr(), "后天");

    const Date ahead = QXDate::dateAfterDateDay(now, 3);
    const bool sameYear = QXDate::year(ahead) == QXDate::year(now);
    EXPECT_EQ(text(3, 0).get("time").stringOr(),
              QXDate::stringWithDate(ahead, sameYear ? "MM-dd" : "yyyy-MM-dd"));
    EXPECT_EQ(text(3, 0).get("color").stringOr(), "#999999");
    // Lunar yearly dates show the lunar month and day names.
    std::string lunar = text(3, 2).get("time").stringOr();
    EXPECT_NE(lunar.find("月"), std::string::npos) << lunar;
    EXPECT_EQ(text(-5, 2).get("color").stringOr(), "#FF4D4D");
}

TEST(QXDate, TimeAgoTexts) {
    const Date now = Date::now();
    EXPECT_EQ(QXDate::timeInfoWithDate(now.addingTimeInterval(-120)), "2分钟前");
    EXPECT_EQ(QXDate::timeInfoWithDate(now.addingTimeInterval(-5)), "0分钟前");
    EXPECT_EQ(QXDate::timeInfoWithDate(now.addingTimeInterval(10)), "1分钟前");
    EXPECT_EQ(QXDate::timeInfoWithDate(now.addingTimeInterval(-3 * 3600)), "3小时前");
    EXPECT_EQ(QXDate::timeInfoWithDate(now.addingTimeInterval(-100000)), "昨天");
    EXPECT_EQ(QXDate::timeInfoWithDate(QXDate::offsetYears(-3, now).value()), "3年前");
    EXPECT_EQ(QXDate::timeInfoWithDateString("bad"), "");
}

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
