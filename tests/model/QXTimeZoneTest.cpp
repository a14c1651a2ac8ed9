// Day arithmetic in zones with daylight saving time: a day is a calendar day, not 86,400
// seconds, so no occurrence is repeated or skipped when the clocks change (and a midnight that
// does not exist still names its day). The rest of the suite runs in Asia/Shanghai.
#include "model/QXDate.h"
#include "model/QXTodoRepeatRules.h"
#include "platform/foundation/Calendar.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

// Sets TZ for the life of the object and restores the previous value.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) previous_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        if (previous_)
            setenv("TZ", previous_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> previous_;
};

std::string next(const char* pattern, const char* at, std::int64_t weekMask = 0) {
    QXTodoChunksModel m;
    m.constant_pattern = pattern;
    m.constant_at = at;
    m.constant_over_pattern = "never";
    m.setConstant_days_of_week(weekMask);
    m.setConstant_days_of_month(1 | 1 << 1); // the 1st and 2nd
    m.setConstant_months_of_year(0xFFF);
    m.constant_days_of_year = "11-2 3-10";
    return QXTodoRepeatRules::calculateRepetitionTimeFrmoChunkModel(m);
}

} // namespace

TEST(QXTimeZone, OccurrencesAcrossClockChanges) {
    struct Case {
        const char* zone;
        const char* pattern;
        const char* at;
        std::int64_t weekMask;
        const char* expected;
    };
    const Case cases[] = {
        // New York: clocks go forward on 2025-03-09 and back on 2025-11-02.
        {"America/New_York", "every_day", "2025-03-08", 0, "2025-03-09"},
        {"America/New_York", "every_day", "2025-03-09", 0, "2025-03-10"},
        {"America/New_York", "every_day", "2025-11-01", 0, "2025-11-02"},
        {"America/New_York", "every_day", "2025-11-02", 0, "2025-11-03"},
        {"America/New_York", "every_week", "2025-10-27", 1, "2025-11-03"},
        {"America/New_York", "every_week", "2025-03-03", 1, "2025-03-10"},
        {"America/New_York", "every_month", "2025-11-01", 0, "2025-11-02"},
        {"America/New_York", "every_solar_year", "2025-03-09", 0, "2025-03-10"},
        {"America/New_York", "every_solar_year", "2025-11-01", 0, "2025-11-02"},
        // São Paulo 2018: clocks went forward at midnight, so 2018-11-04 00:00 did not exist.
        {"America/Sao_Paulo", "every_day", "2018-11-03", 0, "2018-11-04"},
        {"America/Sao_Paulo", "every_day", "2018-11-04", 0, "2018-11-05"},
        {"America/Sao_Paulo", "every_month", "2018-11-01", 0, "2018-11-02"},
        {"America/Sao_Paulo", "every_solar_year", "2018-11-01", 0, "2018-11-02"},
        // A zone far west of China: the lunar days are still those of the table.
        {"America/New_York", "every_lunar_year", "2025-01-01", 0, ""},
    };
    for (const auto& c : cases) {
        ScopedTimeZone zone(c.zone);
        std::string result = next(c.pattern, c.at, c.weekMask);
        if (std::string(c.pattern) == "every_lunar_year") {
            EXPECT_FALSE(result.empty()) << c.zone << " " << c.at;
            continue;
        }
        EXPECT_EQ(result, c.expected) << c.zone << " " << c.pattern << " " << c.at;
    }
}

TEST(QXTimeZone, DayCountsAndDayTextsAcrossClockChanges) {
    ScopedTimeZone zone("America/New_York");
    const qx::Date before = qx::Calendar::dateFrom(2025, 11, 1, 12, 0);
    const qx::Date after = qx::Calendar::dateFrom(2025, 11, 3, 0, 30);
    EXPECT_EQ(qx::Calendar::daysBetween(before, after), 2);
    EXPECT_EQ(QXDate::stringWithDate(QXDate::dateAfterDateDay(before, 1), "yyyy-MM-dd HH:mm"),
              "2025-11-02 12:00");
    // Advance notices are elapsed time: a day before 08:00 after the change is 09:00 before it.
    auto reminder = QXTodoRepeatRules::calculateReminderTimeFromYear(2025, 11, 2, 8, 0, "1d");
    ASSERT_TRUE(reminder);
    EXPECT_EQ(QXDate::stringWithDate(*reminder, "yyyy-MM-dd HH:mm"), "2025-11-01 09:00");
    // A stored stamp is shown in the local zone.
    EXPECT_EQ(QXDate::stringWithTimeInterval(1762066800, "yyyy-MM-dd HH:mm"), "2025-11-02 02:00");
}
