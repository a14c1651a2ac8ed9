#pragma once
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

#include <cstdint>
#include <optional>
#include <string>

// The reminder of a timeline item as its fields store it (local wall time).
struct QXTimelineRemind {
    std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0;
    std::string remind_sms, remind_popup;

    template <class Item> static QXTimelineRemind of(const Item& item) {
        return {item.remind_year,   item.remind_month, item.remind_day,  item.remind_hour,
                item.remind_minute, item.remind_sms,   item.remind_popup};
    }
    // The day and the time; none when the fields name no calendar day or clock time (zeros,
    // month 13, minute 60...).
    std::optional<QDate> date() const;
    std::optional<QTime> time() const;
    // The instant of that local wall time; none when there is no such day or time. A time in
    // the hour a daylight-saving change skips is counted on under the earlier offset (02:30 of
    // a one-hour spring-forward is the instant shown as 03:30).
    std::optional<QDateTime> moment() const;

    // The reminder after a pick in the calendar: the picked day's own year, month and day (a
    // local calendar date, never shifted through UTC), the picked hour and minute, the two
    // switches. No picked day keeps the stored day; an invalid time keeps the stored time.
    QXTimelineRemind picked(std::optional<QDate> day, QTime time, std::string sms,
                            std::string popup) const;
    template <class Item> void storeIn(Item& item) const {
        item.remind_year = year;
        item.remind_month = month;
        item.remind_day = day;
        item.remind_hour = hour;
        item.remind_minute = minute;
        item.remind_sms = remind_sms;
        item.remind_popup = remind_popup;
    }
};

// The texts of a timeline item row and of its reminder button.
struct QXTimelineRemindText {
    // "通知+短信", "通知", "短信" or "" by the two switches.
    static QString kindWord(const std::string& remind_sms, const std::string& remind_popup);
    // "2025-03-09 星期天 08:05 通知" (the kind word may be empty: the text then ends with a
    // blank); the empty text when the reminder names no day or time.
    static QString title(const QXTimelineRemind& remind);
    // The row's one line of text: every line feed removed, carriage returns kept.
    static QString contentLine(const std::string& content_text);
    // Whether the reminder lies before `nowSeconds` (whole seconds since 1970); a reminder that
    // names no moment is not past.
    static bool isPast(const QXTimelineRemind& remind, std::int64_t nowSeconds);
    // "#666666" for a past reminder, else "#333333".
    static QString contentColor(const QXTimelineRemind& remind, std::int64_t nowSeconds);
};
