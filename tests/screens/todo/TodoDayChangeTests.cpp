// The day change: an open smart list and the dates relative to today are read again at local
// midnight (the wall clock moved past it, the replaceable clock advanced to the timer).
#include "TodoScreenFixture.h"

#include "screens/notes/QXDayChangeTimer.h"
#include "screens/todo/QXTodoChunksTableModel.h"
#include "screens/todo/QXTodoLoader.h"
#include "screens/todo/QXTodoMenubarView.h"

#include <QDateTime>

#include <gmock/gmock.h>

#include <chrono>

using namespace qx::test;
using ::testing::ElementsAre;

namespace {

class TodoDayChangeTest : public TodoScreenTest {
protected:
    static Setup dated(QDate day, const char* time) {
        const std::string at = dayText(day) + " " + time;
        return [at](QXTodoChunksModel& item) { item.constant_at = at; };
    }
    static Setup doneAt(std::int64_t micros) {
        return [micros](QXTodoChunksModel& item) {
            item.done = "on";
            item.done_at = micros;
        };
    }
    void openToday() {
        controller->todoMenubarEvent(QXTodoSmartList::placeholder(QXTodoSmartList::kToday),
                                     QXTodoMenubarView::kSmartList);
        ASSERT_TRUE(settled());
    }
};

TEST_F(TodoDayChangeTest, AnOpenTodayListMovesToTheNewDayAtMidnight) {
    const QDate first(2026, 6, 10), second = first.addDays(1);
    setNow(first, QTime(23, 59, 50));
    storeNote("n", "N", "off");
    storeItem("n", "dueFirst", dated(first, "15:30:00"));
    storeItem("n", "doneFirst", doneAt(localMicros(first, QTime(9, 0))));
    storeItem("n", "dueSecond", dated(second, "15:30:00"));
    host();
    openToday();
    EXPECT_THAT(rowTexts(), ElementsAre("dueFirst", "doneFirst"));
    // Nothing is read again before midnight.
    advance(std::chrono::seconds(9));
    EXPECT_THAT(rowTexts(), ElementsAre("dueFirst", "doneFirst"));
    // Past midnight the list is the new day's, without a click.
    setNow(second, QTime(0, 0, 1));
    advance(std::chrono::seconds(2));
    ASSERT_TRUE(pumpUntil([&] { return rowTexts() == std::vector<std::string>{"dueSecond"}; }))
        << ::testing::PrintToString(rowTexts());
    ASSERT_TRUE(settled());
    // And the next midnight too.
    setNow(second, QTime(23, 59, 59));
    clock->advance(std::chrono::hours(24));
    settle();
    setNow(second.addDays(1), QTime(0, 0, 1));
    advance(std::chrono::seconds(2));
    ASSERT_TRUE(pumpUntil([&] { return rowTexts().empty(); }))
        << ::testing::PrintToString(rowTexts());
}

TEST(QXDayChangeTimer, WaitsUntilTheNextLocalMidnight) {
    const QDate day(2026, 6, 10);
    const auto at = [&](QTime time) {
        return double(QDateTime(day, time, Qt::LocalTime).toMSecsSinceEpoch()) / 1000.0;
    };
    using std::chrono::milliseconds;
    EXPECT_EQ(QXDayChangeTimer::untilNextDay(at(QTime(23, 59, 50))), milliseconds(10000));
    EXPECT_EQ(QXDayChangeTimer::untilNextDay(at(QTime(23, 59, 59, 999))), milliseconds(1));
    EXPECT_EQ(QXDayChangeTimer::untilNextDay(at(QTime(0, 0))), std::chrono::hours(24));
}

} // namespace
