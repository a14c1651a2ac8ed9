#include "TimelineScreenFixture.h"

#include "platform/ui/Popover.h"
#include "screens/notes/MonthCalendarView.h"
#include "screens/notes/QXTimelineItemModel.h"
#include "ui_support/PopoverLook.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTimeEdit>

#include <gtest/gtest.h>

namespace qx::test {
namespace {

// The calendar of the timeline screen. Runs again in a zone west of UTC, one east of it and
// the one fourteen hours ahead (CTest entries notes_calendar_tz_*).
using TimelineScreenCalendarTest = TimelineScreenTest;

MonthCalendarCell* cellOfDay(MonthCalendarView* calendar, int day) {
    for (int r = 0; r < MonthCalendarView::kRows; ++r)
        for (int c = 0; c < MonthCalendarView::kColumns; ++c)
            if (calendar->cell(r, c)->text() == QString::number(day)) return calendar->cell(r, c);
    return nullptr;
}

// The timeline's calendar starts its weeks on Monday, as the to-do calendar does, in the thin
// pop-over of the program, inside the window.
TEST_F(TimelineScreenCalendarTest, WeeksStartOnMondayInAThinPopoverInsideTheWindow) {
    const std::string note = makeNote("周");
    makeItem(note, "开会", {2025, 3, 9, 8, 5, "off", "on"});
    open();
    screen->calendarEvent();
    MonthCalendarView* calendar = screen->calendarView();
    ASSERT_NE(calendar, nullptr);
    EXPECT_EQ(calendar->firstWeekday(), Qt::Monday);
    EXPECT_EQ(calendar->dayLabel(0)->text(), QStringLiteral("周一"));
    // March 2025 begins on a Saturday (column 5); Monday the 3rd opens row 1.
    EXPECT_EQ(calendar->cell(0, 5)->text(), QStringLiteral("1"));
    EXPECT_EQ(calendar->cell(1, 0)->text(), QStringLiteral("3"));
    expectThinPopoverFrame(screen->calendarPopover()->window());
    expectInsideWindow(screen->calendarPopover()->window(), screen->remindBtn());
}

TEST_F(TimelineScreenCalendarTest, PickedDayIsStoredAsTheClickedCellsDay) {
    const std::string note = makeNote("日历");
    const std::string item = makeItem(note, "开会", {2025, 3, 9, 8, 5, "off", "on"});
    open();
    type(QStringLiteral("中")); // pending while the reminder changes
    screen->calendarEvent();
    MonthCalendarView* calendar = screen->calendarView();
    ASSERT_NE(calendar, nullptr);
    EXPECT_TRUE(screen->calendarPopover()->isShown());
    // Preset from the item: its month, its day selected, its kind and time.
    EXPECT_EQ(calendar->date().month(), 3);
    EXPECT_EQ(calendar->selectedDate(), QDate(2025, 3, 9));
    EXPECT_EQ(calendar->remindWayPopUpButton()->currentIndex(), 2);
    EXPECT_EQ(calendar->remindTimePicker()->time(), QTime(8, 5));
    // The user clicks the 31st, picks "短信" and 23:45, then done.
    MonthCalendarCell* cell = cellOfDay(calendar, 31);
    ASSERT_NE(cell, nullptr);
    QTest::mouseClick(cell, Qt::LeftButton);
    calendar->remindWayPopUpButton()->setCurrentIndex(3);
    calendar->remindTimePicker()->setTime(QTime(23, 45));
    QTest::mouseClick(calendar->doneButton(), Qt::LeftButton);
    type(QStringLiteral("间")); // while the reminder's update is on its way
    EXPECT_FALSE(screen->calendarPopover()->isShown());
    const auto stored = storedItem(item);
    EXPECT_EQ(stored->remind_year, 2025);
    EXPECT_EQ(stored->remind_month, 3);
    EXPECT_EQ(stored->remind_day, 31);
    EXPECT_EQ(stored->remind_hour, 23);
    EXPECT_EQ(stored->remind_minute, 45);
    EXPECT_EQ(stored->remind_sms, "on");
    EXPECT_EQ(stored->remind_popup, "off");
    EXPECT_EQ(screen->remindBtn()->text(), QStringLiteral("2025-03-31 星期一 23:45 短信"));
    // The reload after the pick (and after its reply) keeps what the editor holds.
    ASSERT_TRUE(idle());
    settle();
    EXPECT_EQ(editorText(), QStringLiteral("开会中间"));
    EXPECT_EQ(storedItem(item)->content_text, "开会中"); // saved before the reminder
    EXPECT_EQ(storedItem(item)->remind_day, 31);
    // The pop-over is made once and reused.
    MonthCalendarView* first = calendar;
    screen->calendarEvent();
    EXPECT_EQ(screen->calendarView(), first);
    EXPECT_EQ(calendar->selectedDate(), QDate(2025, 3, 31));
    screen->calendarPopover()->close();
}

// The text's save is held by the server before it writes it; the reminder picked meanwhile
// leaves after it, so the picked day is the last word on the server and here.
TEST_F(TimelineScreenCalendarTest, AReminderPickedWhileTheTextIsSavingIsTheLastWord) {
    const std::string note = makeNote("日历");
    const std::string item = makeItem(note, "开会", {2025, 3, 9, 8, 5, "off", "on"});
    open();
    server::PathFault held;
    held.delay = std::chrono::minutes(1); // until released
    held.holdBeforeEndpoint = true;
    held.times = 1;
    server->setFault("/timeline_chunk", held);
    type(QStringLiteral("中"));
    screen->calendarEvent();
    MonthCalendarView* calendar = screen->calendarView();
    ASSERT_NE(calendar, nullptr);
    MonthCalendarCell* cell = cellOfDay(calendar, 31);
    ASSERT_NE(cell, nullptr);
    QTest::mouseClick(cell, Qt::LeftButton);
    QTest::mouseClick(calendar->doneButton(), Qt::LeftButton); // saves the text, then the day
    ASSERT_TRUE(pumpUntil([&] { return server->heldReplies() == 1; }));
    server->releaseHeldReplies();
    ASSERT_TRUE(idle());
    settle();
    const auto onServer =
        server->record("timeline_chunk", server->userIdForUsername(username), item);
    EXPECT_EQ(onServer["remind_day"], 31) << onServer.dump();
    EXPECT_EQ(storedItem(item)->remind_day, 31);
    EXPECT_EQ(storedItem(item)->content_text, "开会中");
    EXPECT_EQ(storedItem(item)->isUpdate, 0);
}

TEST_F(TimelineScreenCalendarTest, BadStoredRemindersShowNothingAndWriteNothing) {
    struct Case {
        const char* name;
        TimelineScreenTest::Remind remind;
        bool titled;
        std::optional<QDate> selected;
    };
    const Case cases[] = {
        {"zeros", {0, 0, 0, 0, 0, "x", "y"}, false, std::nullopt},
        {"month 13", {2025, 13, 1, 8, 0, "off", "on"}, false, std::nullopt},
        // A day without a clock time: no title, the day is still preset.
        {"minute 60", {2025, 3, 1, 8, 60, "off", "on"}, false, QDate(2025, 3, 1)},
        // 02:30 on the spring-forward day of Los Angeles (an ordinary time elsewhere).
        {"DST gap", {2025, 3, 9, 2, 30, "on", "on"}, true, QDate(2025, 3, 9)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string note = makeNote(c.name);
        QXTimelineChunksModel item;
        item.note_id = note;
        item.chunk_id = std::string("bad-") + c.name;
        item.setContent(QXTimelineItemAdder::body("坏"));
        c.remind.storeIn(item);
        ASSERT_TRUE(item.saveToDB());
        open();
        screen->openNote(note);
        settle();
        EXPECT_EQ(screen->openItemId(), item.chunk_id);
        EXPECT_EQ(screen->remindBtn()->text().isEmpty(), !c.titled);
        clearRequestLog();
        screen->calendarEvent();
        MonthCalendarView* calendar = screen->calendarView();
        EXPECT_EQ(calendar->selectedDate(), c.selected);
        screen->calendarPopover()->close();
        // Nothing is written unless the user edits.
        const auto stored = storedItem(item.chunk_id);
        EXPECT_EQ(stored->remind_month, c.remind.month);
        EXPECT_EQ(stored->remind_minute, c.remind.minute);
        EXPECT_EQ(itemRequests(), 0);
    }
}

TEST_F(TimelineScreenCalendarTest, NoDayPickedKeepsTheStoredDay) {
    const std::string note = makeNote("无日");
    const std::string item = makeItem(note, "x", {2025, 3, 9, 8, 5, "off", "on"});
    open();
    screen->didSelectDate(std::nullopt, "on", "on", QTime(10, 0));
    ASSERT_TRUE(idle());
    const auto stored = storedItem(item);
    EXPECT_EQ(stored->remind_day, 9);
    EXPECT_EQ(stored->remind_hour, 10);
    EXPECT_EQ(stored->remind_sms, "on");
}

TEST_F(TimelineScreenCalendarTest, AnUnreadableBodyShowsEmptyAndIsKeptUntilTheUserTypes) {
    const std::string note = makeNote("坏正文");
    QXTimelineChunksModel item;
    item.note_id = note;
    item.chunk_id = "unreadable";
    item.setContent("{not a body");
    QXTimelineRemind{2025, 3, 9, 8, 5, "off", "off"}.storeIn(item);
    ASSERT_TRUE(item.saveToDB());
    open();
    EXPECT_EQ(screen->openItemId(), "unreadable");
    EXPECT_TRUE(editorText().isEmpty());
    clearRequestLog();
    editor()->rteDelegate->textViewDidResignFirstResponder(editor());
    advance(std::chrono::seconds(6));
    EXPECT_EQ(storedItem("unreadable")->content(), "{not a body");
    EXPECT_EQ(itemRequests(), 0);
    type(QStringLiteral("新"));
    screen->textViewEditingDidComplete();
    EXPECT_EQ(storedItem("unreadable")->content_text, "新");
    ASSERT_TRUE(idle());
}

} // namespace
} // namespace qx::test
