// The item editor: the 5-second autosave on the dispatch clock, saving before every refill,
// the date line, and showing an item without it counting as an edit.
#include "TodoScreenFixture.h"

#include "model/ui/QXColorUI.h"
#include "screens/notes/editor/RichTextEditor.h"
#include "screens/todo/QXTodoAddField.h"
#include "screens/todo/QXTodoRepeatButton.h"

#include <set>

#include "screens/todo/QXMultiCalendarView.h"
#include "screens/todo/QXTodoRepeatController.h"
#include "screens/todo/QXTodoRepeatPopover.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QTimeEdit>

#include <gmock/gmock.h>

using namespace qx::test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Puts two items in one note and opens the screen on "first", so a test can type at once without
// clicking a row. The tests then move the replaceable clock past the autosave, or force a save by
// refilling the editor, and compare three places: the stored row, the server's copy and the
// editor. lastTextChangeTime() links them: it is above 0 while typing waits to be saved and 0 once
// nothing is pending.
class TodoEditorTest : public TodoScreenTest {
protected:
    void SetUp() override {
        TodoScreenTest::SetUp();
        note = makeTodoNote("工作");
        second = makeItem(note, "second", [](QXTodoChunksModel& i) { i.sort = 1; });
        first = makeItem(note, "first", [](QXTodoChunksModel& i) { i.sort = 2; });
        host();
        ASSERT_EQ(controller->chunkModel()->chunk_id, first->chunk_id);
        // Creating the items sends requests too; with the log emptied here, itemUpdates() counts
        // only what the test itself causes.
        clearRequestLog();
    }
    // A missing row reads as an empty text, so the comparison fails with a message instead of
    // dereferencing null.
    std::string storedText(const ItemPtr& item) const {
        const auto row = stored(*item);
        return row ? row->content_text : std::string();
    }
    NotePtr note;
    ItemPtr first, second;
};

// The item editor's font is the design's bold 18 units as 18 pixels: 13.5 points at 96 dpi, the
// same as the timeline's item editor.
TEST_F(TodoEditorTest, TheItemEditorHasTheItemFont) {
    const QFont font = controller->textView()->font();
    EXPECT_DOUBLE_EQ(font.pointSizeF(), RichTextEditor::kItemFontPoints);
    EXPECT_TRUE(font.bold());
}

// The two advances bracket the delay: at 4.9 s nothing is stored or sent, at 5.1 s both have
// happened. The item held by the list must carry the new text as well, or the row would go on
// showing the old one.
TEST_F(TodoEditorTest, OneCharacterIsSavedFiveSecondsLater) {
    type(QStringLiteral("x"));
    EXPECT_GT(controller->lastTextChangeTime(), 0);
    advance(std::chrono::milliseconds(4900));
    EXPECT_EQ(itemUpdates(), 0);
    EXPECT_EQ(storedText(first), "first");
    advance(std::chrono::milliseconds(200));
    ASSERT_TRUE(idle());
    EXPECT_EQ(itemUpdates(), 1);
    EXPECT_EQ(storedText(first), "firstx");
    EXPECT_THAT(serverText(first->chunk_id), HasSubstr("firstx"));
    EXPECT_EQ(controller->lastTextChangeTime(), 0);
    EXPECT_EQ(controller->chunksArray().front()->content_text, "firstx");
}

// Each change starts the wait anew. The characters come at 0, 3, 6 and 9 s and the loop ends at 12
// s; 2.1 s more reaches 14.1 s, just past 9 + 5. A wait counted from the first change would
// already have saved at 5 s, in the loop's second pass.
TEST_F(TodoEditorTest, ACharacterEveryThreeSecondsIsSavedOnceFiveSecondsAfterTheLast) {
    for (int i = 0; i < 4; ++i) {
        type(QStringLiteral("a"));
        advance(std::chrono::seconds(3));
        EXPECT_EQ(itemUpdates(), 0) << i;
    }
    advance(std::chrono::milliseconds(2100));
    ASSERT_TRUE(idle());
    EXPECT_EQ(itemUpdates(), 1);
    EXPECT_EQ(storedText(first), "firstaaaa");
    // Four changes leave one save behind them, not one for each: another 20 s send nothing more.
    advance(std::chrono::seconds(20));
    ASSERT_TRUE(idle());
    EXPECT_EQ(itemUpdates(), 1);
}

TEST_F(TodoEditorTest, ChoosingAnotherRowTwoSecondsAfterAChangeSavesItFirst) {
    type(QStringLiteral("y"));
    advance(std::chrono::seconds(2));
    clickRow(rowOf("second"));
    // The stored row is checked before idle() waits for the requests, so the typing must be in the
    // database by the time the click has been handled, whatever the server answers later.
    EXPECT_EQ(storedText(first), "firsty");
    EXPECT_EQ(controller->chunkModel()->chunk_id, second->chunk_id);
    EXPECT_EQ(controller->textView()->text(), QStringLiteral("second"));
    ASSERT_TRUE(idle());
    EXPECT_THAT(serverText(first->chunk_id), HasSubstr("firsty"));
    // The timer of the saved change finds nothing left to save.
    advance(std::chrono::seconds(6));
    ASSERT_TRUE(idle());
    EXPECT_EQ(itemUpdates(), 1);
}

// Each step adds its own digit to the same item, so the stored text shows which step lost its
// typing: "first1" after the check button, "first12" after the reload, "first123" after the close.
TEST_F(TodoEditorTest, TheCheckButtonAReloadAndClosingWithinFiveSecondsLoseNothing) {
    // The check button of another row refills the editor with that row.
    type(QStringLiteral("1"));
    controller->todoDoneEvent(second->chunk_id);
    ASSERT_TRUE(settled());
    EXPECT_EQ(storedText(first), "first1");
    EXPECT_EQ(stored(*second)->done, "on");

    // A synchronisation's reload while typing is pending.
    clickRow(rowOf("first1"));
    // The click before this is needed because the check button left the other item in the editor.
    type(QStringLiteral("2"));
    controller->searchTodoData();
    ASSERT_TRUE(settled());
    EXPECT_EQ(storedText(first), "first12");
    EXPECT_EQ(controller->textView()->text(), QStringLiteral("first12"));

    // Closing the screen's window.
    type(QStringLiteral("3"));
    controller->view()->window()->close();
    settle();
    EXPECT_EQ(storedText(first), "first123");
    ASSERT_TRUE(idle());
    EXPECT_THAT(serverText(first->chunk_id), HasSubstr("first123"));
}

// Filling the editor changes its text just as typing does, but must not set the change time.
// Otherwise the 12 s, more than two autosave delays, would send an update for an item that was
// only looked at.
TEST_F(TodoEditorTest, ShowingAnItemIsNotAnEdit) {
    clickRow(rowOf("second"));
    clickRow(rowOf("first"));
    ASSERT_TRUE(reload());
    EXPECT_EQ(controller->lastTextChangeTime(), 0);
    advance(std::chrono::seconds(12));
    ASSERT_TRUE(idle());
    EXPECT_EQ(itemUpdates(), 0);
}

TEST_F(TodoEditorTest, AReloadKeepsTheCaretOfTheItemBeingEdited) {
    type(QStringLiteral("x"));
    advance(std::chrono::seconds(6));
    ASSERT_TRUE(idle());
    QTextCursor cursor = controller->textView()->textCursor();
    // Position 2 lies inside "firstx", so a caret reset to the start (0) or moved to the end (6)
    // would be noticed.
    cursor.setPosition(2);
    controller->textView()->setTextCursor(cursor);
    controller->searchTodoData();
    ASSERT_TRUE(settled());
    EXPECT_EQ(controller->textView()->text(), QStringLiteral("firstx"));
    EXPECT_EQ(controller->textView()->textCursor().position(), 2);
    // A body changed elsewhere (a pull) is shown.
    auto row = stored(*first);
    // The row is written straight to the database, past the editor. Nothing typed is pending, so
    // the reload has to replace the text and not keep the editor's own.
    row->setContent(body("from another device"));
    ASSERT_TRUE(row->updateToDB());
    ASSERT_TRUE(reload());
    EXPECT_EQ(controller->textView()->text(), QStringLiteral("from another device"));
}

// Each case damages one part of an item, then lists, opens and paints it and waits out the
// autosave. The body must come through unchanged: writing back a repaired or emptied version would
// destroy what the server holds.
TEST_F(TodoEditorTest, BadBodiesFromTheServerShowWithoutCrashAndAreNotWritten) {
    struct Case {
        const char* name;
        Setup setup;
    };
    const Case cases[] = {
        {"content not JSON", [](QXTodoChunksModel& i) { i.setContent("{not json"); }},
        {"constant_at empty",
         [](QXTodoChunksModel& i) {
             i.constant_pattern = "date";
             i.constant_at = "";
         }},
        {"constant_at out of range",
         [](QXTodoChunksModel& i) {
             i.constant_pattern = "date";
             i.constant_at = "2026-13-45";
         }},
        {"constant_at 7 chars",
         [](QXTodoChunksModel& i) {
             i.constant_pattern = "date";
             i.constant_at = "2026-01";
         }},
        {"junk dates",
         [](QXTodoChunksModel& i) {
             i.constant_pattern = "date";
             i.constant_dates = "x 2026-99-99 ,,";
             i.constant_at = "2026-01-09";
         }},
        {"unknown pattern", [](QXTodoChunksModel& i) { i.constant_pattern = "fortnightly"; }},
        {"done maybe", [](QXTodoChunksModel& i) { i.done = "maybe"; }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto item = storeItem(note->note_id, "bad" + std::to_string(n++), c.setup);
        // The body is read back after storing, so the later comparison covers only what showing
        // the item does to it.
        const std::string before = stored(*item)->content();
        ASSERT_TRUE(reload());
        // The row is looked up by id because a body that can't be parsed need not show the text it
        // was stored with.
        const int row = controller->chunksModel()->rowOfId(item->chunk_id).value_or(-1);
        ASSERT_GE(row, 0);
        clickRow(row);
        EXPECT_EQ(controller->chunkModel()->chunk_id, item->chunk_id);
        // repaint() paints at once instead of queueing, so drawing the bad dates happens inside
        // this case's trace.
        controller->tableView()->viewport()->repaint();
        advance(std::chrono::seconds(6));
        ASSERT_TRUE(idle());
        EXPECT_EQ(itemUpdates(), 0);
        EXPECT_EQ(stored(*item)->content(), before);
    }
}

TEST_F(TodoEditorTest, DateLinesShowMonthAndDayThisYearAndTheYearOtherwise) {
    // The year is left out by comparison with this day's year, not by age: 2025-12-30 is little
    // more than two months back and still shows its year.
    setNow(QDate(2026, 3, 10), QTime(9, 0));
    QXTodoChunksModel open;
    open.create_at = localMicros(QDate(2026, 1, 5), QTime(10, 0));
    EXPECT_EQ(QXTodoController::timeText(open), " 创建:01-05 ");
    open.create_at = localMicros(QDate(2025, 12, 30), QTime(10, 0));
    EXPECT_EQ(QXTodoController::timeText(open), " 创建:2025-12-30 ");

    QXTodoChunksModel done;
    done.done = "on";
    done.create_at = localMicros(QDate(2026, 1, 5), QTime(8, 0));
    done.done_at = localMicros(QDate(2026, 1, 7), QTime(14, 30));
    EXPECT_EQ(QXTodoController::timeText(done), "开始:01-05   完成:01-07 14:30 ");
    // A given-up item takes its end time from done_at too, under another label. A set constant_at
    // replaces create_at as the start, so the line begins with 2025-11-02 and not 01-05.
    done.done = "off";
    done.closed = "on";
    done.constant_at = "2025-11-02 08:00:00";
    EXPECT_EQ(QXTodoController::timeText(done), "开始:2025-11-02   放弃:01-07 14:30 ");
}

TEST_F(TodoEditorTest, TheRepeatButtonNamesTheRuleOrOffersADateAndSaysDoneForFinishedItems) {
    EXPECT_EQ(controller->repeatBtn()->text(), QStringLiteral("设置日期"));
    EXPECT_EQ(controller->timeLab()->text().left(4), QStringLiteral(" 创建:"));
    controller->todoDoneEvent(first->chunk_id);
    ASSERT_TRUE(settled());
    // The row is looked up again because finishing the item reloads the list and may move it.
    const int row = rowOf("first");
    ASSERT_GE(row, 0);
    clickRow(row);
    EXPECT_EQ(controller->repeatBtn()->text(), QStringLiteral("已完成"));
    EXPECT_TRUE(controller->timeLab()->text().startsWith(QStringLiteral("开始:")));
    // A finished item opens no repeat editor.
    controller->todoRepeatEvent();
    settle();
    EXPECT_FALSE(controller->repeatPopover().isShown());
    // A given-up item says so.
    controller->todoMenubarItemEvent(chunkIdOf("second"), "放弃");
    ASSERT_TRUE(settled());
    clickRow(rowOf("second"));
    ASSERT_EQ(controller->chunkModel()->closed, "on");
    EXPECT_EQ(controller->repeatBtn()->text(), QStringLiteral("已放弃"));
    // The button's text is plain here; coloured pieces belong to a repeat rule.
    EXPECT_TRUE(controller->repeatBtn()->pieces().empty());
    EXPECT_TRUE(controller->timeLab()->text().contains(QStringLiteral("放弃:")));
}

// The rule shows in the colours of its runs, as the row shows it.
TEST_F(TodoEditorTest, TheRepeatButtonShowsTheRuleInItsColours) {
    setNow(QDate(2026, 1, 5), QTime(9, 0));
    makeItem(note, "weekly", [](QXTodoChunksModel& i) {
        i.sort = 0;
        i.constant_pattern = "date";
        i.constant_dates = "2026-01-05 2026-01-12";
        i.constant_at = "2026-01-05 10:00:00";
        i.notify_popup = "on";
        i.notify_hour = 10;
    });
    // The item was made behind the open screen, so the list has to be loaded before its row can be
    // found.
    controller->loadTodoLocalCompleteBlock();
    ASSERT_TRUE(settled());
    clickRow(rowOf("weekly"));
    const auto styled =
        QXTodoRequestModel::compositionRepeatTextFromChunkModel(*controller->chunkModel(), true);
    const auto& pieces = controller->repeatBtn()->pieces();
    ASSERT_FALSE(pieces.empty());
    QString joined;
    // Colours are gathered as QRgb, a plain integer, because QColor has no ordering for a
    // std::set.
    std::set<QRgb> colours;
    for (const auto& piece : pieces) {
        joined += piece.text;
        colours.insert(piece.color.rgb());
    }
    // The pieces joined in order must give the whole rule, so no run is dropped or repeated when
    // the text is cut up by colour.
    EXPECT_EQ(joined, QString::fromStdString(styled.text));
    EXPECT_EQ(controller->repeatBtn()->text(), joined);
    // The day in its colour, the pattern's name in grey.
    EXPECT_GE(colours.size(), 2u);
    EXPECT_TRUE(colours.count(QXColorUI::toQColor(styled.runs.back().color).rgb()));
}

// Follows the stored rule into the popover: the three dates separated by spaces in constant_dates
// become three selected days in the same order, notify_popup "on" checks the reminder switch, and
// the reminder's hour of 10 shows as 10:00.
TEST_F(TodoEditorTest, TheRepeatEditorOpenedFromTheEditorShowsTheItemsDatesAndReminder) {
    setNow(QDate(2026, 1, 5), QTime(9, 0));
    const auto weekly = makeItem(note, "weekly", [](QXTodoChunksModel& i) {
        i.sort = 0;
        i.constant_pattern = "date";
        i.constant_dates = "2026-01-05 2026-01-12 2026-01-19";
        i.constant_at = "2026-01-05 10:00:00";
        i.notify_popup = "on";
        i.notify_hour = 10;
    });
    controller->loadTodoLocalCompleteBlock();
    ASSERT_TRUE(settled());
    const int row = rowOf("weekly");
    ASSERT_GE(row, 0);
    clickRow(row);
    ASSERT_EQ(controller->chunkModel()->chunk_id, weekly->chunk_id);
    controller->todoRepeatEvent();
    settle();
    QXTodoRepeatPopover& popover = controller->repeatPopover();
    ASSERT_TRUE(popover.isShown());
    QXTodoRepeatController* repeat = popover.repeatController();
    // The calendar is reached through a pointer that can be null, so this stops the test before
    // the next line uses it.
    ASSERT_NE(repeat->multiCalendarView(), nullptr);
    EXPECT_THAT(repeat->multiCalendarView()->selectedDateArray(),
                ElementsAre(QDate(2026, 1, 5), QDate(2026, 1, 12), QDate(2026, 1, 19)));
    EXPECT_TRUE(repeat->remindSwitch()->isChecked());
    EXPECT_EQ(repeat->remindDatePicker()->time(), QTime(10, 0));
    popover.close();
}

} // namespace
