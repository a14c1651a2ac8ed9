#include "screens/notes/MonthCalendarView.h"

#include "platform/foundation/Date.h"

#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimeEdit>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>

namespace {

struct Result {
    std::optional<QDate> day;
    std::string sms, popup;
    QTime time;
    int calls = 0;
};

class RecordingDelegate : public MonthCalendarViewDelegate {
public:
    Result result;
    void didSelectDate(std::optional<QDate> day, const std::string& remind_sms,
                       const std::string& remind_popup, QTime hourDate) override {
        result = {day, remind_sms, remind_popup, hourDate, result.calls + 1};
    }
};

// The seconds since 1970 of a local wall time.
double localInstant(QDate day, QTime time) {
    return static_cast<double>(QDateTime(day, time, Qt::LocalTime).toMSecsSinceEpoch()) / 1000.0;
}

class MonthCalendarTest : public ::testing::Test {
protected:
    void TearDown() override { qx::Date::setWallClock(nullptr); }
    void pinWallClock(double seconds) {
        qx::Date::setWallClock([seconds] { return qx::Date(seconds); });
    }
    // The days of the grid as the cells show them: 0 for an empty cell.
    static std::vector<int> gridDays(const MonthCalendarView& view) {
        std::vector<int> days;
        for (int row = 0; row < MonthCalendarView::kRows; ++row)
            for (int column = 0; column < MonthCalendarView::kColumns; ++column) {
                const auto day = view.cell(row, column)->representedDate();
                days.push_back(day ? day->day() : 0);
                EXPECT_EQ(view.cell(row, column)->text(),
                          day ? QString::number(day->day()) : QString());
            }
        return days;
    }
    static std::optional<QDate> selectedCell(const MonthCalendarView& view) {
        std::optional<QDate> found;
        int count = 0;
        for (int row = 0; row < MonthCalendarView::kRows; ++row)
            for (int column = 0; column < MonthCalendarView::kColumns; ++column)
                if (view.cell(row, column)->isSelected()) {
                    found = view.cell(row, column)->representedDate();
                    ++count;
                }
        EXPECT_LE(count, 1);
        return found;
    }
};

TEST_F(MonthCalendarTest, TheGridPlacesDayOneUnderItsWeekdayAndFillsRowsInOrder) {
    struct Case {
        Qt::DayOfWeek first;
        QDate month;
        int startIndex; // cell of day 1, row * 7 + column
        int rowsUsed;
    };
    const Case cases[] = {
        {Qt::Sunday, QDate(2025, 3, 1), 6, 6},  // Saturday the 1st, 31 days: all six rows
        {Qt::Monday, QDate(2025, 3, 1), 5, 6},  // the same month, Monday first
        {Qt::Sunday, QDate(2025, 6, 1), 0, 5},  // Sunday the 1st fills row 0 from column 0
        {Qt::Monday, QDate(2025, 9, 1), 0, 5},  // Monday the 1st, Monday first
        {Qt::Sunday, QDate(2026, 2, 1), 0, 4},  // 28 days from column 0: exactly four rows
        {Qt::Monday, QDate(2024, 2, 29), 3, 5}, // leap February, Thursday the 1st
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.month.toString(Qt::ISODate).toStdString() + " first " +
                     std::to_string(c.first));
        MonthCalendarView view(c.first);
        view.setDate(c.month);
        const std::vector<int> days = gridDays(view);
        const int length = c.month.daysInMonth();
        for (int index = 0; index < static_cast<int>(days.size()); ++index) {
            const int expected = index >= c.startIndex && index < c.startIndex + length
                                     ? index - c.startIndex + 1
                                     : 0;
            EXPECT_EQ(days[index], expected) << "cell " << index;
        }
        EXPECT_EQ((c.startIndex + length + 6) / 7, c.rowsUsed);
        // Every represented day is a date of the shown month, read as a plain calendar date.
        const auto day1 = view.cell(c.startIndex / 7, c.startIndex % 7)->representedDate();
        ASSERT_TRUE(day1);
        EXPECT_EQ(*day1, QDate(c.month.year(), c.month.month(), 1));
        // The header follows the first weekday: column 0 names it.
        EXPECT_EQ(
            view.dayLabel(0)->text(),
            MonthCalendarView::locale().standaloneDayName(c.first, QLocale::ShortFormat).toUpper());
    }
}

TEST_F(MonthCalendarTest, ClickingADaySelectsOnlyItAndAnEmptyCellChangesNothing) {
    MonthCalendarView view(Qt::Sunday);
    view.show();
    view.setDate(QDate(2025, 3, 9));
    view.setSelectedDate(QDate(2025, 3, 9));
    EXPECT_EQ(selectedCell(view), QDate(2025, 3, 9));

    QTest::mouseClick(view.cell(0, 0), Qt::LeftButton); // before the 1st: empty
    EXPECT_EQ(view.selectedDate(), QDate(2025, 3, 9));
    EXPECT_EQ(selectedCell(view), QDate(2025, 3, 9));

    QTest::mouseClick(view.cell(3, 4), Qt::LeftButton); // index 25: day 20
    EXPECT_EQ(view.selectedDate(), QDate(2025, 3, 20));
    EXPECT_EQ(selectedCell(view), QDate(2025, 3, 20));

    // The selection follows its day through month steps: shown again when the month is.
    view.nextMonth();
    EXPECT_EQ(selectedCell(view), std::nullopt);
    view.prevMonth();
    EXPECT_EQ(selectedCell(view), QDate(2025, 3, 20));
}

TEST_F(MonthCalendarTest, MonthStepsCrossMonthEndsAndYears) {
    MonthCalendarView view(Qt::Monday);
    view.show();
    view.setDate(QDate(2025, 1, 31));
    QTest::mouseClick(view.nextButton(), Qt::LeftButton);
    EXPECT_EQ(view.date().year(), 2025);
    EXPECT_EQ(view.date().month(), 2);
    const std::vector<int> february = gridDays(view);
    EXPECT_EQ(std::count_if(february.begin(), february.end(), [](int d) { return d != 0; }), 28);
    view.setDate(QDate(2025, 1, 15));
    QTest::mouseClick(view.prevButton(), Qt::LeftButton);
    EXPECT_EQ(view.date(), QDate(2024, 12, 15));
    EXPECT_EQ(view.calendarTitle()->text(), QStringLiteral("2024年12月"));
    view.stepMonth(13);
    EXPECT_EQ(view.date(), QDate(2026, 1, 15));

    // A day that is no date leaves the month shown.
    view.setDate(QDate());
    EXPECT_EQ(view.date(), QDate(2026, 1, 15));
    view.setSelectedDate(QDate(2026, 2, 30));
    EXPECT_EQ(view.selectedDate(), std::nullopt);
    EXPECT_EQ(selectedCell(view), std::nullopt);
}

TEST_F(MonthCalendarTest, ReminderKindsMatchTheirSwitches) {
    struct Case {
        int index;
        const char* sms;
        const char* popup;
    };
    const Case cases[] = {{0, "off", "off"}, {1, "on", "on"}, {2, "off", "on"}, {3, "on", "off"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(MonthCalendarView::remindSwitches(c.index),
                  std::make_pair(std::string(c.sms), std::string(c.popup)));
        EXPECT_EQ(MonthCalendarView::remindIndex(c.sms, c.popup), c.index);
    }
    EXPECT_EQ(MonthCalendarView::remindSwitches(4),
              std::make_pair(std::string("off"), std::string("off")));
    EXPECT_EQ(MonthCalendarView::remindSwitches(-1).first, "off");
    EXPECT_EQ(MonthCalendarView::remindIndex("yes", "on"), -1);
    EXPECT_EQ(MonthCalendarView::remindIndex("", ""), -1);
}

TEST_F(MonthCalendarTest, PresetsAndDoneHandTheDelegateThePickedValues) {
    MonthCalendarView view;
    view.show();
    auto delegate = std::make_shared<RecordingDelegate>();
    view.setDelegate(delegate);
    view.setDate(QDate(2025, 3, 9));
    view.setSelectedDate(QDate(2025, 3, 9));
    view.remindPreset("on", "off", QTime(8, 5));
    EXPECT_EQ(view.remindWayPopUpButton()->currentIndex(), 3);
    EXPECT_EQ(view.remindTimePicker()->time(), QTime(8, 5));
    // An unknown pair keeps the kind; an invalid time keeps the time.
    view.remindPreset("maybe", "on", QTime(25, 0));
    EXPECT_EQ(view.remindWayPopUpButton()->currentIndex(), 3);
    EXPECT_EQ(view.remindTimePicker()->time(), QTime(8, 5));

    view.remindWayPopUpButton()->setCurrentIndex(2);
    QTest::mouseClick(view.doneButton(), Qt::LeftButton);
    EXPECT_EQ(delegate->result.calls, 1);
    EXPECT_EQ(delegate->result.day, QDate(2025, 3, 9));
    EXPECT_EQ(delegate->result.sms, "off");
    EXPECT_EQ(delegate->result.popup, "on");
    EXPECT_EQ(delegate->result.time, QTime(8, 5));
    EXPECT_TRUE(view.isVisible()); // the pop-over is closed by its owner, not by the calendar

    // No day selected: the delegate learns there is none.
    view.setSelectedDate(std::nullopt);
    view.completeEvent();
    EXPECT_EQ(delegate->result.calls, 2);
    EXPECT_EQ(delegate->result.day, std::nullopt);

    // A delegate that is gone receives nothing and nothing breaks.
    delegate.reset();
    view.completeEvent();
}

// Runs under several TZ settings (see the CTest entries): the days here are local days.
TEST_F(MonthCalendarTest, TheZoneOfTheTestIsTheEnvironments) {
    const char* zone = std::getenv("TZ");
    if (!zone || !*zone) GTEST_SKIP() << "TZ is not set";
    const QTimeZone expected{QByteArray(zone)};
    ASSERT_TRUE(expected.isValid()) << zone;
    const QDateTime instant = QDateTime::fromSecsSinceEpoch(1736000000, Qt::UTC);
    EXPECT_EQ(instant.toLocalTime().offsetFromUtc(), expected.offsetFromUtc(instant));
}

TEST_F(MonthCalendarTest, TodayIsTheLocalDayNearMidnightOnBothSides) {
    struct Case {
        QDate day;
        QTime time;
    };
    const Case cases[] = {
        {QDate(2025, 1, 31), QTime(23, 59, 30)},
        {QDate(2025, 2, 1), QTime(0, 0, 30)},
        {QDate(2024, 12, 31), QTime(23, 30)},
        {QDate(2025, 1, 1), QTime(0, 10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.day.toString(Qt::ISODate).toStdString());
        pinWallClock(localInstant(c.day, c.time));
        EXPECT_EQ(MonthCalendarCell::today(), c.day);
        MonthCalendarView view(Qt::Sunday);
        EXPECT_EQ(view.date(), c.day); // a new calendar shows today's month
        int todays = 0;
        for (int row = 0; row < MonthCalendarView::kRows; ++row)
            for (int column = 0; column < MonthCalendarView::kColumns; ++column)
                if (view.cell(row, column)->isToday()) {
                    ++todays;
                    EXPECT_EQ(view.cell(row, column)->representedDate(), c.day);
                }
        EXPECT_EQ(todays, 1);
    }
}

TEST_F(MonthCalendarTest, TheStoredDayIsTheClickedCellsDay) {
    // A clock just after local midnight: in a zone west of UTC the UTC day is still the
    // previous one, east of it (Kiritimati, +14) the UTC day is the previous one as well.
    pinWallClock(localInstant(QDate(2025, 3, 10), QTime(0, 5)));
    MonthCalendarView view(Qt::Monday);
    view.show();
    auto delegate = std::make_shared<RecordingDelegate>();
    view.setDelegate(delegate);
    // The item's stored reminder (an instant) shown as its local day.
    const double reminder = localInstant(QDate(2025, 3, 9), QTime(23, 45));
    view.setDate(MonthCalendarCell::localDay(reminder));
    view.setSelectedDate(MonthCalendarCell::localDay(reminder));
    EXPECT_EQ(selectedCell(view), QDate(2025, 3, 9));

    for (int row = 0; row < MonthCalendarView::kRows; ++row)
        for (int column = 0; column < MonthCalendarView::kColumns; ++column) {
            MonthCalendarCell* cell = view.cell(row, column);
            if (!cell->representedDate()) continue;
            QTest::mouseClick(cell, Qt::LeftButton);
            view.completeEvent();
            ASSERT_TRUE(delegate->result.day);
            EXPECT_EQ(delegate->result.day->day(), cell->text().toInt());
            EXPECT_EQ(delegate->result.day->month(), 3);
            EXPECT_EQ(delegate->result.day->year(), 2025);
        }
    // Local midnight and the last second of a day both read as that day.
    EXPECT_EQ(MonthCalendarCell::localDay(localInstant(QDate(2025, 3, 9), QTime(0, 0))),
              QDate(2025, 3, 9));
    EXPECT_EQ(MonthCalendarCell::localDay(localInstant(QDate(2025, 3, 9), QTime(23, 59, 59))),
              QDate(2025, 3, 9));
}

} // namespace

#include "screens/notes/QXTimelineRemindText.h"

namespace {

// An item's reminder shown in the calendar, a day clicked, done: the item stores the clicked
// day. Runs in every zone of the CTest entries.
TEST_F(MonthCalendarTest, APickedDayIsStoredAsTheItemsReminderDay) {
    pinWallClock(localInstant(QDate(2025, 3, 10), QTime(0, 30)));
    const QXTimelineRemind stored{2025, 3, 9, 23, 45, "off", "on"};
    MonthCalendarView view(Qt::Monday);
    view.show();
    auto delegate = std::make_shared<RecordingDelegate>();
    view.setDelegate(delegate);
    view.setDate(*stored.date());
    view.setSelectedDate(stored.date());
    view.remindPreset(stored.remind_sms, stored.remind_popup, *stored.time());
    EXPECT_EQ(view.remindWayPopUpButton()->currentIndex(), 2);

    // Row 0 holds only Saturday 1 and Sunday 2: Monday March 3 opens row 1.
    QTest::mouseClick(view.cell(1, 0), Qt::LeftButton);
    view.remindWayPopUpButton()->setCurrentIndex(1);
    view.remindTimePicker()->setTime(QTime(7, 0));
    view.completeEvent();
    const QXTimelineRemind next = stored.picked(delegate->result.day, delegate->result.time,
                                                delegate->result.sms, delegate->result.popup);
    EXPECT_EQ(next.year, 2025);
    EXPECT_EQ(next.month, 3);
    EXPECT_EQ(next.day, 3);
    EXPECT_EQ(next.hour, 7);
    EXPECT_EQ(next.minute, 0);
    EXPECT_EQ(QXTimelineRemindText::title(next),
              QStringLiteral("2025-03-03 星期一 07:00 通知+短信"));
    // Nothing selected and no valid time: the stored day and time stay.
    const QXTimelineRemind kept = stored.picked(std::nullopt, QTime(), "off", "off");
    EXPECT_EQ(kept.day, 9);
    EXPECT_EQ(kept.hour, 23);
    EXPECT_EQ(kept.remind_popup, "off");
}

} // namespace
