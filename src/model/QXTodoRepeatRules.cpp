/*
 * Computes the next day of a repeating to-do after the day in constant_at, the instant of a
 * reminder, and the styled line that describes the repeat. A dispatcher picks one calculator by
 * constant_pattern; each takes the base day, looks for a strictly later candidate and returns it
 * as text, with the reminder time when a reminder is on. The daily, weekly and monthly calculators
 * also pass their candidate through one shared end rule. An empty text means there is no next day,
 * whether the series is over or its fields cannot be read.
 */
#include "model/QXTodoRepeatRules.h"

#include "model/QXColor.h"
#include "model/QXDate.h"
#include "model/QXLunarSolarConverter.h"
#include "model/QXUtilityFile.h"
#include "platform/foundation/Calendar.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>
#include <sstream>
#include <vector>

using qx::Date;

namespace {

using Rules = QXTodoRepeatRules;

// Means "no candidate yet": it is above every real distance, so the first valid candidate always
// replaces it.
constexpr std::int64_t kNoDistance = std::numeric_limits<std::int64_t>::max();

struct Ymd {
    std::int64_t y = 0, m = 0, d = 0;
};

bool isLeap(std::int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// A month outside 1 to 12 has 0 days, so no day fits it. February has 29 in 2028 and 28 in 2027.
int gregorianDaysInMonth(std::int64_t y, std::int64_t m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12) return 0;
    return kDays[m - 1] + (m == 2 && isLeap(y) ? 1 : 0);
}

// Empty pieces are kept. An empty text gives no pieces at all, so callers must check the count
// before taking the first or last one.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator))
        parts.push_back(part);
    // getline reports no piece after a final separator, so "2-" would otherwise give only "2"
    // instead of "2" and an empty piece.
    if (!text.empty() && text.back() == separator) parts.emplace_back();
    return parts;
}

// Skips leading spaces and reads the number at the front: " 07" gives 7. Without a number, or with
// one too large, from_chars leaves v at 0, which the callers' range checks then reject.
std::int64_t integerOf(const std::string& text) {
    std::int64_t v = 0;
    std::string_view t = text;
    while (!t.empty() && t.front() == ' ')
        t.remove_prefix(1);
    std::from_chars(t.data(), t.data() + t.size(), v);
    return v;
}

// A "yyyy-MM-dd" day. Where the zone skips midnight on that day (clocks going forward at
// 00:00), the formatter finds no such local time; the day still exists and is taken from its
// first valid instant, so a series does not end on such a day.
std::optional<Date> parseDay(const std::string& text) {
    if (auto date = QXDate::dateWithString(text, QXDate::ymdFormat())) return date;
    // Indexes the text without a bounds check, so it may be called only after the length test
    // below.
    auto digits = [&](std::size_t from, std::size_t count) -> std::optional<int> {
        int v = 0;
        for (std::size_t i = from; i < from + count; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            v = v * 10 + (text[i] - '0');
        }
        return v;
    };
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    auto y = digits(0, 4), m = digits(5, 2), d = digits(8, 2);
    // The month is checked before it is used to look up the month's length. "2025-02-30" is
    // refused here rather than rolled into March.
    if (!y || !m || !d || *m < 1 || *m > 12 || *d < 1 || *d > qx::Calendar::daysInMonth(*y, *m))
        return std::nullopt;
    return qx::Calendar::dateFrom(*y, *m, *d);
}

// Only the month and day are padded: 2025, 3, 7 gives "2025-03-07", while unset fields give
// "0-00-00".
std::string ymdText(std::int64_t y, std::int64_t m, std::int64_t d) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%lld-%02lld-%02lld", static_cast<long long>(y),
                  static_cast<long long>(m), static_cast<long long>(d));
    return buf;
}

// The base date: the first 10 characters of constant_at, a "yyyy-MM-dd" day. None when the
// text is too short or no date.
std::optional<Date> baseDate(const QXTodoChunksModel& item) {
    if (item.constant_at.size() < 10) return std::nullopt;
    return parseDay(item.constant_at.substr(0, 10));
}

// The result text: the day, with the reminder time when a reminder is on.
std::string resultText(const QXTodoChunksModel& item, const std::string& day) {
    // An empty day stays empty, so an ended series never turns into a bare time. With a reminder
    // at 9:05, "2025-03-07" becomes "2025-03-07 09:05:00".
    if (day.empty() || !item.reminderOn()) return day;
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s %02lld:%02lld:00", day.c_str(),
                  static_cast<long long>(item.notify_hour),
                  static_cast<long long>(item.notify_minute));
    return buf;
}

std::string dayText(Date date) {
    return QXDate::stringWithDate(date, QXDate::ymdFormat());
}

// Days in kLastYear itself are still allowed.
bool beyondCap(Date date) {
    return QXDate::year(date) > Rules::kLastYear;
}

// A "times" count from the server bounded to what the calendar can add: any count that runs
// past the 2099 cap behaves alike, and the arithmetic below cannot overflow.
std::int64_t boundedTimes(std::int64_t times) {
    constexpr std::int64_t kEnough = 1'000'000; // periods: far beyond the cap, even in days
    // Negative counts all become -1, which puts the last allowed day before the start in each of
    // the three patterns.
    return std::clamp<std::int64_t>(times, -1, kEnough);
}

// The end rules shared by the daily, weekly and monthly patterns. lastAllowed(start) gives the
// last allowed day of a "times" series.
template <class LastAllowed>
std::string applyEndRule(const QXTodoChunksModel& item, std::optional<Date> candidate,
                         LastAllowed lastAllowed) {
    if (!candidate) return {};
    // The rule text must match exactly; anything but the three values below gives no next day.
    const std::string& over = item.constant_over_pattern;
    if (over == "never") return beyondCap(*candidate) ? std::string() : dayText(*candidate);
    // The end day is inclusive: a candidate on that very day is still returned.
    if (over == "date") {
        auto end =
            parseDay(ymdText(item.constant_year_to, item.constant_month_to, item.constant_day_to));
        // A missing or unreadable end date ends the series rather than running it forever.
        if (!end || *end < *candidate) return {};
        return beyondCap(*candidate) ? std::string() : dayText(*candidate);
    }
    if (over == "times") {
        // The count is measured from the stored first day, not from the base, so no tally of past
        // occurrences is needed.
        auto start = parseDay(
            ymdText(item.constant_year_from, item.constant_month_from, item.constant_day_from));
        if (!start) return {};
        // The last allowed day is inclusive too.
        if (lastAllowed(*start) < *candidate) return {};
        return beyondCap(*candidate) ? std::string() : dayText(*candidate);
    }
    return {};
}

// The year of a (month, day) occurrence after the base's month and day: this year when not yet
// reached, else the next.
std::int64_t occurrenceYear(std::int64_t baseYear, std::int64_t baseMonth, std::int64_t baseDay,
                            std::int64_t month, std::int64_t day) {
    if (baseMonth < month) return baseYear;
    // The base's own day counts as used. From 10 March 2025, 11 March falls in 2025, but 10 March
    // and 28 February fall in 2026.
    if (baseMonth == month) return baseDay < day ? baseYear : baseYear + 1;
    return baseYear + 1;
}

} // namespace

std::string
QXTodoRepeatRules::calculateRepetitionTimeFrmoChunkModel(const QXTodoChunksModel& item) {
    const std::string& p = item.constant_pattern;
    if (p == "date") return calculateOptionalDayRepetitionTimeFromChunkModel(item);
    if (p == "every_day") return calculateEveryDayRepetitionTimeFromChunkModel(item);
    if (p == "every_week") return calculateEveryWeeklyRepetitionTimeFromChunkModel(item);
    if (p == "every_month") return calculateEveryMonthRepetitionTimeFromChunkModel(item);
    if (p == "every_solar_year") return calculateSolarRepetitionTimeFromChunkModel(item);
    if (p == "every_lunar_year") return calculateLunarRepetitionTimeFromChunkModel(item);
    // A pattern without a calculator, such as "once", has no next day.
    return {};
}

std::string
QXTodoRepeatRules::calculateOptionalDayRepetitionTimeFromChunkModel(const QXTodoChunksModel& item) {
    auto base = baseDate(item);
    if (!base) return {};
    // Stored order wins, not the nearest date.
    for (const std::string& entry : split(item.constant_dates, ' ')) {
        // An unreadable entry is skipped. With base 2025-03-10, the list "2025-03-20 2025-03-12"
        // gives 20 March, because it is stored first.
        auto date = parseDay(entry);
        // Returns the entry's own text; neither the end rule nor the year cap applies to a chosen
        // list of dates.
        if (date && *date > *base) return resultText(item, entry);
    }
    return {};
}

std::string
QXTodoRepeatRules::calculateEveryDayRepetitionTimeFromChunkModel(const QXTodoChunksModel& item) {
    auto base = baseDate(item);
    if (!base) return {};
    Date next = QXDate::dateAfterDateDay(*base, 1);
    // The start counts as the first time: 3 times from 1 January allows 1, 2 and 3 January, so
    // from a base of 3 January the series is over.
    return resultText(item, applyEndRule(item, next, [&](Date start) {
                          return QXDate::dateAfterDateDay(start,
                                                          boundedTimes(item.constant_times) - 1);
                      }));
}

std::string
QXTodoRepeatRules::calculateEveryWeeklyRepetitionTimeFromChunkModel(const QXTodoChunksModel& item) {
    auto base = baseDate(item);
    if (!base) return {};
    // Compared directly with the numbers in the list, so both must number the weekdays 1 to 7 in
    // the same way.
    const std::int64_t w = QXDate::weekday(*base);
    std::int64_t best = kNoDistance;
    for (const std::string& text : item.constant_days_of_weekArray) {
        std::int64_t h = integerOf(text);
        if (h < 1 || h > 7) continue;
        // Always 1 to 7 days ahead. From weekday 3, weekday 5 is 2 days away, weekday 1 is 5, and
        // weekday 3 itself is a full week.
        std::int64_t d = h > w ? h - w : h - w + 7;
        if (d < best) best = d;
    }
    // An empty list, or one with no number from 1 to 7, gives no next day.
    if (best == kNoDistance) return {};
    Date next = QXDate::dateAfterDateDay(*base, best);
    // Here the count is in weeks, not in single occurrences: 2 times allows 14 days, the start and
    // the 13 after it, however many weekdays are set.
    return resultText(item, applyEndRule(item, next, [&](Date start) {
                          return QXDate::dateAfterDateDay(
                              start, 7 * boundedTimes(item.constant_times) - 1);
                      }));
}

std::string
QXTodoRepeatRules::calculateEveryMonthRepetitionTimeFromChunkModel(const QXTodoChunksModel& item) {
    auto base = baseDate(item);
    if (!base) return {};
    const auto b = qx::Calendar::components(*base);
    std::optional<Date> best;
    std::int64_t bestDistance = kNoDistance;
    // Each listed month is paired with each listed day and the nearest later pairing wins, so the
    // order of the lists does not matter.
    for (const std::string& monthText : item.constant_months_of_yearArray) {
        const std::int64_t m = integerOf(monthText);
        if (m < 1 || m > 12) continue;
        for (const std::string& dayText : item.constant_days_of_monthArray) {
            const std::int64_t d = integerOf(dayText);
            if (d < 1 || d > 31) continue;
            // A day the month lacks in that year (29 February, the 31st) is looked for in the
            // following years, up to the cap, instead of ending the series.
            std::int64_t y = occurrenceYear(b.year, b.month, b.day, m, d);
            // From 10 March 2025, 29 February starts at 2026 and moves on to 2028. The year limit
            // also ends the search for a day that never exists, such as 30 February.
            while (y <= kLastYear && d > gregorianDaysInMonth(y, m))
                ++y;
            if (y > kLastYear) continue;
            Date candidate = qx::Calendar::dateFrom(y, m, d);
            std::int64_t distance = qx::Calendar::daysBetween(*base, candidate);
            if (distance > 0 && distance < bestDistance) {
                bestDistance = distance;
                best = candidate;
            }
        }
    }
    if (!best) return {};
    // Here the count is in years: 2 times from 10 March 2025 allows days up to 9 March 2027.
    return resultText(item, applyEndRule(item, best, [&](Date start) {
                          Date years = qx::Calendar::adding(start, qx::Calendar::Unit::Year,
                                                            boundedTimes(item.constant_times));
                          return QXDate::dateAfterDateDay(years, -1);
                      }));
}

std::string
QXTodoRepeatRules::calculateSolarRepetitionTimeFromChunkModel(const QXTodoChunksModel& item) {
    auto base = baseDate(item);
    if (!base) return {};
    const auto b = qx::Calendar::components(*base);
    std::optional<Date> best;
    std::int64_t bestDistance = kNoDistance;
    // Entries are "month-day" pairs separated by spaces, and the nearest later one wins whatever
    // their order.
    for (const std::string& entry : split(item.constant_days_of_year, ' ')) {
        auto parts = split(entry, '-');
        // A piece without a "-" ends the scan, and the best date found so far still counts;
        // numbers out of range only skip their own entry.
        if (parts.size() < 2) break;
        const std::int64_t m = integerOf(parts.front()), d = integerOf(parts.back());
        if (m < 1 || m > 12 || d < 1 || d > 31) continue;
        const std::int64_t y = occurrenceYear(b.year, b.month, b.day, m, d);
        // No check against the month's length: 29 February rolls over to 1 March.
        Date candidate = qx::Calendar::dateFrom(y, m, d);
        std::int64_t distance = qx::Calendar::daysBetween(*base, candidate);
        if (distance > 0 && distance < bestDistance) {
            bestDistance = distance;
            best = candidate;
        }
    }
    // The shared end rule is not used for yearly dates, so the cap is checked here.
    if (!best || beyondCap(*best)) return {};
    return resultText(item, dayText(*best));
}

std::string
QXTodoRepeatRules::calculateLunarRepetitionTimeFromChunkModel(const QXTodoChunksModel& item) {
    auto base = baseDate(item);
    if (!base) return {};
    const auto b = qx::Calendar::components(*base);
    // The lunar date of the base decides which lunar year an entry is first tried in; distances
    // are still counted in solar days.
    auto baseLunar = QXLunarSolarConverter::solarToLunar(Solar{static_cast<std::int32_t>(b.year),
                                                               static_cast<std::int32_t>(b.month),
                                                               static_cast<std::int32_t>(b.day)});
    if (!baseLunar) return {};
    // Both ends of a distance must come from SolarToInt, since only the difference between two of
    // its numbers is used.
    const std::int64_t baseDayNumber = QXLunarSolarConverter::SolarToInt(
        static_cast<std::int32_t>(b.year), static_cast<std::int32_t>(b.month),
        static_cast<std::int32_t>(b.day));

    std::optional<Solar> best;
    std::int64_t bestDistance = kNoDistance;
    for (const std::string& entry : split(item.constant_days_of_year, ' ')) {
        auto parts = split(entry, '-');
        if (parts.size() < 2) break;
        const std::int64_t m = integerOf(parts.front()), d = integerOf(parts.back());
        if (m < 1 || m > 12 || d < 1 || d > 30) continue;
        // This lunar year, or the next when the month and day are already reached; a 30th
        // that the month lacks in that year is looked for in the following years, and so is
        // a date that falls before the base (a base inside a leap month).
        std::int64_t y =
            occurrenceYear(baseLunar->lunarYear, baseLunar->lunarMonth, baseLunar->lunarDay, m, d);
        for (; y <= kLastYear; ++y) {
            auto length = QXLunarSolarConverter::daysInMonth(static_cast<std::int32_t>(y),
                                                             static_cast<std::int32_t>(m), false);
            // Moves on to the next lunar year, also when the length of the month is not known for
            // this one.
            if (!length || d > *length) continue;
            auto solar = QXLunarSolarConverter::lunarToSolar(
                Lunar{static_cast<std::int32_t>(y), static_cast<std::int32_t>(m),
                      static_cast<std::int32_t>(d), false});
            // Gives up this entry only; the other entries are still tried.
            if (!solar) break;
            std::int64_t distance = QXLunarSolarConverter::SolarToInt(
                                        solar->solarYear, solar->solarMonth, solar->solarDay) -
                                    baseDayNumber;
            // From day 5 of a leap sixth month, entry 6-10 is first tried in the regular sixth
            // month, which is already past, so the search goes on to the next year.
            if (distance <= 0) continue;
            if (distance < bestDistance) {
                bestDistance = distance;
                best = solar;
            }
            // The first year that gives a later day is the nearest for this entry, so further
            // years need no look.
            break;
        }
    }
    // The loop limits the lunar year, but the end of a lunar year falls in the next solar year, so
    // the solar year is checked as well.
    if (!best || best->solarYear > kLastYear) return {};
    return resultText(item, ymdText(best->solarYear, best->solarMonth, best->solarDay));
}

std::optional<Date>
QXTodoRepeatRules::calculateReminderTimeFromYear(std::int64_t year, std::int64_t month,
                                                 std::int64_t day, std::int64_t hour,
                                                 std::int64_t minute, const std::string& ahead) {
    // Lead times in seconds; "right" means at the reminder time itself.
    static const std::pair<const char*, double> kAheads[] = {
        {"right", 0},  {"10m", 600},  {"30m", 1800},  {"1h", 3600},   {"3h", 10800},
        {"6h", 21600}, {"1d", 86400}, {"2d", 172800}, {"3d", 259200}, {"7d", 604800},
    };
    char buf[96];
    std::snprintf(buf, sizeof buf, "%lld-%02lld-%02lld %02lld:%02lld:00",
                  static_cast<long long>(year), static_cast<long long>(month),
                  static_cast<long long>(day), static_cast<long long>(hour),
                  static_cast<long long>(minute));
    for (auto [code, seconds] : kAheads) {
        if (ahead != code) continue;
        // A date and time that cannot be read gives no instant, as does a code missing from the
        // table.
        auto instant = QXDate::dateWithString(buf, QXDate::ymdHmsFormat());
        if (!instant) return std::nullopt;
        // Subtracts fixed seconds, not calendar days: "1d" is always 24 hours, so across a clock
        // change the local hour differs.
        return instant->addingTimeInterval(-seconds);
    }
    return std::nullopt;
}

// Builds the pattern's name, if isPattern is set, followed by the day and, for "once" or when a
// reminder is on, the time. An unknown pattern or an unreadable day gives an empty text.
QXStyledText QXTodoRepeatRules::compositionRepeatTextFromChunkModel(const QXTodoChunksModel& item,
                                                                    bool isPattern) {
    // The type is passed on to the day's formatting: 1 for solar years, 2 for lunar years, 0 for
    // the rest.
    struct PatternName {
        const char* pattern;
        const char* name;
        int type;
    };
    static const PatternName kNames[] = {
        {"date", "自选日期 ", 0},
        {"every_day", "每日 ", 0},
        {"every_week", "每周 ", 0},
        {"every_month", "每月 ", 0},
        {"every_solar_year", "每年阳历 ", 1},
        {"every_lunar_year", "每年农历 ", 2},
        {"once", "单次 ", 0},
    };
    QXStyledText out;
    const PatternName* found = nullptr;
    for (const auto& n : kNames)
        if (item.constant_pattern == n.pattern) found = &n;
    if (!found) return out;

    const bool once = item.constant_pattern == "once";
    std::optional<Date> p;
    std::string clock;
    bool withClock = false;
    if (once || item.reminderOn()) {
        p = QXDate::dateWithString(item.constant_at, QXDate::ymdHmsFormat());
        withClock = true;
        // "once" takes its time from the notify fields, so it appears even when constant_at holds
        // only a day; the other patterns read it from constant_at.
        if (once) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%02lld:%02lld",
                          static_cast<long long>(item.notify_hour),
                          static_cast<long long>(item.notify_minute));
            clock = buf;
        } else if (p) {
            clock = QXDate::stringWithDate(*p, "HH:mm");
        }
    }
    // A day without its time (or a time without its day) still shows its day.
    if (!p) p = baseDate(item);
    if (!p) return out;

    const qx::Dictionary day = QXDate::calculationTimeDaysFromDisplayDate(*p, found->type);
    const std::string dayTextValue = day.get("time").stringOr();
    const QXColor dayColor = QXColor::hexStringToColor(day.get("color").stringOr());
    const std::string body =
        withClock ? " " + dayTextValue + "  " + clock + " " : " " + dayTextValue + " ";

    // The name is appended without a styled range, so only the part after it carries fonts and
    // colors.
    if (isPattern) out.append(std::string(found->name));
    out.append(QXUtilityFile::attributeTextStrKeyword(
        body, QXColor::hexStringToColor("#999999"), QXFont::systemFontOfSize(10), dayTextValue,
        dayColor, QXFont::systemFontOfSize(10), QXColor::clear()));
    return out;
}
