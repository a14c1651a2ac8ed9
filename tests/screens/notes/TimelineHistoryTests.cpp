// The timeline note's history: a title another device's rename displaced here is listed by the
// row menu's "当前便签历史记录" and restored as the note's title, stored as a change to send; a
// note without backups says so.
#include "TimelineScreenFixture.h"

#include "screens/notes/QXCommonRecordController.h"
#include "screens/notes/QXCommonRecordWindowController.h"
#include "screens/notes/QXNoteListColumn.h"
#include "screens/notes/QXNoteListModel.h"

#include <QLabel>
#include <QMenu>
#include <QPushButton>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace qx::test {
namespace {

class TimelineHistoryTest : public TimelineScreenTest {
protected:
    std::string userId() const { return server->userIdForUsername(username); }
    std::string serverTitle(const std::string& noteId) const {
        return server->record("timeline_note", userId(), noteId).value("title", std::string());
    }
    // Another device renames the note on the server, and this device pulls the notes.
    void renamedElsewhere(const std::string& noteId, const std::string& title) {
        nlohmann::json record = server->record("timeline_note", userId(), noteId);
        ASSERT_FALSE(record.is_null());
        record["title"] = title;
        ASSERT_EQ(server->seed("timeline_note", userId(), nlohmann::json::array({record})), 1);
        bool done = false;
        QXTimelineRequestModel::loadLatestTimelineCompleteBlock([&](bool) { done = true; });
        ASSERT_TRUE(pumpUntil([&] { return done; }));
    }
    // Opens the history sheet from the note's row menu; its content, or null.
    QXCommonRecordController* openHistory(const std::string& noteId) {
        std::unique_ptr<QMenu> menu = screen->menubarView()->rowMenu(noteId);
        if (!menu) return nullptr;
        bool offered = false;
        for (QAction* action : menu->actions())
            offered = offered || action->text() == QStringLiteral("当前便签历史记录");
        EXPECT_TRUE(offered);
        screen->menubarView()->chooseEntry(noteId, "当前便签历史记录");
        settle();
        return screen->recordSheet() ? screen->recordSheet()->controller() : nullptr;
    }
    static std::shared_ptr<QXTimelineModel> storedNote(const std::string& noteId) {
        return QXTimelineModel::searchSingleWithWhere(DBWhere("note_id = ?", {Value(noteId)}));
    }
};

TEST_F(TimelineHistoryTest, ATitleAnotherDeviceReplacedIsRestoredAsAChangeToSend) {
    const std::string untouched = makeNote("没改过");
    const std::string note = makeNote("我的行程");
    renamedElsewhere(note, "对方的行程");
    open().openNote(note);
    settle();
    EXPECT_EQ(screen->titleLab()->text(), QStringLiteral("对方的行程"));

    QXCommonRecordController* empty = openHistory(untouched);
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->listArray().empty());
    EXPECT_FALSE(empty->emptyLab()->isHidden());
    EXPECT_EQ(empty->emptyLab()->text(), QStringLiteral("暂无备份记录"));
    EXPECT_FALSE(empty->completeBtn()->isEnabled());
    empty->closeWindowEvent();

    QXCommonRecordController* sheet = openHistory(note);
    ASSERT_NE(sheet, nullptr);
    ASSERT_EQ(sheet->listArray().size(), 1u);
    EXPECT_EQ(sheet->textView()->text(), QStringLiteral("我的行程"));
    EXPECT_TRUE(sheet->emptyLab()->isHidden());

    // The server cannot take the change now: it stays stored, waiting for the next push.
    server::PathFault down;
    down.httpStatus = 503;
    server->setFault("/timeline_note", down);
    QTest::mouseClick(sheet->completeBtn(), Qt::LeftButton);
    ASSERT_TRUE(idle());
    settle();
    EXPECT_EQ(storedNote(note)->title, "我的行程");
    EXPECT_EQ(storedNote(note)->isUpdate, 1);
    EXPECT_EQ(screen->titleLab()->text(), QStringLiteral("我的行程"));
    EXPECT_EQ(screen->menubarView()->model()->rowWithId(note)->title, "我的行程");
    EXPECT_EQ(serverTitle(note), "对方的行程");
    EXPECT_EQ(storedNote(untouched)->isUpdate, 0);

    server->clearFault("/timeline_note");
    bool pushed = false;
    QXTimelineRequestModel::loadSncLocalDispatchTimelineCompleteBlock([&](bool) { pushed = true; });
    ASSERT_TRUE(pumpUntil([&] { return pushed; }));
    EXPECT_EQ(serverTitle(note), "我的行程");
    EXPECT_EQ(storedNote(note)->isUpdate, 0);
}

} // namespace
} // namespace qx::test
