/*
 * Checks which day a repeating item falls on next, when its reminder is due and how the repeat is
 * worded. Most cases sit in one table: each Rule is turned into a model by item(), passed to the
 * calculation and compared as text, where an empty string means the series has ended or cannot be
 * read. The reminder test compares instants, and the wording test pins the clock so that "today"
 * is fixed. The last test covers the day and month lists that the mask setters rebuild.
 */
#include "model/QXTodoRepeatRules.h"
#include "PinnedWallClock.h"
#include "model/QXDate.h"
#include "platform/foundation/Calendar.h"

#include <gtest/gtest.h>

namespace {

// One table row. The first four fields are set for each row through R, and the rest default to a
// rule without selected days, end or reminder.
struct Rule {
    const char* name;
    const char* pattern;
    const char* at;
    const char* expected;
    const char* over = "never";
    // Bit 0 stands for 1 in all three masks: Monday, the 1st and January.
    std::int64_t weekMask = 0, dayMask = 0, monthMask = 0;
    // Month-day entries separated by spaces, read as solar or lunar days according to the pattern.
    const char* daysOfYear = "";
    const char* dates = "";
    // Year, month and day. The start is given for "times" rules and the end for "date" rules.
    // Zeros mean that no date was given.
    int from[3] = {0, 0, 0};
    int to[3] = {0, 0, 0};
    std::int64_t times = 0;
    bool reminder = false;
};

// Sets bit v - 1 for each value, so bits({1, 7}) is 1 + 64 = 65. Values must be at least 1,
// because 0 would shift by a negative amount, which is undefined.
std::int64_t bits(std::initializer_list<int> values) {
    std::int64_t mask = 0;
    for (int v : values)
        mask |= std::int64_t(1) << (v - 1);
    return mask;
}

// Fills the model from a row. The masks go through their setters because those also rebuild the
// matching lists.
QXTodoChunksModel item(const Rule& r) {
    QXTodoChunksModel m;
    m.constant_pattern = r.pattern;
    m.constant_at = r.at;
    m.constant_over_pattern = r.over;
    m.setConstant_days_of_week(r.weekMask);
    m.setConstant_days_of_month(r.dayMask);
    m.setConstant_months_of_year(r.monthMask);
    m.constant_days_of_year = r.daysOfYear;
    m.constant_dates = r.dates;
    m.constant_year_from = r.from[0];
    m.constant_month_from = r.from[1];
    m.constant_day_from = r.from[2];
    m.constant_year_to = r.to[0];
    m.constant_month_to = r.to[1];
    m.constant_day_to = r.to[2];
    m.constant_times = r.times;
    if (r.reminder) {
        m.notify_popup = "on";
        m.notify_hour = 8;
        m.notify_minute = 5;
    } else {
        // Both channels are switched off so that the result is a bare date with no clock after it.
        m.notify_popup = m.notify_sms = "off";
    }
    return m;
}

// Builds a row from the four fields that every case needs, so that a block below states just what
// is special about its case.
Rule R(const char* name, const char* pattern, const char* at, const char* expected) {
    Rule r;
    r.name = name;
    r.pattern = pattern;
    r.at = at;
    r.expected = expected;
    return r;
}

} // namespace

// Every case is computed under TZ=Asia/Shanghai (set by the test program's main).
TEST(QXTodoRepeatRules, NextOccurrenceTable) {
    std::vector<Rule> cases;
    auto add = [&](Rule r) { cases.push_back(r); };

    // Daily: the cap, the end date, the count.
    add(R("daily cap", "every_day", "2099-12-31", ""));
    // 2099-12-31 is the last day a calculated series may reach, so this step is allowed and the
    // one after it is not.
    add(R("daily before cap", "every_day", "2099-12-30", "2099-12-31"));
    add(R("daily over month end", "every_day", "2024-02-28", "2024-02-29"));
    add(R("daily keeps time part out", "every_day", "2025-03-08 08:05:00", "2025-03-09"));
    {
        // The end date belongs to the series: the candidate equals it and is accepted.
        Rule r = R("daily end is next day", "every_day", "2025-03-08", "2025-03-09");
        r.over = "date";
        r.to[0] = 2025;
        r.to[1] = 3;
        r.to[2] = 9;
        add(r);
    }
    {
        Rule r = R("daily end is base", "every_day", "2025-03-08", "");
        r.over = "date";
        r.to[0] = 2025;
        r.to[1] = 3;
        r.to[2] = 8;
        add(r);
    }
    {
        // The end stays 0-0-0, which is no date. The series then stops instead of running on
        // without an end.
        Rule r = R("daily end missing", "every_day", "2025-03-08", "");
        r.over = "date";
        add(r);
    }
    {
        // Three days from 1 January are the 1st, 2nd and 3rd, so the 3rd is still allowed after
        // the 2nd. The next case starts from the 3rd and finds the 4th outside.
        Rule r = R("daily times last", "every_day", "2025-01-02", "2025-01-03");
        r.over = "times";
        r.from[0] = 2025;
        r.from[1] = 1;
        r.from[2] = 1;
        r.times = 3;
        add(r);
    }
    {
        Rule r = R("daily times over", "every_day", "2025-01-03", "");
        r.over = "times";
        r.from[0] = 2025;
        r.from[1] = 1;
        r.from[2] = 1;
        r.times = 3;
        add(r);
    }
    // The lambda is called on the spot. An over value that is not known ends the series and is not
    // treated as "never".
    add([] {
        Rule r = R("daily unknown over", "every_day", "2025-01-03", "");
        r.over = "sometimes";
        return r;
    }());

    // Weekly (2025-03-10 is a Monday).
    {
        // The base day itself never counts, so a Monday rule on a Monday moves a full week ahead.
        Rule r = R("weekly same weekday", "every_week", "2025-03-10", "2025-03-17");
        r.weekMask = bits({1});
        add(r);
    }
    {
        Rule r = R("weekly next selected", "every_week", "2025-03-11", "2025-03-12");
        r.weekMask = bits({1, 3});
        add(r);
    }
    {
        // Sunday is day 7, the last of the week, so the search wraps to Monday, one day later.
        Rule r = R("weekly sunday wraps", "every_week", "2025-03-16", "2025-03-17");
        r.weekMask = bits({1, 7});
        add(r);
    }
    {
        Rule r = R("weekly none selected", "every_week", "2025-03-16", "");
        add(r);
    }
    {
        // Two counts mean two weeks and not two occurrences. From Monday the 10th they run for 14
        // days, and Sunday the 23rd is the last of them.
        Rule r = R("weekly times inside", "every_week", "2025-03-20", "2025-03-23");
        r.weekMask = bits({7});
        r.over = "times";
        r.from[0] = 2025;
        r.from[1] = 3;
        r.from[2] = 10;
        r.times = 2;
        add(r);
    } // last allowed day 2025-03-23 (S + 13)
    {
        // The next Monday is 2025-03-24, one day past the two weeks.
        Rule r = R("weekly times over", "every_week", "2025-03-23", "");
        r.weekMask = bits({1});
        r.over = "times";
        r.from[0] = 2025;
        r.from[1] = 3;
        r.from[2] = 10;
        r.times = 2;
        add(r);
    }

    // Monthly: month ends, 29 February, the cap, the count.
    {
        // A month without the chosen day is skipped and not rounded to its last day: April has no
        // 31st, so May is next.
        Rule r = R("monthly skips short april", "every_month", "2025-04-10", "2025-05-31");
        r.dayMask = bits({31});
        r.monthMask = bits({4, 5});
        add(r);
    }
    {
        Rule r = R("monthly 31st every month", "every_month", "2025-01-31", "2025-03-31");
        r.dayMask = bits({31});
        r.monthMask = bits({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
        add(r);
    }
    {
        Rule r = R("monthly feb 29 next leap year", "every_month", "2024-02-29", "2028-02-29");
        r.dayMask = bits({29});
        r.monthMask = bits({2});
        add(r);
    }
    {
        Rule r = R("monthly feb 29 from common year", "every_month", "2025-01-10", "2028-02-29");
        r.dayMask = bits({29});
        r.monthMask = bits({2});
        add(r);
    }
    {
        // 2100 is not a leap year, so the next 29 February is in 2104, past the cap.
        Rule r = R("monthly feb 29 past cap", "every_month", "2096-02-29", "");
        r.dayMask = bits({29});
        r.monthMask = bits({2});
        add(r);
    }
    {
        Rule r = R("monthly same day next year", "every_month", "2025-06-15", "2026-06-15");
        r.dayMask = bits({15});
        r.monthMask = bits({6});
        add(r);
    }
    {
        // The nearest match wins: the 20th of June comes before the 1st of July.
        Rule r = R("monthly nearest of several", "every_month", "2025-06-15", "2025-06-20");
        r.dayMask = bits({1, 20});
        r.monthMask = bits({6, 7});
        add(r);
    }
    {
        Rule r = R("monthly cap", "every_month", "2099-12-15", "");
        r.dayMask = bits({1});
        r.monthMask = bits({1});
        add(r);
    }
    {
        // One count from 2025-01-01 still admits 2025-12-31, so for this pattern it covers a year.
        // The next case asks for 2026-01-01 and is refused.
        Rule r = R("monthly times last day", "every_month", "2025-12-30", "2025-12-31");
        r.dayMask = bits({31});
        r.monthMask = bits({12});
        r.over = "times";
        r.from[0] = 2025;
        r.from[1] = 1;
        r.from[2] = 1;
        r.times = 1;
        add(r);
    }
    {
        Rule r = R("monthly times over", "every_month", "2025-12-31", "");
        r.dayMask = bits({1});
        r.monthMask = bits({1});
        r.over = "times";
        r.from[0] = 2025;
        r.from[1] = 1;
        r.from[2] = 1;
        r.times = 1;
        add(r);
    }

    // Solar yearly: roll-over of 29 February, stored-order walk, the cap.
    {
        // Unlike the monthly pattern, a 29 February entry moves to 1 March in a common year and no
        // year is skipped.
        Rule r = R("solar feb 29 common year", "every_solar_year", "2025-01-10", "2025-03-01");
        r.daysOfYear = "2-29";
        add(r);
    }
    {
        Rule r = R("solar feb 29 next year", "every_solar_year", "2025-03-05", "2026-03-01");
        r.daysOfYear = "2-29";
        add(r);
    }
    {
        Rule r = R("solar feb 29 leap year", "every_solar_year", "2024-01-10", "2024-02-29");
        r.daysOfYear = "2-29";
        add(r);
    }
    {
        // 1-1 already lies behind the base this year, so the walk goes on to 10-1 and takes it.
        Rule r = R("solar nearest entry", "every_solar_year", "2025-05-01", "2025-10-01");
        r.daysOfYear = "1-1 10-1 12-25";
        add(r);
    }
    {
        // A month or day out of range would become an unrelated date (6-32 is 2 July).
        Rule r =
            R("solar out-of-range entries skipped", "every_solar_year", "2025-05-01", "2025-10-01");
        // Out-of-range numbers are passed over and the walk continues, so 10-1 is still reached.
        r.daysOfYear = "13-5 6-32 0-0 10-1";
        add(r);
    }
    {
        // An entry that is not a month and day ends the walk. 10-1 is never reached, and what
        // remains is 1-1, which has passed in 2025 and so falls in 2026.
        Rule r = R("solar walk stops at bad entry", "every_solar_year", "2025-05-01", "2026-01-01");
        r.daysOfYear = "1-1 x 10-1";
        add(r);
    }
    {
        Rule r = R("solar cap", "every_solar_year", "2099-12-31", "");
        r.daysOfYear = "1-1";
        add(r);
    }

    // Lunar yearly: festivals, leap months, a missing 30th, the cap.
    {
        Rule r = R("lunar mid-autumn", "every_lunar_year", "2025-01-01", "2025-10-06");
        r.daysOfYear = "8-15";
        add(r);
    }
    {
        // The base is the festival itself, so the search moves to the next lunar year, where the
        // same lunar day falls on another solar date.
        Rule r = R("lunar mid-autumn next", "every_lunar_year", "2025-10-06", "2026-09-25");
        r.daysOfYear = "8-15";
        add(r);
    }
    {
        Rule r = R("lunar new year", "every_lunar_year", "2025-03-01", "2026-02-17");
        r.daysOfYear = "1-1";
        add(r);
    }
    // 2025-07-28 is the 4th of the leap sixth month: the plain sixth month's 10th of 2025 lies
    // behind it, so the next one is in 2026.
    {
        Rule r = R("lunar base in leap month", "every_lunar_year", "2025-07-28", "2026-07-23");
        r.daysOfYear = "6-10";
        add(r);
    }
    // The twelfth months of lunar 2025 to 2028 have 29 days; the next 30th is in lunar 2029.
    {
        // The solar result lies in 2030 although the lunar year is 2029, since a twelfth lunar
        // month reaches into the next solar year.
        Rule r = R("lunar missing 30th", "every_lunar_year", "2025-06-01", "2030-02-02");
        r.daysOfYear = "12-30";
        add(r);
    }
    {
        Rule r = R("lunar cap", "every_lunar_year", "2099-12-01", "");
        r.daysOfYear = "8-15";
        add(r);
    }

    // Chosen dates: stored order, not the nearest.
    {
        // Both dates are later than the base. The first one stored is taken although March is
        // nearer, so sorting the list would change the result.
        Rule r = R("dates stored order", "date", "2025-02-01", "2025-06-01");
        r.dates = "2025-06-01 2025-03-01";
        add(r);
    }
    {
        Rule r = R("dates none later", "date", "2025-07-01", "");
        r.dates = "2025-06-01 2025-03-01";
        add(r);
    }
    {
        // A bad entry is skipped here, whereas in the solar walk it ends the search.
        Rule r = R("dates bad entry skipped", "date", "2025-02-01", "2025-03-01");
        r.dates = "soon 2025-03-01";
        add(r);
    }
    {
        // The cap of 2099-12-31 does not apply to dates that were picked by hand.
        Rule r = R("dates past cap allowed", "date", "2099-12-31", "2100-01-02");
        r.dates = "2100-01-02";
        add(r);
    }

    // Reminder suffix, other patterns, broken texts.
    {
        // With a reminder the result carries a clock, with hour and minute padded to two digits.
        Rule r = R("reminder suffix", "every_day", "2025-03-08 08:05:00", "2025-03-09 08:05:00");
        r.reminder = true;
        add(r);
    }
    {
        // No occurrence means an empty string. A clock added to it would look like a result to
        // callers that test for empty.
        Rule r = R("reminder on empty result", "every_day", "2099-12-31 08:05:00", "");
        r.reminder = true;
        add(r);
    }
    add(R("once never repeats", "once", "2025-03-08", ""));
    add(R("no pattern", "", "2025-03-08", ""));
    add(R("short constant_at", "every_day", "2025-3-8", ""));
    add(R("empty constant_at", "every_day", "", ""));

    // The name is printed on failure because every row fails at this same line.
    for (const auto& c : cases)
        EXPECT_EQ(QXTodoRepeatRules::calculateRepetitionTimeFrmoChunkModel(item(c)), c.expected)
            << c.name;
}

TEST(QXTodoRepeatRules, ReminderInstants) {
    // The event's own instant, from which each advance notice is subtracted as plain seconds.
    const qx::Date at = qx::Calendar::dateFrom(2025, 3, 9, 8, 5);
    const std::pair<const char*, double> cases[] = {
        {"right", 0},  {"10m", 600},  {"30m", 1800},  {"1h", 3600},   {"3h", 10800},
        {"6h", 21600}, {"1d", 86400}, {"2d", 172800}, {"3d", 259200}, {"7d", 604800}};
    for (auto [code, seconds] : cases)
        EXPECT_EQ(QXTodoRepeatRules::calculateReminderTimeFromYear(2025, 3, 9, 8, 5, code),
                  at.addingTimeInterval(-seconds))
            << code;
    // A code outside the table gives no instant and does not fall back to the event time.
    EXPECT_FALSE(QXTodoRepeatRules::calculateReminderTimeFromYear(2025, 3, 9, 8, 5, "5m"));
    // "right" needs no subtraction, so this refusal comes from month 13 alone.
    EXPECT_FALSE(QXTodoRepeatRules::calculateReminderTimeFromYear(2025, 13, 9, 8, 5, "right"));
}

TEST(QXTodoRepeatRules, DisplayText) {
    // Late in the day, so a clock read twice would soon give another "today".
    PinnedWallClock clock(qx::Calendar::dateFrom(2030, 8, 20, 23, 59, 59));
    const qx::Date now = qx::Date::now();
    // Gives the day at an offset from the pinned 2030-08-20, so day(1) is 2030-08-21.
    auto day = [&](int offset) {
        return QXDate::stringWithDate(QXDate::dateAfterDateDay(now, offset), "yyyy-MM-dd");
    };
    QXTodoChunksModel m;
    m.constant_pattern = "every_day";
    m.constant_at = day(1) + " 09:30:00";
    m.notify_sms = "on";
    // Date::now() above has already read the clock, so the counter is cleared to count the reads
    // of the next call alone.
    clock.resetReads();
    auto text = QXTodoRepeatRules::compositionRepeatTextFromChunkModel(m, true);
    EXPECT_EQ(clock.reads(), 1);
    EXPECT_EQ(text.text, "每日  明天  09:30 ");
    ASSERT_EQ(text.runs.size(), 2u);
    // Positions count characters and not UTF-8 bytes: two characters and a space make 3, where
    // bytes would make 7.
    EXPECT_EQ(text.runs[0].location, 3u); // after "每日 "
    EXPECT_EQ(text.runs[0].color, QXColor::hexStringToColor("#999999"));
    EXPECT_EQ(text.runs[0].font.pointSize, 10);
    EXPECT_EQ(text.runs[1].location, 4u);
    EXPECT_EQ(text.runs[1].length, 2u);
    EXPECT_EQ(text.runs[1].color, QXColor::hexStringToColor("#999999"));

    // No reminder: the day alone; past days in red.
    m.notify_sms = "off";
    // With false as the second argument the pattern word is left out, and the text begins with the
    // space before the day.
    m.constant_at = day(-1);
    text = QXTodoRepeatRules::compositionRepeatTextFromChunkModel(m, false);
    EXPECT_EQ(text.text, " 昨天 ");
    EXPECT_EQ(text.runs.back().color, QXColor::hexStringToColor("#FF4D4D"));

    // Once: the clock comes from the reminder fields.
    m.constant_pattern = "once";
    // The stored clock is midnight, so the 07:03 expected below cannot have come from this field.
    m.constant_at = day(0) + " 00:00:00";
    m.notify_hour = 7;
    m.notify_minute = 3;
    EXPECT_EQ(QXTodoRepeatRules::compositionRepeatTextFromChunkModel(m, true).text,
              "单次  今天  07:03 ");

    // Lunar yearly with a reminder: the lunar day text, two spaces and HH:mm.
    m.constant_pattern = "every_lunar_year";
    m.notify_popup = "on";
    // The clock is 18:45 here while the reminder fields still hold 7 and 3, so for this pattern it
    // must come from constant_at.
    m.constant_at = day(10) + " 18:45:00";
    text = QXTodoRepeatRules::compositionRepeatTextFromChunkModel(m, true);
    EXPECT_EQ(text.text, "每年农历  八月初二  18:45 ");

    // "weekly" is not a pattern the rules know, the known one being "every_week", so the text is
    // empty.
    m.constant_pattern = "weekly";
    EXPECT_TRUE(QXTodoRepeatRules::compositionRepeatTextFromChunkModel(m, true).text.empty());
}

TEST(QXTodoChunksModel, MasksRebuildTheirLists) {
    QXTodoChunksModel m;
    // 65 is 64 + 1, so bits 6 and 0 are set and the list holds "1" and "7" in rising order.
    m.setConstant_days_of_week(65);
    EXPECT_EQ(m.constant_days_of_weekArray, (std::vector<std::string>{"1", "7"}));
    // A zero mask must clear the list from the call before, not leave it standing.
    m.setConstant_days_of_week(0);
    EXPECT_TRUE(m.constant_days_of_weekArray.empty());
    // The shift binds tighter than the bar, so bits 40 and 1 are set. Bit 40 is beyond the seven
    // weekdays and is dropped from the list.
    m.setConstant_days_of_week(std::int64_t(1) << 40 | 2);
    EXPECT_EQ(m.constant_days_of_weekArray, (std::vector<std::string>{"2"}));
    // Bit 30 is the highest day bit and stands for the 31st.
    m.setConstant_days_of_month(std::int64_t(1) << 30);
    EXPECT_EQ(m.constant_days_of_monthArray, (std::vector<std::string>{"31"}));
    // Sixteen bits are set, but the list stops at twelve months.
    m.setConstant_months_of_year(0xFFFF);
    EXPECT_EQ(m.constant_months_of_yearArray.size(), 12u);
}
