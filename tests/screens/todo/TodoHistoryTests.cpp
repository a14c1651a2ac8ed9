// The to-do list's history: a title another device's rename displaced here is listed by the row
// menu's "当前便签历史记录" and restored as the list's title, stored as a change to send.
#include "TodoScreenFixture.h"

#include "screens/notes/QXCommonRecordController.h"
#include "screens/notes/QXCommonRecordWindowController.h"
#include "screens/notes/QXNoteListModel.h"

#include <QLabel>
#include <QMenu>
#include <QPushButton>

#include <nlohmann/json.hpp>

namespace qx::test {
namespace {

// Drives the history sheet through the column's row menu and the sheet's own button, against a
// test server whose record is edited directly. The backup comes from a pull that overwrites the
// stored title, so renamedElsewhere runs before the sheet is opened, and openHistory needs the
// screen that host sets up. The tests then compare the title in the stored row, on the screen and
// on the server, with isUpdate telling whether the stored one still waits to be sent.
class TodoHistoryTest : public TodoScreenTest {
protected:
    // Another device renames the list on the server, and this device pulls the lists.
    void renamedElsewhere(const std::string& noteId, const std::string& title) {
        // The whole record is read and only its title replaced, so seeding it back keeps the
        // note's id and other fields.
        nlohmann::json record = server->record("todo_note", userId(), noteId);
        ASSERT_FALSE(record.is_null());
        record["title"] = title;
        ASSERT_EQ(server->seed("todo_note", userId(), nlohmann::json::array({record})), 1);
        bool done = false;
        // The callback's result is ignored: this waits for the pull to end, not to succeed. A
        // failed pull shows in the caller's title check.
        QXTodoRequestModel::loadLatestTodoCompleteBlock([&](bool) { done = true; });
        ASSERT_TRUE(pumpUntil([&] { return done; }));
    }
    // Opens the history sheet from the list's row menu; its content, or null.
    QXCommonRecordController* openHistory(const std::string& noteId) {
        QXNoteListColumn* column = controller->menubarView()->column();
        std::unique_ptr<QMenu> menu = column->rowMenu(noteId);
        if (!menu) return nullptr;
        bool offered = false;
        for (QAction* action : menu->actions())
            offered = offered || action->text() == QStringLiteral("当前便签历史记录");
        // EXPECT, because gtest's ASSERT macros return without a value and this helper returns a
        // pointer.
        EXPECT_TRUE(offered);
        // The menu above is only read, never popped up; the entry is chosen by its text, so both
        // literals must stay the same.
        column->chooseEntry(noteId, "当前便签历史记录");
        settle();
        return controller->recordSheet() ? controller->recordSheet()->controller() : nullptr;
    }
    static NotePtr storedNote(const std::string& noteId) {
        // Reads the row afresh on each call and does not filter on delete_at, so a row marked
        // deleted is found too.
        return QXTodoModel::searchSingleWithWhere(DBWhere("note_id = ?", {Value(noteId)}));
    }
};

TEST_F(TodoHistoryTest, ATitleAnotherDeviceReplacedIsRestoredAsAChangeToSend) {
    const NotePtr note = makeTodoNote("我的清单");
    renamedElsewhere(note->note_id, "对方的清单");
    host();
    ASSERT_TRUE(open(note->note_id));
    EXPECT_EQ(controller->titleLab()->text(), QStringLiteral("对方的清单"));

    QXCommonRecordController* sheet = openHistory(note->note_id);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->titleLab()->text(), QStringLiteral("便签（对方的清单）备份记录"));
    // One rename displaced one title, hence one backup, and its text shows without a row being
    // clicked.
    ASSERT_EQ(sheet->listArray().size(), 1u);
    EXPECT_EQ(sheet->textView()->text(), QStringLiteral("我的清单"));
    EXPECT_TRUE(sheet->emptyLab()->isHidden());
    ASSERT_TRUE(sheet->completeBtn()->isEnabled());

    // The server cannot take the change now: it stays stored, waiting for the next push.
    server::PathFault down;
    down.httpStatus = 503;
    server->setFault("/upgrade/todo_note", down);
    QTest::mouseClick(sheet->completeBtn(), Qt::LeftButton);
    ASSERT_TRUE(settled());
    EXPECT_EQ(storedNote(note->note_id)->title, "我的清单");
    EXPECT_EQ(storedNote(note->note_id)->isUpdate, 1);
    EXPECT_EQ(controller->titleLab()->text(), QStringLiteral("我的清单"));
    EXPECT_EQ(controller->menubarView()->column()->model()->rowWithId(note->note_id)->title,
              "我的清单");
    // The server still has the other device's title, so the push below is what delivers the
    // restored one.
    EXPECT_EQ(server->record("todo_note", userId(), note->note_id)["title"], "对方的清单");

    server->clearFault("/upgrade/todo_note");
    bool pushed = false;
    QXTodoRequestModel::loadSncLocalDispatchTodoCompleteBlock([&](bool) { pushed = true; });
    ASSERT_TRUE(pumpUntil([&] { return pushed; }));
    EXPECT_EQ(server->record("todo_note", userId(), note->note_id)["title"], "我的清单");
    EXPECT_EQ(storedNote(note->note_id)->isUpdate, 0);
}

TEST_F(TodoHistoryTest, AListWithoutBackupsSaysSoAndRestoresNothing) {
    const NotePtr note = makeTodoNote("没改过");
    host();
    QXCommonRecordController* sheet = openHistory(note->note_id);
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->listArray().empty());
    EXPECT_FALSE(sheet->emptyLab()->isHidden());
    EXPECT_EQ(sheet->emptyLab()->text(), QStringLiteral("暂无备份记录"));
    EXPECT_TRUE(sheet->textView()->isHidden());
    EXPECT_FALSE(sheet->completeBtn()->isEnabled());
    // Drops the requests made while the screen opened, so the log below covers the restore attempt
    // alone.
    clearRequestLog();
    // The handler is called directly because a click on the disabled button would not reach it; it
    // must itself cope with an empty list.
    sheet->completeBtnEvent();
    ASSERT_TRUE(settled());
    EXPECT_TRUE(requestLog().empty());
    EXPECT_EQ(storedNote(note->note_id)->title, "没改过");
    // Still 0: no change was queued for a later push either, which the empty request log alone
    // would not show.
    EXPECT_EQ(storedNote(note->note_id)->isUpdate, 0);
}

} // namespace
} // namespace qx::test
