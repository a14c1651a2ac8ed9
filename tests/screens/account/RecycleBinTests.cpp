/*
 * Tests the recycle bin window against real records in the note database. Each test stores deleted
 * notes with binRecord, opens the window through the screen registry, acts on a row through its
 * context menu or directly on the controller, and then compares the list, the tables and the codes
 * sent to the recycle block. In these tests a restore reports 2, closing the window reports 1, and
 * a deletion, a failed restore or a vanished record reports nothing. One test goes on to the
 * server, pushing a restored note twice to show that it arrives once.
 */
#include "AccountScreenFixture.h"

#include "model/QXCommonModel.h"
#include "model/QXNoteContent.h"
#include "model/QXNoteDatabase.h"
#include "model/QXRecycleModel.h"
#include "model/QXTodoChunksModel.h"
#include "model/QXTodoModel.h"
#include "screens/account/QXAccountScreens.h"
#include "screens/account/QXRecycleCell.h"
#include "screens/account/QXRecycleController.h"
#include "screens/account/QXRecycleRecords.h"
#include "screens/account/QXRecycleWindowController.h"
#include "screens/interfaces/QXScreenRegistry.h"
#include "storage/orm/DBHelper.h"
#include "sync/QXRecordStore.h"
#include "sync/QXRequestModel.h"
#include "widgets/QXMenuStyle.h"
#include "widgets/QXPromptWindowController.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTest>

namespace qx::test {
namespace {

// 2026-12-01 10:00 in Shanghai, in microseconds.
constexpr std::int64_t kTenOClock = 1796090400LL * 1000000;
constexpr std::int64_t kMinute = 60LL * 1000000;

// Builds a note body in its stored JSON form. Type 1 becomes an image entry whose value is the
// filepath, and every other type becomes a text entry of type 0: {{0, "a"}} gives version "101"
// and a content list holding one entry with type 0 and text "a". If the value cannot be turned
// into JSON the result is an empty string.
std::string textContent(const std::vector<std::pair<int, std::string>>& entries) {
    Array list;
    for (const auto& [type, value] : entries)
        list.push_back(type == 1 ? Value(Dictionary{{"type", 1}, {"filepath", value}})
                                 : Value(Dictionary{{"type", 0}, {"text", value}}));
    return Value(Dictionary{{"version", "101"}, {"content", Value(std::move(list))}})
        .toJSON()
        .value_or("");
}

// Stores one deleted note and returns it, so a test can add to the record and save it again. A
// failed save is reported with EXPECT, which marks the test failed but still returns the record.
std::shared_ptr<QXRecycleModel> binRecord(const std::string& id, const std::string& type,
                                          std::int64_t deleteAt, const std::string& title = {},
                                          const std::string& content = {}) {
    auto r = std::make_shared<QXRecycleModel>();
    r->note_id = id;
    r->note_type = type;
    r->delete_at = deleteAt;
    r->title = title;
    r->content = content;
    // Creation and update lie ten minutes before the deletion, so a list that showed either in
    // place of the deletion time would read 09:50 for a note deleted at 10:00.
    r->create_at = r->update_at = deleteAt - 10 * kMinute;
    r->visibility = "public";
    r->privacy = "off";
    r->top = "off";
    r->display = "on";
    EXPECT_TRUE(r->saveToDB());
    return r;
}

// Owns the window under test and collects the codes it reports. The window is built in SetUp but
// shown only by open(), so tests can store their records first.
class RecycleBinTest : public AccountScreenTest {
protected:
    void SetUp() override {
        AccountScreenTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function; without this check
        // the set-up would carry on over a half-built fixture.
        if (HasFatalFailure()) return;
        QXScreenRegistry registry;
        QXRegisterAccountScreens(registry);
        ASSERT_TRUE(registry.recycleWindowController);
        auto made = registry.recycleWindowController();
        // The factory's pointer is cast to the concrete class, because the tests need its
        // controller. A window of another class gives null and stops at the assert below.
        window.reset(dynamic_cast<QXRecycleWindowController*>(made.release()));
        ASSERT_TRUE(window);
        window->setRecycleBlock([this](std::int64_t code) { codes.push_back(code); });
    }
    void TearDown() override {
        // Left to the destructor, the window would outlive the base tear-down, and also codes,
        // which is declared after it and so destroyed before it, though the recycle block writes
        // there.
        window.reset();
        AccountScreenTest::TearDown();
    }

    // Shows the window on the given tab (the common list when 0).
    QXRecycleController* open(int tag = 0) {
        window->showWindow();
        settle();
        // A real click on the tab button takes the same path as a user switching lists. Calling
        // open() again with a tag switches tabs, or clicks the selected tab once more.
        if (tag) QTest::mouseClick(window->controller()->tabButton(tag), Qt::LeftButton);
        settle();
        return window->controller();
    }
    std::vector<QString> shownTitles() {
        std::vector<QString> titles;
        // Reads the model rather than the painted table, so rows scrolled out of view are
        // included, in list order from the top.
        auto* model = window->controller()->tableView()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            titles.push_back(model->index(row, 0).data().toString());
        return titles;
    }
    std::vector<QString> shownTimes() {
        std::vector<QString> times;
        auto* model = window->controller()->tableView()->model();
        // The deletion time sits under a role of its own, already formatted as text, so the
        // comparison covers both the format and the time zone.
        for (int row = 0; row < model->rowCount(); ++row)
            times.push_back(model->index(row, 0).data(QXRecycleCell::kDeleteAtRole).toString());
        return times;
    }
    // Right-clicks the row and chooses the menu item.
    void chooseOnRow(int row, const QString& title) {
        // Rows count from 0 in the order shown, so with the newest deletion on top row 0 is the
        // latest one. The signal is emitted directly with a point in viewport coordinates, as the
        // table itself would send it, and the menu's title and entries are checked on every use
        // before one is chosen.
        QTableView* table = window->controller()->tableView();
        const QRect rect = table->visualRect(table->model()->index(row, 0));
        emit table->customContextMenuRequested(rect.center());
        settle();
        QMenu* menu = shownMenu();
        // A failed ASSERT leaves only this helper; the calling test continues with its next line.
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menu->title(), QStringLiteral("回收站"));
        QStringList entries;
        for (QAction* action : menu->actions())
            if (!action->isSeparator()) entries << action->text();
        EXPECT_EQ(entries, (QStringList{QStringLiteral("恢复"), QStringLiteral("删除")}));
        ASSERT_TRUE(chooseMenuItem(title));
    }

    std::unique_ptr<QXRecycleWindowController> window;
    std::vector<std::int64_t> codes;
};

TEST_F(RecycleBinTest, ListsTheKindNewestDeletionFirstInLocalTime) {
    binRecord("c1", "common_note", kTenOClock, "十点");
    binRecord("c2", "common_note", kTenOClock + 10 * kMinute, "十点十分");
    binRecord("c3", "common_note", kTenOClock + 5 * kMinute, "十点五分");
    binRecord("t1", "todo_note", kTenOClock, "待办");
    open();
    EXPECT_EQ(shownTitles(), (std::vector<QString>{"十点十分", "十点五分", "十点"}));
    EXPECT_EQ(shownTimes(),
              (std::vector<QString>{"2026-12-01 10:10", "2026-12-01 10:05", "2026-12-01 10:00"}));
    auto* controller = open(QXRecycleController::kTodoTag);
    EXPECT_EQ(shownTitles(), (std::vector<QString>{"待办"}));
    // The selected tab and the one just left are both checked, since switching has to recolour the
    // two of them.
    EXPECT_EQ(controller->tabButton(QXRecycleController::kTodoTag)->property("textColor"),
              QStringLiteral("#6F85FF"));
    EXPECT_EQ(controller->tabButton(QXRecycleController::kCommonTag)->property("textColor"),
              QStringLiteral("#333333"));
    // The tab already selected reloads its list.
    binRecord("t2", "todo_note", kTenOClock + kMinute, "");
    // The new record is one minute younger and has no title, so it comes first as an empty string.
    open(QXRecycleController::kTodoTag);
    EXPECT_EQ(shownTitles(), (std::vector<QString>{"", "待办"}));
    open(QXRecycleController::kTimelineTag);
    EXPECT_TRUE(shownTitles().empty());
}

TEST_F(RecycleBinTest, NamesRowsFromTitleOrBody) {
    const std::string emoji = "\xF0\x9F\x98\x80"; // one character, two UTF-16 units
    struct Case {
        std::string type, title, content;
        QString shown;
    } cases[] = {
        {"common_note", "标题 ' % &", textContent({{0, "正文"}}), "标题 ' % &"},
        {"common_note", "", textContent({{0, "一二三四五六"}, {0, "七八九十甲乙"}}),
         "一二三四五六七八九十"},
        {"common_note", "", textContent({{0, "short"}}), "short"},
        {"common_note", "", textContent({{0, "123456789" + emoji + "x"}}),
         QString::fromStdString("123456789" + emoji)},
        {"common_note", "", textContent({{1, "pic.png"}}), "[图]"},
        {"common_note", "", textContent({}), "空便签"},
        {"common_note", "", "not json {", "空便签"},
        {"todo_note", "", textContent({{0, "正文"}}), ""},
    };
    for (const Case& c : cases) {
        QXRecycleModel record;
        record.note_type = c.type;
        record.title = c.title;
        record.content = c.content;
        EXPECT_EQ(QXRecycleCell::titleForRecord(record), c.shown) << c.content;
    }
    // A cut never leaves half a character.
    const QString cut =
        QXRecycleCell::prefixAtCharacter(QString::fromStdString("123456789" + emoji + emoji), 10);
    // Nine digits plus the two units of the first emoji make 11. A cut after ten UTF-16 units
    // would end on a high surrogate, which the next check rules out.
    EXPECT_EQ(cut.size(), 11);
    EXPECT_FALSE(cut.back().isHighSurrogate());
}

TEST_F(RecycleBinTest, DeleteAsksFirstAndRemovesOnlyThatRow) {
    binRecord("c1", "common_note", kTenOClock, "一");
    binRecord("c2", "common_note", kTenOClock + kMinute, "二");
    binRecord("c3", "common_note", kTenOClock + 2 * kMinute, "三");
    auto* controller = open();
    // The list reads 三, 二, 一 from the top, so row 1 is c2, with a neighbour on either side that
    // must survive.
    chooseOnRow(1, QStringLiteral("删除"));
    ASSERT_NE(controller->prompt(), nullptr);
    auto* prompt = controller->prompt()->promptController();
    EXPECT_EQ(prompt->contentLab()->text(), QStringLiteral("是否确认删除"));
    EXPECT_EQ(prompt->completeBtn()->text(), QStringLiteral("确定"));
    QTest::mouseClick(prompt->cancelBtn(), Qt::LeftButton);
    settle();
    // Cancelling must leave both the list on screen and the stored rows as they were.
    EXPECT_EQ(shownTitles().size(), 3u);
    EXPECT_EQ(QXRecycleModel::rowCountWithWhere(), 3);

    chooseOnRow(1, QStringLiteral("删除"));
    QTest::mouseClick(controller->prompt()->promptController()->completeBtn(), Qt::LeftButton);
    settle();
    EXPECT_EQ(shownTitles(), (std::vector<QString>{"三", "一"}));
    EXPECT_FALSE(QXRecycleModel::searchSingleWithWhere(QXRecordStore::byNoteId("c2")));
    EXPECT_EQ(QXRecycleModel::rowCountWithWhere(), 2);
    EXPECT_TRUE(codes.empty());
    // The empty check comes first because back() on an empty log is undefined. The last request
    // must not be an upload of common notes: deleting from the bin does not push any.
    EXPECT_TRUE(requestLog().empty() || requestLog().back() != "/upgrade/common_note");
}

TEST_F(RecycleBinTest,
       RestoringATodoNoteStoresItLocalAndTheNextPushSendsItOnceWithoutItsDeletedItem) {
    auto record = binRecord("todo-r1", "todo_note", kTenOClock, "三项待办");
    Array chunks;
    for (int i = 1; i <= 3; ++i)
        chunks.push_back(Value(Dictionary{{"note_id", "todo-r1"},
                                          {"chunk_id", "todo-r1-c" + std::to_string(i)},
                                          {"content", "第" + std::to_string(i) + "项"},
                                          {"create_at", kTenOClock},
                                          {"update_at", kTenOClock}}));
    // An item whose delete was still out when its note was deleted (its row marked deleted):
    // the user deleted it, so it stays marked, and the next push sends its delete again.
    chunks[1].mutableDictionary()->set("delete_at", Value(kTenOClock));
    // Two malformed entries, a bare string and an item without chunk_id, make five in all. The
    // restore has to skip both and still bring back the good ones.
    chunks.push_back(Value("not an item"));
    chunks.push_back(Value(Dictionary{{"note_id", "todo-r1"}, {"content", "no id"}}));
    record->chunksArray = chunks;
    ASSERT_TRUE(record->saveToDB());
    binRecord("todo-r2", "todo_note", kTenOClock - kMinute, "留下");

    open(QXRecycleController::kTodoTag);
    chooseOnRow(0, QStringLiteral("恢复"));
    EXPECT_EQ(codes, (std::vector<std::int64_t>{2}));
    EXPECT_EQ(shownTitles(), (std::vector<QString>{"留下"}));
    EXPECT_FALSE(QXRecycleModel::searchSingleWithWhere(QXRecordStore::byNoteId("todo-r1")));
    // The server may hold the old note deleted: it comes back as a new local note.
    auto note = QXTodoModel::searchSingleWithWhere(DBWhere("title = ?", {Value("三项待办")}));
    ASSERT_TRUE(note);
    EXPECT_NE(note->note_id, "todo-r1");
    EXPECT_EQ(note->isLocal, 1);
    EXPECT_EQ(note->delete_at, 0);
    auto items = QXTodoChunksModel::searchWithWhere(QXRecordStore::byNoteId(note->note_id));
    // Of the five stored entries only c1 and c3 are live and well formed. ASSERT guards the count
    // before the loop relies on it.
    ASSERT_EQ(items.size(), 2u);
    for (const auto& item : items) {
        // isLocal 1 is what makes the next push pick the item up, and delete_at 0 means it is
        // live.
        EXPECT_EQ(item->isLocal, 1) << item->chunk_id;
        EXPECT_EQ(item->delete_at, 0) << item->chunk_id;
    }
    // The item whose delete was out stays marked under the old note.
    auto marked = QXTodoChunksModel::searchWithWhere(QXRecordStore::byNoteId("todo-r1"));
    ASSERT_EQ(marked.size(), 1u);
    EXPECT_EQ(marked[0]->chunk_id, "todo-r1-c2");
    EXPECT_EQ(marked[0]->delete_at, kTenOClock);

    // The home window's refresh pushes what is local: the server gets the note and its two
    // live items; the deleted one is settled (the server has no such item) and goes.
    bool done = false;
    // The block's bool is ignored; success is judged by what the server and the local tables hold
    // afterwards.
    QXRequestModel::loadSncLocalDispatchAllNoteCompleteBlock([&](bool) { done = true; });
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    EXPECT_EQ(server->recordCount("todo_note", userId), 1);
    EXPECT_EQ(server->recordCount("todo_chunk", userId), 2);
    // No row is left marked deleted, and the next count covers the whole table: just the two live
    // items.
    EXPECT_EQ(QXTodoChunksModel::rowCountWithWhere(DBWhere("delete_at <> 0")), 0);
    EXPECT_EQ(QXTodoChunksModel::rowCountWithWhere(DBWhere("chunk_id <> ''")), 2);
    // The flag must be cleared before the second push, or the wait would end at once and the
    // counts would be read too early. A second push must add nothing, so they stay at 1 and 2.
    done = false;
    QXRequestModel::loadSncLocalDispatchAllNoteCompleteBlock([&](bool) { done = true; });
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    EXPECT_EQ(server->recordCount("todo_note", userId), 1);
    EXPECT_EQ(server->recordCount("todo_chunk", userId), 2);
}

TEST_F(RecycleBinTest, RestoringACommonNoteKeepsItsBody) {
    // The quote, percent sign, ampersand and Chinese text would expose an escaping or encoding
    // mistake on the way through the database, as the body is compared as a whole.
    const std::string body = textContent({{0, "正文 ' % & 中文"}});
    binRecord("common-r1", "common_note", kTenOClock, "", body);
    open();
    chooseOnRow(0, QStringLiteral("恢复"));
    // The note has neither a title nor a known id to search by, so the local mark finds it.
    auto note = QXCommonModel::searchSingleWithWhere(DBWhere("isLocal = 1"));
    ASSERT_TRUE(note);
    EXPECT_NE(note->note_id, "common-r1") << "the server may hold the old note deleted";
    EXPECT_EQ(note->content(), body);
    EXPECT_EQ(note->isLocal, 1);
    EXPECT_TRUE(shownTitles().empty());
    EXPECT_EQ(codes, (std::vector<std::int64_t>{2}));
}

// The database refuses the restore's last write: nothing of it stays, the row stays listed and
// the user is told.
TEST_F(RecycleBinTest, ARestoreThatCannotBeWrittenSaysSoAndKeepsTheRow) {
    binRecord("common-r1", "common_note", kTenOClock, "留下");
    open();
    const std::string table = DBHelper::sqlTableName(QXRecycleModel::getTableName());
    // Removing the bin's row is the write that fails. In SQLite, RAISE(ABORT) undoes only the
    // statement that fired the trigger, so earlier writes of an open transaction remain until the
    // code rolls them back.
    ASSERT_TRUE(QXNoteDatabase::getUsingDBHelper()->executeSQL(
        "CREATE TRIGGER refuse_restore BEFORE DELETE ON " + table +
        " BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    chooseOnRow(0, QStringLiteral("恢复"));
    EXPECT_TRUE(waitForToast(QString::fromUtf8(QXRecycleController::kRestoreFailedMessage)));
    EXPECT_EQ(shownTitles(), std::vector<QString>{QStringLiteral("留下")});
    EXPECT_FALSE(QXCommonModel::searchSingleWithWhere(QXRecordStore::byNoteId("common-r1")));
    EXPECT_TRUE(codes.empty());
    // While the trigger exists no row of this table can be deleted, so it is dropped before the
    // fixture is torn down.
    ASSERT_TRUE(QXNoteDatabase::getUsingDBHelper()->executeSQL("DROP TRIGGER refuse_restore"));
}

TEST_F(RecycleBinTest, TheRowMenuHasTheProgramsMenuLook) {
    binRecord("c1", "common_note", kTenOClock, "一");
    auto* controller = open();
    QTableView* table = controller->tableView();
    // The menu is opened directly, without a right-click, so the position has to be given in
    // screen coordinates.
    QMenu* menu = controller->popUpRowMenu("c1", table->viewport()->mapToGlobal(QPoint(20, 20)));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->styleSheet(), QXMenuStyle::styleSheet());
    // A line between the entries, as the note and item menus have.
    const QList<QAction*> actions = menu->actions();
    // Stops the test before the three indexed reads below could run past the end of the list.
    ASSERT_GE(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("恢复"));
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->text(), QStringLiteral("删除"));
    menu->close();
}

TEST_F(RecycleBinTest, ARecordGoneUnderTheMenuChangesNothing) {
    binRecord("c1", "common_note", kTenOClock, "一");
    auto* controller = open();
    // The record is removed behind the controller's back after the list has loaded, as if it
    // vanished while the menu was open. The choice then arrives with an id that no longer matches
    // a record, and must create no note and report no code.
    QXRecycleRecords::remove("c1");
    controller->recycleMouseRecycleModel("c1", QStringLiteral("恢复"));
    EXPECT_FALSE(QXCommonModel::searchSingleWithWhere(QXRecordStore::byNoteId("c1")));
    EXPECT_TRUE(codes.empty());
}

TEST_F(RecycleBinTest, ClosingTheWindowReportsOne) {
    open();
    window->window()->close();
    settle();
    // Exactly one report is expected, and its code differs from the 2 of a restore, so the
    // receiver can tell a plain close from a change to the notes.
    EXPECT_EQ(codes, (std::vector<std::int64_t>{1}));
}

} // namespace
} // namespace qx::test
