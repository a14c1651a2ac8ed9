/*
 * Checks the text and colour a timeline row takes from its reminder: the title line, the content
 * squeezed onto one line, and grey for what is past. Reminders hold plain numbers that may name no
 * real moment, and such values must give an empty title and never count as past. Times are built
 * in the local zone, so the checks do not depend on where they run.
 */
#include "screens/notes/QXTimelineRemindText.h"

#include <QDateTime>

#include <gtest/gtest.h>

namespace {

// With both kinds left "off" the title still ends in the space after the time, as the expected
// texts show.
QXTimelineRemind remind(std::int64_t y, std::int64_t mo, std::int64_t d, std::int64_t h,
                        std::int64_t mi, const char* sms = "off", const char* popup = "off") {
    return {y, mo, d, h, mi, sms, popup};
}

std::int64_t localSeconds(QDate day, QTime time) {
    return QDateTime(day, time, Qt::LocalTime).toSecsSinceEpoch();
}

TEST(TimelineRemindTextTest, RowTitlesNameTheDayWeekdayTimeAndKind) {
    struct Case {
        QXTimelineRemind remind;
        const char* title;
    };
    // The flags are sms, then popup: "off", "on" gives 通知, "on", "off" gives 短信, and both give
    // 通知+短信. The last year, 2 to the power 40, does not fit a 32-bit int and must be refused, not
    // cut down.
    const Case cases[] = {
        {remind(2025, 3, 9, 8, 5, "off", "on"), "2025-03-09 星期天 08:05 通知"},
        {remind(2025, 3, 10, 23, 59, "on", "on"), "2025-03-10 星期一 23:59 通知+短信"},
        {remind(2024, 2, 29, 0, 0, "on", "off"), "2024-02-29 星期四 00:00 短信"},
        {remind(2025, 3, 9, 8, 5), "2025-03-09 星期天 08:05 "},
        // No such day or time: no text, nothing made up.
        {remind(0, 0, 0, 0, 0), ""},
        {remind(2025, 13, 1, 8, 0), ""},
        {remind(2025, 2, 30, 8, 0), ""},
        {remind(2025, 3, 9, 24, 0), ""},
        {remind(2025, 3, 9, 8, 60), ""},
        {remind(2025, 3, 9, -1, 0), ""},
        {remind(std::int64_t(1) << 40, 1, 1, 0, 0), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(QXTimelineRemindText::title(c.remind), QString::fromUtf8(c.title));
    }
}

TEST(TimelineRemindTextTest, TheRowLineDropsLineFeedsOnly) {
    EXPECT_EQ(QXTimelineRemindText::contentLine("a\nb\r\nc"), QStringLiteral("ab\rc"));
    EXPECT_EQ(QXTimelineRemindText::contentLine(""), QString());
    EXPECT_EQ(QXTimelineRemindText::contentLine("早上\n\n跑步"), QStringLiteral("早上跑步"));
}

TEST(TimelineRemindTextTest, PastRemindersAreGreyFromTheMinuteAfter) {
    const QXTimelineRemind r = remind(2025, 3, 9, 8, 5);
    const std::int64_t at = localSeconds(QDate(2025, 3, 9), QTime(8, 5));
    EXPECT_EQ(QXTimelineRemindText::contentColor(r, at - 60), QStringLiteral("#333333"));
    // The comparison is strict: at 08:05:00 itself the row is still dark, and one second later it
    // is grey.
    EXPECT_EQ(QXTimelineRemindText::contentColor(r, at), QStringLiteral("#333333"));
    EXPECT_EQ(QXTimelineRemindText::contentColor(r, at + 1), QStringLiteral("#666666"));
    // A reminder that names no moment is never past.
    EXPECT_FALSE(QXTimelineRemindText::isPast(remind(2025, 13, 1, 0, 0), at));
    // A wall time in a skipped hour (02:30 on a spring-forward day where the zone has one)
    // still has a moment and a title.
    const QXTimelineRemind gap = remind(2025, 3, 9, 2, 30);
    ASSERT_TRUE(gap.moment().has_value());
    const std::int64_t oneThirty = localSeconds(QDate(2025, 3, 9), QTime(1, 30));
    // Holds in either kind of zone: without a gap 02:30 is an hour after 01:30, and with one it
    // becomes 03:30 on the new clock, which is also 3600 seconds later.
    EXPECT_EQ(gap.moment()->toSecsSinceEpoch(), oneThirty + 3600);
    // The title shows the hour as entered, 02:30, even where the moment falls at 03:30.
    EXPECT_EQ(QXTimelineRemindText::title(gap), QStringLiteral("2025-03-09 星期天 02:30 "));
}

} // namespace
