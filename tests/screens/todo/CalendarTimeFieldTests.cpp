// The time fields of the calendar pop-overs (the timeline's day picker and the to-do repeat
// editor), typed into as a person does: a click, then the time.
#include "screens/notes/MonthCalendarTimeField.h"
#include "screens/notes/MonthCalendarView.h"
#include "screens/todo/QXTodoRepeatController.h"

#include <QLabel>
#include <QTest>
#include <QTimeEdit>

#include <gtest/gtest.h>

namespace {

// Clicks into the field (at its left, on the hour), types `keys` and returns the time shown.
QTime clickAndType(QTimeEdit* field, const QString& keys) {
    field->window()->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(field->window()));
    field->setTime(QTime(9, 30));
    QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(field->width() - 4, field->height() / 2));
    QTest::keyClicks(field, keys);
    return field->time();
}

TEST(CalendarTimeFieldTest, TypedTimesAreTaken) {
    struct Case {
        const char* keys;
        QTime expected;
    } cases[] = {
        {"15:30", QTime(15, 30)}, {"1530", QTime(15, 30)},  {"7:05", QTime(7, 5)},
        {"0745", QTime(7, 45)},   {"23.59", QTime(23, 59)}, {"9", QTime(9, 0)},
        {"15:3", QTime(15, 30)},  {"25", QTime(2, 50)},     {"12:99", QTime(12, 59)},
    };
    for (const Case& c : cases) {
        MonthCalendarView view;
        EXPECT_EQ(clickAndType(view.remindTimePicker(), QString::fromUtf8(c.keys)), c.expected)
            << c.keys;
        QXTodoRepeatController repeat;
        EXPECT_EQ(clickAndType(repeat.remindDatePicker(), QString::fromUtf8(c.keys)), c.expected)
            << "repeat " << c.keys;
    }
}

TEST(CalendarTimeFieldTest, BackspaceTakesBackAndArrowsStillStep) {
    MonthCalendarView view;
    QTimeEdit* field = view.remindTimePicker();
    clickAndType(field, QStringLiteral("15:34"));
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, QStringLiteral("5"));
    EXPECT_EQ(field->time(), QTime(15, 35));
    // A new click starts a new entry.
    EXPECT_EQ(clickAndType(field, QStringLiteral("8:15")), QTime(8, 15));
    field->setCurrentSection(QDateTimeEdit::HourSection);
    QTest::keyClick(field, Qt::Key_Up);
    EXPECT_EQ(field->time(), QTime(9, 15));
}

TEST(CalendarTimeFieldTest, EntryRules) {
    EXPECT_FALSE(MonthCalendarTimeField::timeOfEntry(QString()).isValid());
    EXPECT_FALSE(MonthCalendarTimeField::timeOfEntry(QStringLiteral(":")).isValid());
    EXPECT_EQ(MonthCalendarTimeField::timeOfEntry(QStringLiteral("0:5")), QTime(0, 50));
    EXPECT_EQ(MonthCalendarTimeField::timeOfEntry(QStringLiteral("123456")), QTime(12, 34));
}

TEST(CalendarTitleTest, ChineseDatesReadYearThenMonth) {
    MonthCalendarView view;
    view.setDate(QDate(2026, 12, 3));
    EXPECT_EQ(view.calendarTitle()->text(), QStringLiteral("2026年12月"));
    view.nextMonth();
    EXPECT_EQ(view.calendarTitle()->text(), QStringLiteral("2027年1月"));
}

} // namespace
