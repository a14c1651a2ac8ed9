/*
 * Checks the sheet that lists a note's backups, previews the selected one and writes its body back
 * into the note. Backups are put straight into the record table; setNote_id() then loads the list
 * and selects the newest, selectRecord() moves the selection, and completeBtnEvent() restores it.
 * The sheet answers through commonRecordBlock when a note was restored and through endBlock when
 * it closes. The database and the request log are read besides the widgets, because a restore may
 * change the body alone and may not revive a deleted note.
 */
#include "screens/notes/QXCommonRecordController.h"
#include "screens/notes/QXNoteListModel.h"
#include "screens/notes/editor/RichTextEditor.h"

#include "NotesTestFixture.h"

#include "model/QXDate.h"
#include "sync/QXCommonRequestModel.h"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace qx::test {
namespace {

class CommonRecordTest : public NotesTest {
protected:
    // A note on the server with `saves` backups whose bodies are "v1" (oldest) to "v<saves>".
    std::shared_ptr<QXCommonModel> noteWithBackups(int saves) {
        auto made = makeCommonNote("日记", body("v0"));
        const std::int64_t base = 1'741'500'000'000'000; // 2025-03-09, microseconds
        for (int i = 1; i <= saves; ++i) {
            // A copy takes the new body, so the note itself keeps "v0". Backup i is stamped i
            // minutes after the base (60'000'000 microseconds each), which makes the highest
            // number the newest.
            QXCommonModel copy = *made;
            copy.setContent(body("v" + std::to_string(i)));
            EXPECT_TRUE(QXCommonRecordModel::storeBackup(copy.kv_JSONObject(),
                                                         base + std::int64_t(i) * 60'000'000));
        }
        return made;
    }
    static std::shared_ptr<QXCommonModel> stored(const std::string& id) { return storedCommon(id); }
    int noteRequests() const { return commonNoteRequests(); }
};

TEST_F(CommonRecordTest, ListsTheTwentyNewestNewestSelectedAndRestoresOnlyTheBody) {
    auto note = noteWithBackups(25);
    // Changed since the backups were taken: these stay.
    note->title = "新标题";
    note->privacy = "on";
    note->top = "on";
    note->top_at = 77;
    ASSERT_TRUE(note->updateToDB());

    QXCommonRecordController sheet;
    std::vector<std::shared_ptr<QXCommonModel>> restored;
    int ends = 0;
    sheet.commonRecordBlock = [&](std::shared_ptr<QXCommonModel> n) { restored.push_back(n); };
    sheet.endBlock = [&] { ++ends; };
    sheet.setTitle(note->title);
    sheet.setNote_id(note->note_id);
    sheet.show();
    EXPECT_EQ(sheet.titleLab()->text(), QStringLiteral("便签（新标题）备份记录"));
    ASSERT_EQ(sheet.listArray().size(), 20u);
    EXPECT_EQ(sheet.recordModel(), sheet.listArray().front());
    EXPECT_TRUE(sheet.textView()->text().contains(QStringLiteral("v25")));
    const QAbstractItemModel* rows = sheet.tableView()->model();
    const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}$"));
    for (int row = 0; row < rows->rowCount(); ++row)
        EXPECT_TRUE(stamp.match(rows->index(row, 0).data().toString()).hasMatch()) << row;
    EXPECT_TRUE(rows->index(0, 0).data(QXNoteListModel::OpenedRole).toBool());

    // The list runs from "v25" down to "v6", so row 4 holds 25 - 4 = 21.
    sheet.selectRecord(4); // the fifth newest: "v21"
    EXPECT_TRUE(sheet.textView()->text().contains(QStringLiteral("v21")));
    EXPECT_FALSE(rows->index(0, 0).data(QXNoteListModel::OpenedRole).toBool());
    EXPECT_TRUE(rows->index(4, 0).data(QXNoteListModel::OpenedRole).toBool());
    sheet.selectRecord(40); // beside the rows: the selection stays
    EXPECT_TRUE(sheet.textView()->text().contains(QStringLiteral("v21")));

    clearRequestLog();
    QTest::mouseClick(sheet.completeBtn(), Qt::LeftButton);
    // No idle() stands between the two presses, so the sheet itself has to ignore the second one.
    sheet.completeBtnEvent(); // pressed twice: one request
    ASSERT_TRUE(idle());
    EXPECT_EQ(noteRequests(), 1);
    ASSERT_EQ(restored.size(), 1u);
    EXPECT_EQ(ends, 1);
    const auto now = stored(note->note_id);
    // The backups still carry the old title, privacy "off" and top "off". Writing a whole backup
    // over the note would undo the changes checked next.
    EXPECT_EQ(now->content(), body("v21"));
    EXPECT_EQ(now->title, "新标题");
    EXPECT_EQ(now->privacy, "on");
    EXPECT_EQ(now->top, "on");
    EXPECT_EQ(now->top_at, 77);
    EXPECT_EQ(now->isLocal, 0);
    EXPECT_EQ(QXCommonRecordModel::backupsOfNote(note->note_id).size(), 20u); // none added
}

TEST_F(CommonRecordTest, ANoteDeletedMeanwhileIsNotBroughtBackAndNoBackupsRestoreNothing) {
    auto note = noteWithBackups(2);
    QXCommonRecordController sheet;
    int restores = 0, ends = 0;
    sheet.commonRecordBlock = [&](std::shared_ptr<QXCommonModel>) { ++restores; };
    sheet.endBlock = [&] { ++ends; };
    sheet.setNote_id(note->note_id);
    // Deleted after the sheet loaded its list, so a record is still selected. The restore has to
    // look at the stored note again before it writes.
    note->delete_at = 5;
    ASSERT_TRUE(note->updateToDB());
    clearRequestLog();
    sheet.completeBtnEvent();
    ASSERT_TRUE(idle());
    EXPECT_EQ(noteRequests(), 0);
    EXPECT_EQ(restores, 0);
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(stored(note->note_id)->delete_at, 5);

    QXCommonRecordController empty;
    empty.endBlock = [&] { ++ends; };
    empty.setNote_id("no-such-note");
    EXPECT_TRUE(empty.listArray().empty());
    EXPECT_FALSE(empty.completeBtn()->isEnabled());
    EXPECT_TRUE(empty.textView()->text().isEmpty());
    // With no record to restore the event does nothing and does not close the sheet: ends stays at
    // 1, the close of the first sheet.
    empty.completeBtnEvent();
    EXPECT_EQ(ends, 1);
    empty.closeWindowEvent();
    // Closing twice is reported once, so ends goes from 1 to 2 and not to 3.
    empty.closeWindowEvent();
    EXPECT_EQ(ends, 2);
}

TEST_F(CommonRecordTest, AnUnparsableBackupPreviewsEmptyAndChangesNothingUntilRestored) {
    auto note = noteWithBackups(0);
    QXCommonModel broken = *note;
    // The body is no JSON, yet the backup is stored and listed; only its preview comes out empty.
    // Opening the sheet writes nothing, so the note still holds "v0".
    broken.setContent("{not json");
    ASSERT_TRUE(QXCommonRecordModel::storeBackup(broken.kv_JSONObject(), 1'741'600'000'000'000));
    QXCommonRecordController sheet;
    sheet.setNote_id(note->note_id);
    ASSERT_EQ(sheet.listArray().size(), 1u);
    EXPECT_TRUE(sheet.textView()->text().isEmpty());
    EXPECT_EQ(stored(note->note_id)->content(), body("v0"));
}

} // namespace
} // namespace qx::test
