/*
 * Drives the to-do repeat pop-over the way a user does: an item is stored, the pop-over opens on
 * it, days, patterns and reminder controls are clicked, and the complete button is pressed. What
 * comes of it is read back from the controller's working copy, the local row (stored), the
 * server's record (serverItem) and the request log. The clock is set with setNow, so the default
 * day and time are known in advance. A save finishes asynchronously in the block registered in
 * SetUp, and complete() must wait for it before rows are compared. A few tests leave the pop-over
 * out and work on the calendar widgets or the controller's static text functions alone.
 */
#include "TodoLogicFixture.h"

#include "platform/ui/Popover.h"
#include "screens/notes/MonthCalendarView.h"
#include "screens/todo/QXMultiCalendarView.h"
#include "screens/todo/QXTodoLoader.h"
#include "screens/todo/QXTodoRepeatController.h"
#include "screens/todo/QXTodoRepeatPopover.h"
#include "ui_support/PopoverLook.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimeEdit>

#include <gmock/gmock.h>

using namespace qx;
using namespace qx::test;
using ::testing::ElementsAre;

namespace {

// One pop-over serves all openings within a test, so tests that open several items in turn also
// show whether state leaks from one opening to the next. googletest builds a new fixture object
// per test, so saves starts at 0 each time.
class TodoRepeatTest : public TodoLogicTest {
protected:
    // The base set-up comes first: the clock, the store and the signed-in user that the following
    // lines rely on are prepared there.
    void SetUp() override {
        TodoLogicTest::SetUp();
        setNow(QDate(2026, 1, 5), QTime(23, 30));
        note = makeTodoNote("重复");
        anchor = new QWidget; // a top-level window: the fixture's tear-down deletes it
        anchor->resize(120, 30);
        anchor->show();
        popover.setTodoRepeatBlock([this](ItemPtr saved) {
            ++saves;
            lastSaved = saved;
        });
    }
    // Closes the pop-over while its anchor still exists; the base tear-down, which deletes the
    // anchor, must come after.
    void TearDown() override {
        popover.close();
        TodoLogicTest::TearDown();
    }

    QXTodoRepeatController* controller() { return popover.repeatController(); }
    // Asks the controller afresh on each call and may give null, so tests that open an item with
    // another pattern check it before use.
    QXMultiCalendarView* calendar() { return controller()->multiCalendarView(); }
    void open(const ItemPtr& item) {
        ASSERT_TRUE(popover.showForChunkModel(item, anchor));
        // A calendar is required only for pattern 0, the custom dates. A failed ASSERT in a helper
        // like this leaves the helper, not the test, so the lines after open() still run.
        ASSERT_TRUE(calendar() || controller()->constant_patternButton()->currentIndex() != 0);
    }
    // Goes to the day's month with the arrow buttons and clicks its cell.
    void clickDay(QDate day) {
        QXMultiCalendarView* view = calendar();
        // Compares the first of the wanted month with the shown date, which gives the right
        // direction whenever the months differ: from 2026-03-05 to 2026-01-09, January 1 is
        // earlier, so the previous button is pressed twice. The guard ends the loop if the buttons
        // stop working.
        for (int guard = 0; guard < 48 && view->date().month() != day.month(); ++guard) {
            const bool forward = QDate(day.year(), day.month(), 1) > view->date();
            QTest::mouseClick(forward ? view->nextButton() : view->prevButton(), Qt::LeftButton);
        }
        // The loop stops on the month number alone, so a view on January 2026 asked for a day in
        // January 2027 would not move; this assertion catches that.
        ASSERT_EQ(view->date().year(), day.year());
        MonthCalendarCell* cell = view->cellOf(day);
        ASSERT_TRUE(cell) << dayText(day);
        QTest::mouseClick(cell, Qt::LeftButton);
    }
    // QComboBox does not emit activated for a programmatic setCurrentIndex, so the controller's
    // handler is called directly after it. The index must be set first for the handler to find the
    // new choice.
    void choosePattern(int index) {
        controller()->constant_patternButton()->setCurrentIndex(index);
        controller()->constantPatternEvent();
    }
    // Presses the complete button; waits for the save when one is made.
    void complete(bool expectSave = true) {
        // Read before the click, so that a save ending during the click itself is still counted.
        // With expectSave false the method returns straight after the click; a test that must
        // prove nothing was sent calls settle() itself.
        const int before = saves;
        QTest::mouseClick(controller()->completeButton(), Qt::LeftButton);
        if (expectSave) {
            ASSERT_TRUE(pumpUntil([&] { return saves > before; }));
            // The callback alone is not enough to wait for, because tests compare the server's
            // record as soon as this returns.
            ASSERT_TRUE(idle());
        }
    }
    // Counts logged requests since the last clearRequestLog. rfind with position 0 is a prefix
    // test, so a path followed by a query string counts as well.
    int itemRequests() const {
        int count = 0;
        for (const std::string& path : requestLog())
            if (path.rfind("/upgrade/todo_chunk", 0) == 0) ++count;
        return count;
    }

    NotePtr note;
    // A QPointer turns null when the fixture's tear-down deletes the window, so it never dangles.
    QPointer<QWidget> anchor;
    QXTodoRepeatPopover popover;
    // Counts finished saves, not presses of the button; complete() compares it with its earlier
    // value, so it need not be reset between items.
    int saves = 0;
    ItemPtr lastSaved;
};

TEST_F(TodoRepeatTest, AnItemWithoutDatesStartsWithTheLocalTodayPicked) {
    // Late and early in the local day: west of UTC the UTC day is already tomorrow at 23:30,
    // east of it still yesterday at 00:30.
    for (QTime time : {QTime(23, 30), QTime(0, 30)}) {
        // With the clock five hours behind UTC, 23:30 on the 5th is 04:30 UTC on the 6th; eight
        // hours ahead, 00:30 on the 5th is 16:30 UTC on the 4th. A day derived from UTC would
        // therefore fail one of the two rounds.
        const QDate today(2026, 1, 5);
        setNow(today, time);
        auto item = makeItem(note, "无日期");
        clearRequestLog();
        open(item);
        ASSERT_TRUE(calendar());
        EXPECT_THAT(calendar()->selectedDateArray(), ElementsAre(today));
        // The default day goes into the controller's own copy of the item. The item passed in must
        // stay empty, as the checks further down confirm.
        EXPECT_EQ(controller()->chunkModel()->constant_dates, "2026-01-05");
        EXPECT_EQ(calendar()->calendarTitle()->text(), "2026年1月");
        MonthCalendarCell* cell = calendar()->cellOf(today);
        ASSERT_TRUE(cell);
        EXPECT_TRUE(cell->isToday());
        EXPECT_TRUE(cell->isSelected());
        // Both neighbours are looked at as well, since a day shifted by the time zone would mark
        // one of them.
        EXPECT_FALSE(calendar()->cellOf(today.addDays(1))->isToday());
        EXPECT_FALSE(calendar()->cellOf(today.addDays(-1))->isToday());
        // Opening writes nothing: the item and its row are untouched.
        EXPECT_EQ(item->constant_dates, "");
        EXPECT_EQ(stored(*item)->constant_dates, "");
        EXPECT_EQ(itemRequests(), 0);
        popover.close();
    }
}

TEST_F(TodoRepeatTest, PickedDaysAreSavedSortedWithTheFirstOccurrenceLocallyAndOnTheServer) {
    struct Case {
        QTime now;
        bool reminder;
        const char* at;
    };
    // The two rounds differ in clock and reminder. With the reminder on, the first occurrence
    // carries a time; with it off, it is the bare date.
    for (const Case& c : {Case{QTime(23, 30), true, "2026-01-09 08:05:00"},
                          Case{QTime(0, 30), false, "2026-01-09"}}) {
        setNow(QDate(2026, 1, 5), c.now);
        auto item = makeItem(note, "三天");
        open(item);
        clickDay(QDate(2026, 1, 5)); // today, picked at opening: unpicked
        clickDay(QDate(2026, 3, 5));
        clickDay(QDate(2026, 1, 9));
        clickDay(QDate(2026, 2, 1));
        // The selection keeps the order of the clicks. Sorting happens on the way to the saved
        // text, so the first occurrence has to come from the earliest day, January 9, and not from
        // the first one clicked, March 5.
        EXPECT_THAT(calendar()->selectedDateArray(),
                    ElementsAre(QDate(2026, 3, 5), QDate(2026, 1, 9), QDate(2026, 2, 1)));
        if (c.reminder) {
            QTest::mouseClick(controller()->remindSwitch(), Qt::LeftButton);
            // isVisibleTo asks whether the row would show if the controller did, so the answer
            // does not depend on the window being on screen.
            EXPECT_TRUE(controller()->remindView()->isVisibleTo(controller()));
            controller()->remindDatePicker()->setTime(QTime(8, 5));
        }
        complete();
        ASSERT_TRUE(lastSaved);
        EXPECT_FALSE(popover.isShown());
        auto row = stored(*item);
        EXPECT_EQ(row->constant_pattern, "date");
        EXPECT_EQ(row->constant_dates, "2026-01-09 2026-02-01 2026-03-05");
        EXPECT_EQ(row->constant_at, c.at);
        EXPECT_EQ(row->notify_popup, c.reminder ? "on" : "off");
        // The new item had no lead time, and the save stores the default "right" even when the
        // reminder is off.
        EXPECT_EQ(row->notify_predefined_aheads, "right");
        // By now the server holds the rule too, so the row must no longer be marked as changed.
        EXPECT_EQ(row->isUpdate, 0);
        const auto remote = serverItem(item->chunk_id);
        EXPECT_EQ(remote["constant_dates"], "2026-01-09 2026-02-01 2026-03-05");
        EXPECT_EQ(remote["constant_at"], c.at);
        EXPECT_EQ(remote["constant_pattern"], "date");
        // The server gets the time twice, inside constant_at and split into hour and minute. The
        // channel was not touched here, so switching the reminder on is expected to turn on both
        // the pop-up and the text message.
        if (c.reminder) {
            EXPECT_EQ(remote["notify_hour"], 8);
            EXPECT_EQ(remote["notify_minute"], 5);
            EXPECT_EQ(remote["notify_sms"], "on");
        }
    }
}

TEST_F(TodoRepeatTest, OnlyTheCustomDatesPatternSavesAndItNeedsADay) {
    auto item = makeItem(note, "模式");
    clearRequestLog();
    open(item);
    choosePattern(1); // "每日重复"
    // A pattern choice reaches the working copy at once, even one that cannot be saved.
    EXPECT_EQ(controller()->chunkModel()->constant_pattern, "every_day");
    EXPECT_FALSE(calendar()->isVisibleTo(controller()));
    complete(false);
    EXPECT_EQ(toastText(), "功能开发中，请选择自选模式");
    EXPECT_TRUE(popover.isShown());

    choosePattern(0);
    EXPECT_TRUE(calendar()->isVisibleTo(controller()));
    // Days picked before a detour through another pattern stay picked.
    clickDay(QDate(2026, 1, 7));
    choosePattern(3);
    choosePattern(0);
    // The day picked at opening, January 5, is still there next to the clicked one; neither the
    // detour nor the return to pattern 0 applies the default again or clears the choice.
    EXPECT_THAT(calendar()->selectedDateArray(), ElementsAre(QDate(2026, 1, 5), QDate(2026, 1, 7)));
    clickDay(QDate(2026, 1, 7));
    clickDay(QDate(2026, 1, 5)); // the only picked day: unpicked, not highlighted
    EXPECT_FALSE(calendar()->cellOf(QDate(2026, 1, 5))->isSelected());
    complete(false);
    EXPECT_EQ(toastText(), "请选择重复日期");
    EXPECT_TRUE(popover.isShown());
    // A wrongly sent request would need time to reach the log, so the events are run before zero
    // is asserted.
    settle();
    EXPECT_EQ(itemRequests(), 0);
    EXPECT_EQ(saves, 0);
    // The working copy has held several patterns by now, yet the row keeps its empty one, since no
    // save took place.
    EXPECT_EQ(stored(*item)->constant_pattern, "");
}

TEST_F(TodoRepeatTest, OnceHidesTheSwitchAndShowsTheReminder) {
    auto item = makeItem(note, "单次");
    open(item);
    EXPECT_FALSE(controller()->remindView()->isVisibleTo(controller()));
    // Index 6 is the last pattern in this test's numbering and has no on/off choice for the
    // reminder: its switch disappears and the reminder row shows although the switch was never
    // pressed.
    choosePattern(6);
    EXPECT_EQ(controller()->constant_patternButton()->currentText(), "单次");
    EXPECT_FALSE(controller()->remindSwitch()->isVisibleTo(controller()));
    EXPECT_TRUE(controller()->remindView()->isVisibleTo(controller()));
    complete(false);
    EXPECT_EQ(toastText(), "功能开发中，请选择自选模式");
    choosePattern(0);
    EXPECT_TRUE(controller()->remindSwitch()->isVisibleTo(controller()));
    // The next opening starts from its own item, not from the pattern left here.
    choosePattern(6);
    popover.close();
    auto other = makeItem(note, "另一个");
    open(other);
    EXPECT_EQ(controller()->constant_patternButton()->currentIndex(), 0);
    EXPECT_TRUE(controller()->remindSwitch()->isVisibleTo(controller()));
    EXPECT_FALSE(controller()->remindView()->isVisibleTo(controller()));
}

// Leaving "单次" for any other pattern hides the time, lead and channel row again while the
// reminder is off, and shows it while it is on.
TEST_F(TodoRepeatTest, LeavingOnceHidesTheReminderRowWhileTheReminderIsOff) {
    auto item = makeItem(note, "切换");
    open(item);
    for (int pattern = 0; pattern < 6; ++pattern) {
        SCOPED_TRACE(pattern);
        // Goes back to 6 in every round, so that each of the patterns 0 to 5 is reached directly
        // from "单次" and not from its neighbour.
        choosePattern(6);
        ASSERT_TRUE(controller()->remindView()->isVisibleTo(controller()));
        choosePattern(pattern);
        EXPECT_FALSE(controller()->remindSwitch()->isChecked());
        EXPECT_FALSE(controller()->remindView()->isVisibleTo(controller()));
    }
    // From here the reminder is on, and the same way out of "单次" must leave the row visible.
    QTest::mouseClick(controller()->remindSwitch(), Qt::LeftButton);
    choosePattern(6);
    choosePattern(3);
    EXPECT_TRUE(controller()->remindView()->isVisibleTo(controller()));
}

// Switching a reminder on offers the present time (a user who keeps it is reminded now, not at
// midnight); an item's own reminder time is kept.
TEST_F(TodoRepeatTest, SwitchingTheReminderOnOffersNow) {
    setNow(QDate(2026, 1, 5), QTime(14, 37, 20));
    auto item = makeItem(note, "提醒我");
    open(item);
    // The clock stands at 14:37:20 but the picker is expected to hold 14:37 with no seconds; QTime
    // compares those too.
    EXPECT_EQ(controller()->remindDatePicker()->time(), QTime(14, 37));
    // The clock moves on between opening and switching, so 14:52 can only come from the moment of
    // the switch and not from the opening.
    setNow(QDate(2026, 1, 5), QTime(14, 52));
    QTest::mouseClick(controller()->remindSwitch(), Qt::LeftButton);
    ASSERT_TRUE(controller()->remindSwitch()->isChecked());
    EXPECT_EQ(controller()->remindDatePicker()->time(), QTime(14, 52));
    // A time picked, the switch off and on again in the same opening: the picked time stays.
    controller()->remindDatePicker()->setTime(QTime(9, 30));
    // Yet another clock time, so that a picker wrongly refilled with now would show 15:03 and not
    // the picked 9:30.
    setNow(QDate(2026, 1, 5), QTime(15, 3));
    QTest::mouseClick(controller()->remindSwitch(), Qt::LeftButton);
    ASSERT_FALSE(controller()->remindSwitch()->isChecked());
    QTest::mouseClick(controller()->remindSwitch(), Qt::LeftButton);
    ASSERT_TRUE(controller()->remindSwitch()->isChecked());
    EXPECT_EQ(controller()->remindDatePicker()->time(), QTime(9, 30));
    controller()->remindDatePicker()->setTime(QTime(14, 52));
    complete();
    // The date part is the day picked by default at opening, and the seconds are written as 00.
    EXPECT_EQ(stored(*item)->constant_at, "2026-01-05 14:52:00");
    popover.close();

    auto timed = makeItem(note, "定时", [](QXTodoChunksModel& i) {
        i.constant_pattern = "date";
        i.constant_dates = "2026-01-06";
        i.constant_at = "2026-01-06 08:05:00";
        i.notify_popup = "on";
        i.notify_hour = 8;
        i.notify_minute = 5;
    });
    open(timed);
    EXPECT_EQ(controller()->remindDatePicker()->time(), QTime(8, 5));
    // Off and on again: the item's own time, not now.
    ASSERT_TRUE(controller()->remindSwitch()->isChecked());
    QTest::mouseClick(controller()->remindSwitch(), Qt::LeftButton);
    QTest::mouseClick(controller()->remindSwitch(), Qt::LeftButton);
    EXPECT_TRUE(controller()->remindSwitch()->isChecked());
    EXPECT_EQ(controller()->remindDatePicker()->time(), QTime(8, 5));
}

// Hung from a button at the window's right edge, the pop-over stays inside the window; it
// shrinks to a pattern without a view of its own and grows back; its lists show every entry.
TEST_F(TodoRepeatTest, ThePopoverStaysInsideTheWindowAndFitsItsContent) {
    QWidget window;
    window.resize(900, 640);
    auto* button = new QWidget(&window);
    // The button ends 20 pixels from the right edge of a 900-pixel window, so a pop-over simply
    // hung under it would run over the edge.
    button->setGeometry(800, 20, 80, 24);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto item = makeItem(note, "边上");
    ASSERT_TRUE(popover.showForChunkModel(item, button));
    QWidget* frame = popover.popover().window();
    ASSERT_NE(frame, nullptr);
    // A top-level window's geometry is in screen coordinates, so the host window's rectangle is
    // mapped to them before the two are compared.
    const QRect inside(window.mapToGlobal(QPoint(0, 0)), window.size());
    EXPECT_TRUE(inside.contains(frame->geometry()))
        << frame->geometry().x() << " " << frame->geometry().width();
    const int withCalendar = frame->height();
    choosePattern(1);
    EXPECT_LT(frame->height(), withCalendar - 100);
    // Shrinking must bring the frame to its preferred size exactly, leaving no empty space where
    // the calendar was.
    EXPECT_EQ(frame->size(), frame->sizeHint());
    EXPECT_TRUE(inside.contains(frame->geometry()));
    choosePattern(0);
    EXPECT_EQ(frame->height(), withCalendar);
    // The thin look of the program's pop-overs: a one-pixel edge, no grey band.
    expectThinPopoverFrame(frame);
    for (QComboBox* box : {controller()->constant_patternButton(),
                           controller()->remindAheadButton(), controller()->remindWayButton()}) {
        const QFontMetrics metrics(box->font());
        for (int i = 0; i < box->count(); ++i) {
            SCOPED_TRACE(box->itemText(i).toStdString());
            // Measured with the box's own font: a list or field narrower than an entry's text
            // would cut it off.
            EXPECT_GE(box->view()->minimumWidth(), metrics.horizontalAdvance(box->itemText(i)));
            EXPECT_GE(box->sizeHint().width(), metrics.horizontalAdvance(box->itemText(i)));
        }
    }
    popover.close();
}

// Hung from a button near the window's top, with the last entries chosen (the style opens a list
// with its chosen entry over the field, so the list reaches up): every drop-down's list opens
// inside the window, not above its top edge, though the screen has room there.
TEST_F(TodoRepeatTest, TheDropDownListsOpenInsideTheWindow) {
    QWidget window;
    const QRect screen = window.screen()->availableGeometry();
    // Starting a third of the way down leaves screen space above the window. A list kept merely on
    // the screen could then still stick out over the window's top and would fail here.
    window.setGeometry(screen.left() + 20, screen.top() + screen.height() / 3, 520,
                       screen.height() * 2 / 3 - 20);
    auto* button = new QWidget(&window);
    button->setGeometry(400, 4, 80, 20);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto item = makeItem(note, "靠上");
    ASSERT_TRUE(popover.showForChunkModel(item, button));
    choosePattern(6); // once: the reminder's lists are shown too
    // Lets the layout take in the newly shown reminder row before positions are used.
    QApplication::processEvents();
    const QRect inside(window.mapToGlobal(QPoint(0, 0)), window.size());
    for (QComboBox* box : {controller()->constant_patternButton(),
                           controller()->remindAheadButton(), controller()->remindWayButton()}) {
        SCOPED_TRACE(box->itemText(0).toStdString());
        ASSERT_TRUE(box->isVisible());
        box->setCurrentIndex(box->count() - 1);
        box->showPopup();
        // The view sits inside the drop-down's own top-level container, and it is that container's
        // place on the screen that counts.
        QWidget* list = box->view()->window();
        ASSERT_TRUE(list->isVisible());
        EXPECT_TRUE(inside.contains(list->geometry()))
            << list->geometry().y() << " above " << inside.top();
        box->hidePopup();
    }
    popover.close();
}

// The channel pop-up shows the item's channels; a flag left empty counts as "off".
TEST_F(TodoRepeatTest, TheChannelShownFollowsTheItemsFlags) {
    struct Case {
        const char* sms;
        const char* popup;
        const char* shown;
    };
    const Case cases[] = {
        {"on", "on", "通知+短信"}, {"off", "on", "通知"}, {"", "on", "通知"},
        {"on", "off", "短信"},     {"on", "", "短信"},    {"", "", "提醒方式"},
    };
    // The pattern "every_day" keeps the calendar out of play; open() accepts a missing calendar
    // because the pattern index is then not 0. With neither flag on, the field falls back to its
    // caption "提醒方式".
    for (const Case& c : cases) {
        auto item = makeItem(note, "渠道", [&](QXTodoChunksModel& i) {
            i.constant_pattern = "every_day";
            i.constant_at = "2026-01-06 08:00:00";
            i.notify_sms = c.sms;
            i.notify_popup = c.popup;
        });
        open(item);
        EXPECT_EQ(controller()->remindWayButton()->currentText().toStdString(), c.shown)
            << "sms '" << c.sms << "' popup '" << c.popup << "'";
        popover.close();
    }
}

TEST_F(TodoRepeatTest, LeadTimeDefaultsToRightAndReadsTheFirstId) {
    auto plain = makeItem(note, "提前");
    open(plain);
    EXPECT_EQ(controller()->chunkModel()->notify_predefined_aheads, "right");
    EXPECT_EQ(controller()->remindAheadButton()->currentIndex(), 0);
    popover.close();
    auto two =
        makeItem(note, "两个", [](QXTodoChunksModel& i) { i.notify_predefined_aheads = "30m 1d"; });
    open(two);
    // Of "30m 1d" the field can show one entry, and the first id wins. Choosing another entry
    // afterwards replaces the whole text, leaving "1d" and not "30m 1d".
    EXPECT_EQ(controller()->remindAheadButton()->currentText(), "提前30分钟提醒");
    controller()->remindAheadButton()->setCurrentIndex(6);
    controller()->remindAheadEvent();
    EXPECT_EQ(controller()->chunkModel()->notify_predefined_aheads, "1d");
}

TEST_F(TodoRepeatTest, MonthStepsCrossYearsAndLeaveTheThirtyFirst) {
    QXMultiCalendarView view;
    view.setDate(QDate(2026, 12, 15));
    view.nextMonth();
    EXPECT_EQ(view.date(), QDate(2027, 1, 15));
    EXPECT_EQ(view.calendarTitle()->text(), "2027年1月");
    view.setDate(QDate(2026, 1, 31));
    view.prevMonth();
    // December has a 31st, so the day is kept; February 2026 does not, so stepping there from
    // January 31 or March 31 lands on the 28th and does not spill into March.
    EXPECT_EQ(view.date(), QDate(2025, 12, 31));
    view.setDate(QDate(2026, 1, 31));
    view.nextMonth();
    EXPECT_EQ(view.date(), QDate(2026, 2, 28));
    view.setDate(QDate(2026, 3, 31));
    view.prevMonth();
    EXPECT_EQ(view.date(), QDate(2026, 2, 28));
    // February 2026 starts on a Sunday: with Monday first it fills row 0 from column 6.
    EXPECT_EQ(view.cell(0, 6)->representedDate(), QDate(2026, 2, 1));
    // Cells before the first of the month carry no date at all, not a day of the neighbouring
    // month.
    EXPECT_FALSE(view.cell(0, 0)->representedDate());
    EXPECT_EQ(view.dayLabel(0)->text(), "周一");
    // A cell outside the month takes no pick; a day clicked twice is unpicked.
    QTest::mouseClick(view.cell(0, 0), Qt::LeftButton);
    EXPECT_TRUE(view.selectedDateArray().empty());
    view.show();
    QTest::mouseClick(view.cellOf(QDate(2026, 2, 10)), Qt::LeftButton);
    EXPECT_THAT(view.selectedDateArray(), ElementsAre(QDate(2026, 2, 10)));
    QTest::mouseClick(view.cellOf(QDate(2026, 2, 10)), Qt::LeftButton);
    EXPECT_TRUE(view.selectedDateArray().empty());
    EXPECT_FALSE(view.cellOf(QDate(2026, 2, 10))->isSelected());
}

// One rule for the program's calendars: the to-do calendar and the timeline's start their weeks
// on the same day, Monday, whatever the locale data says.
TEST_F(TodoRepeatTest, TheTodoAndTimelineCalendarsStartTheirWeeksOnMonday) {
    QXMultiCalendarView todo;
    MonthCalendarView timeline;
    EXPECT_EQ(timeline.firstWeekday(), Qt::Monday);
    for (int column = 0; column < MonthCalendarView::kColumns; ++column)
        EXPECT_EQ(todo.dayLabel(column)->text(), timeline.dayLabel(column)->text()) << column;
    // Two calendars that agree could still both start on Sunday, so the first label is pinned down
    // as well.
    EXPECT_EQ(timeline.dayLabel(0)->text(), "周一");
    todo.setDate(QDate(2026, 2, 10));
    timeline.setDate(QDate(2026, 2, 10));
    EXPECT_EQ(todo.cell(0, 6)->representedDate(), QDate(2026, 2, 1));
    EXPECT_EQ(timeline.cell(0, 6)->representedDate(), QDate(2026, 2, 1));
}

TEST_F(TodoRepeatTest, StoredDaysBeforeTheOccurrenceAreDroppedAtOpening) {
    auto item = makeItem(note, "旧日期", [](QXTodoChunksModel& i) {
        i.constant_pattern = "date";
        i.constant_dates = "2026-01-02 2026-01-09 2026-02-01";
        i.constant_at = "2026-01-09";
    });
    open(item);
    // constant_at, January 9, acts as the lower bound: January 2 falls out, while a day equal to
    // the bound stays.
    EXPECT_THAT(calendar()->selectedDateArray(), ElementsAre(QDate(2026, 1, 9), QDate(2026, 2, 1)));
    EXPECT_EQ(controller()->chunkModel()->constant_dates, "2026-01-09 2026-02-01");
    // The calendar opens at the first remaining day and not at today, January 5.
    EXPECT_EQ(calendar()->date(), QDate(2026, 1, 9));
    // The row keeps all three days, since the trimming happens in the working copy and would reach
    // the row only with a save.
    EXPECT_EQ(stored(*item)->constant_dates, "2026-01-02 2026-01-09 2026-02-01");
}

TEST_F(TodoRepeatTest, PendingTypingIsSavedFirstAndOnlyTheRuleGoesOntoTheStoredRow) {
    auto item = makeItem(note, "旧文字");
    std::vector<std::string> order;
    // Stands in for the editor's unsaved text: run at completion, it writes new content to the row
    // behind the pop-over's back. The save must then read the row again, or the old text in its
    // copy would overwrite the typing.
    popover.setSavePendingBlock([&] {
        order.push_back("typing");
        auto row = stored(*item);
        row->setContent(body("刚输入的"));
        QXTodoRequestModel::loadTodoChunkUpdateChunkModel(row, {});
    });
    open(item); // the pop-over's copy holds "旧文字"
    // Pinned from the row menu while the pop-over is open.
    auto pinned = stored(*item);
    // A second change made after the pop-over took its copy. It is written to the local row alone,
    // so finding it on the server later shows that the save starts from the current row.
    pinned->top = "on";
    pinned->top_at = 99;
    ASSERT_TRUE(pinned->updateToDB());
    clickDay(QDate(2026, 1, 20));
    complete();
    EXPECT_THAT(order, ElementsAre("typing"));
    auto row = stored(*item);
    EXPECT_EQ(row->content_text, "刚输入的");
    EXPECT_EQ(row->top, "on");
    // January 5 is the day picked at opening; clicking January 20 adds to it.
    EXPECT_EQ(row->constant_dates, "2026-01-05 2026-01-20");
    const auto remote = serverItem(item->chunk_id);
    EXPECT_EQ(remote["constant_dates"], "2026-01-05 2026-01-20");
    EXPECT_EQ(remote["top"], "on");
    EXPECT_NE(remote["content"].get<std::string>().find("刚输入的"), std::string::npos);
}

TEST_F(TodoRepeatTest, ADoubleCompleteSavesOnceAndFinishedItemsDoNotOpen) {
    auto item = makeItem(note, "一次");
    clearRequestLog();
    open(item);
    QTest::mouseClick(controller()->completeButton(), Qt::LeftButton);
    // Sent before the events of the first click have been run, so the second press arrives while
    // the first save may still be under way.
    QTest::mouseClick(controller()->completeButton(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return saves == 1; }));
    ASSERT_TRUE(idle());
    // Gives a second save time to show up before the counts are compared with one.
    settle();
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(itemRequests(), 1);
    EXPECT_EQ(stored(*item)->constant_dates, "2026-01-05");

    // Works on copies, so the item just saved is not altered. Finished, given-up and null items
    // are refused with false.
    auto done = item->copy();
    done->done = "on";
    EXPECT_FALSE(popover.showForChunkModel(done, anchor));
    auto givenUp = item->copy();
    givenUp->closed = "on";
    EXPECT_FALSE(popover.showForChunkModel(givenUp, anchor));
    EXPECT_FALSE(popover.showForChunkModel(nullptr, anchor));
}

TEST_F(TodoRepeatTest, RuleTexts) {
    // January 9 is passed twice and appears once: the text is sorted and free of duplicates
    // whatever the input order.
    EXPECT_EQ(QXTodoRepeatController::datesText(
                  {QDate(2026, 3, 5), QDate(2026, 1, 9), QDate(2026, 2, 1), QDate(2026, 1, 9)}),
              "2026-01-09 2026-02-01 2026-03-05");
    EXPECT_EQ(QXTodoRepeatController::firstOccurrence(QDate(2026, 1, 9), true, 8, 5),
              "2026-01-09 08:05:00");
    // Without a reminder the hour and minute passed in are ignored.
    EXPECT_EQ(QXTodoRepeatController::firstOccurrence(QDate(2026, 1, 9), false, 8, 5),
              "2026-01-09");
    // Only complete, zero-padded dates that exist are taken: "junk", February 30, the date with a
    // trailing x, the empty piece between two spaces and "2026-3-6" are skipped. The repeated
    // March 5 counts once, and the order of the text is kept. An invalid QDate as the second
    // argument sets no lower bound.
    EXPECT_THAT(QXTodoRepeatController::datesFrom("junk 2026-02-30 2026-03-05x  2026-03-05 "
                                                  "2026-3-6 2026-01-01 2026-03-05",
                                                  QDate()),
                ElementsAre(QDate(2026, 3, 5), QDate(2026, 1, 1)));
    EXPECT_THAT(QXTodoRepeatController::datesFrom("2026-01-01 2026-03-05", QDate(2026, 2, 1)),
                ElementsAre(QDate(2026, 3, 5)));
}

// Records pulled from the server with fields no client would write: shown without a crash,
// and nothing is written or sent until the user saves.
TEST_F(TodoRepeatTest, BadRecordsFromSyncOpenWithoutWritingAnything) {
    const std::string uid = userId();
    auto chunk = [&](const char* id, nlohmann::json fields) {
        fields["chunk_id"] = id;
        fields["note_id"] = note->note_id;
        // emplace leaves a key alone that is already there, so a record's own broken content or
        // done value survives and the defaults fill in just what it lacks.
        fields.emplace("content", R"({"version":"101","content":[{"type":0,"text":"x"}]})");
        fields.emplace("done", "off");
        fields.emplace("closed", "off");
        return fields;
    };
    nlohmann::json records = nlohmann::json::array({
        chunk("notJson", {{"content", "this is { not json"}}),
        chunk(
            "emptyAt",
            {{"constant_pattern", "date"}, {"constant_at", ""}, {"constant_dates", "2026-01-09"}}),
        chunk("badMonth", {{"constant_pattern", "date"},
                           {"constant_at", "2026-13-45"},
                           {"constant_dates", "2026-13-45 2026-01-09"}}),
        chunk("short", {{"constant_pattern", "date"},
                        {"constant_at", "2026-01"},
                        {"constant_dates", "2026-01-20"}}),
        chunk("junkDates", {{"constant_pattern", "date"},
                            {"constant_at", "2026-01-09"},
                            {"constant_dates", "junk ,, 2026-02-30 2026-01-20x 2026-01-20"}}),
        chunk("unknown", {{"constant_pattern", "every_fortnight"}, {"constant_at", "2026-01-09"}}),
        chunk("maybe", {{"done", "maybe"}, {"constant_at", "2026-01-05"}}),
    });
    ASSERT_EQ(server->seed("todo_chunk", uid, records), 7);
    bool pulled = false;
    QXTodoRequestModel::loadLatestTodoChunksCompleteBlock([&](bool) { pulled = true; });
    ASSERT_TRUE(pumpUntil([&] { return pulled; }));
    ASSERT_TRUE(idle());
    ASSERT_EQ(itemsOf(note->note_id).size(), 7u);

    // Includes update_at and isUpdate, so that even a write storing the same values again would
    // show up as a difference.
    auto snapshot = [&] {
        std::vector<std::string> rows;
        for (const auto& row : itemsOf(note->note_id))
            rows.push_back(row->chunk_id + "|" + row->content() + "|" + row->constant_pattern +
                           "|" + row->constant_at + "|" + row->constant_dates + "|" + row->done +
                           "|" + std::to_string(row->update_at) + "|" +
                           std::to_string(row->isUpdate));
        return rows;
    };
    const auto before = snapshot();
    // Cleared after the pull, so that later requests can only come from showing the records.
    clearRequestLog();

    QXTodoLoader loader;
    std::vector<QXTodoLoader::RowPtr> shown;
    bool loaded = false;
    loader.loadItems(note->note_id, [&](std::vector<QXTodoLoader::RowPtr> items) {
        shown = std::move(items);
        loaded = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return loaded; }));
    ASSERT_EQ(shown.size(), 7u);
    for (const QXTodoLoader::RowPtr& item : shown) {
        // Each row's item as the editor opens it: read in full by key.
        ASSERT_TRUE(popover.showForChunkModel(item->record(), anchor)) << item->chunk_id;
        settle();
        // A pattern other than custom dates may have no calendar or a hidden one; such a row
        // counts as having no days.
        const auto days = calendar() && calendar()->isVisibleTo(controller())
                              ? calendar()->selectedDateArray()
                              : std::vector<QDate>{};
        for (const QDate& day : days)
            EXPECT_TRUE(day.isValid()) << item->chunk_id;
        if (item->chunk_id == "junkDates") {
            EXPECT_THAT(days, ElementsAre(QDate(2026, 1, 20)));
        }
        // Its constant_at, "2026-13-45", is no date and so cannot act as a lower bound; the one
        // valid stored day is still shown.
        if (item->chunk_id == "badMonth") {
            EXPECT_THAT(days, ElementsAre(QDate(2026, 1, 9)));
        }
        if (item->chunk_id == "short") {
            EXPECT_THAT(days, ElementsAre(QDate(2026, 1, 20)));
        }
        popover.close();
    }
    // The smart lists read the same records by their dates and states, and must not write to them
    // either.
    for (const char* list : {QXTodoSmartList::kToday, QXTodoSmartList::kFuture,
                             QXTodoSmartList::kExpired, QXTodoSmartList::kDone}) {
        loaded = false;
        loader.loadItems(list, [&](std::vector<QXTodoLoader::RowPtr>) { loaded = true; });
        ASSERT_TRUE(pumpUntil([&] { return loaded; }));
    }
    settle();
    EXPECT_EQ(itemRequests(), 0);
    EXPECT_EQ(snapshot(), before);

    // The user's save is the first write, and it replaces the junk with a clean rule.
    auto junk = stored(note->note_id, "junkDates");
    ASSERT_TRUE(popover.showForChunkModel(junk, anchor));
    complete();
    // The one usable day is what remains of the stored text. constant_at moves along from January
    // 9 to January 20, because it is derived from the first picked day, without a time as no
    // reminder is set.
    EXPECT_EQ(stored(*junk)->constant_dates, "2026-01-20");
    EXPECT_EQ(stored(*junk)->constant_at, "2026-01-20");
}

} // namespace
