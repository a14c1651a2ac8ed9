/*
 * Drives the note list column through its buttons, row menu and methods, and follows each action
 * to the model's rows, the database and the server. An action goes from the column to the actions
 * object, which stores the change and sends a request; the rows then follow, and menubarBlock
 * tells the screen a code and a note, which the fixture collects in reports. A new note is listed
 * under a temporary id that its create's answer replaces, so the tests wait with idle() before
 * they use an id. Sheets and menus appear once the event loop has turned, hence the calls to
 * settle().
 */
#include "screens/notes/QXNoteListColumn.h"
#include "screens/notes/QXNoteListRequestActions.h"
#include "support/ReplacedNoteId.h"

#include "NotesTestFixture.h"

#include "model/QXFolderModel.h"
#include "model/QXFolderNoteModel.h"
#include "model/QXProjectConfigTools.h"
#include "platform/foundation/Log.h"
#include "platform/ui/Images.h"
#include "sync/QXFolderRequestModel.h"
#include "sync/QXRecordStore.h"
#include "widgets/QXCommonAddWindowController.h"
#include "widgets/QXNoteThemeView.h"
#include "widgets/QXPromptWindowController.h"
#include "widgets/QXToastView.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qx::test {
namespace {

using std::chrono::seconds;

// One call of menubarBlock. The note is empty when the column has none left to open.
struct Report {
    std::optional<QXNoteListRow> note;
    int code;
};

class NoteListColumnTest : public NotesTest {
protected:
    void SetUp() override {
        NotesTest::SetUp();
        actions = std::make_shared<QXCommonNoteListActions>();
        window = std::make_unique<QWidget>();
        window->resize(260, 480);
        // The window is the column's parent and owns it, so the plain pointer is valid until
        // window.reset().
        column = new QXNoteListColumn(QXNoteKind::Common, actions, window.get());
        column->resize(260, 480);
        column->menubarBlock = [this](const std::optional<QXNoteListRow>& note, int code) {
            reports.push_back({note, code});
        };
        window->show();
        window->activateWindow();
        settle();
    }
    void TearDown() override {
        // Requests still in flight must be answered while the column exists, so this comes before
        // the window is destroyed.
        EXPECT_TRUE(idle());
        window.reset();
        // The config tools are shared by the tests of the process; clearing the list keeps a note
        // unlocked here from counting as unlocked in the next test.
        QXProjectConfigTools::configTools()->unlockArray.clear();
        NotesTest::TearDown();
    }
    // Creates a note through the column's add flow: listed at once (under its temporary id),
    // then waits until its create has answered (the row re-keyed under the server id).
    std::string add(const std::string& title) {
        const int before = column->model()->rowCount();
        column->addNote(title);
        EXPECT_EQ(column->model()->rowCount(), before + 1);
        EXPECT_TRUE(idle());
        settle();
        // The new note was opened (code 1): the tests look at the reports that follow.
        reports.clear();
        // The id has changed since the note was listed, so the row is found by its title. The
        // first match wins, so titles within a test must differ; no match gives an empty id.
        for (const auto& row : column->model()->rows())
            if (row.title == title) return row.note_id;
        return {};
    }
    std::vector<std::string> listedIds() const {
        std::vector<std::string> ids;
        for (const auto& row : column->model()->rows())
            ids.push_back(row.note_id);
        return ids;
    }
    // The screen's own search: every live note, pinned first.
    void refreshFromStore() {
        std::vector<QXNoteListRow> rows;
        for (const auto& note :
             QXCommonModel::searchWithWhere("delete_at = 0", "top_at desc, create_at desc"))
            rows.push_back(QXNoteListRow::of(*note));
        column->setListArray(std::move(rows));
    }

    // A folder stored on the server; `parent` empty for a top-level folder.
    std::string folder(const std::string& name, const std::string& parent = {}) {
        auto folder = std::make_shared<QXFolderModel>();
        folder->folder_name = name;
        folder->parent_folder_id = parent;
        // Each folder gets a later creation time (1001, 1002, ...), which settles the newest-first
        // order of the folder menu.
        folder->folder_create_at = ++stamp;
        std::string id;
        bool done = false;
        QXFolderRequestModel::loadFolderCreateFolderModel(
            folder, [&](bool, const Value&, std::shared_ptr<QXFolderModel> made) {
                // A failed create may pass no folder; the id then stays empty and the caller's
                // check reports it.
                if (made) id = made->folder_id;
                done = true;
            });
        EXPECT_TRUE(pumpUntil([&] { return done; }));
        return id;
    }
    static std::shared_ptr<QXFolderNoteModel> linkOf(const std::string& noteId) {
        return QXFolderNoteModel::searchSingleWithWhere(DBWhere("note_id = ?", {Value(noteId)}));
    }
    // The shown sheet's content of the given class, or null.
    template <class Content> static Content* shownSheet() {
        // By dynamic_cast: the widgets' classes carry no meta-object of their own.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            // Closed sheets can still be among the top-level widgets, so hidden ones are skipped.
            // The search covers the children of a window, not the window itself.
            if (!top->isVisible()) continue;
            for (QWidget* child : top->findChildren<QWidget*>())
                if (auto* content = dynamic_cast<Content*>(child)) return content;
        }
        return nullptr;
    }

    std::int64_t stamp = 1000;
    std::shared_ptr<QXCommonNoteListActions> actions;
    std::unique_ptr<QWidget> window;
    QXNoteListColumn* column = nullptr;
    std::vector<Report> reports;
};

TEST_F(NoteListColumnTest, NewNotesAreStoredOnceListedAfterThePinnedOnesAndOpened) {
    std::vector<std::string> created;
    column->noteCreated = [&](const std::string& noteId) {
        // Reported after the note was stored and opened (code 1), before its create answered.
        created.push_back(noteId);
        EXPECT_EQ(column->model()->openedId(), noteId);
        const auto stored = QXNoteListRequestActions<QXCommonListRequests>::stored(noteId);
        EXPECT_TRUE(stored && stored->isLocal) << "stored under its temporary id";
        // Checked before back() is read, since that is undefined on an empty vector. The failure
        // is recorded and the callback returns.
        if (reports.empty() || !reports.back().note) {
            ADD_FAILURE() << "no note opened before " << noteId;
            return;
        }
        EXPECT_EQ(reports.back().code, QXNoteListColumn::kOpen);
        EXPECT_EQ(reports.back().note->note_id, noteId);
    };
    const std::string a = add("甲");
    const std::string b = add("乙");
    EXPECT_EQ(listedIds(), (std::vector<std::string>{b, a}));
    column->chooseEntry(a, "置顶");
    ASSERT_TRUE(idle());
    EXPECT_EQ(listedIds(), (std::vector<std::string>{a, b}));
    const std::string c = add("丙");
    // "丙" goes to row 1: the pinned "甲" stays at 0 and the newest unpinned note comes right behind
    // it.
    EXPECT_EQ(listedIds(), (std::vector<std::string>{a, c, b})); // after the one pinned note
    // Each new note was opened and selected: the user made it to write in it. Its row followed
    // its create's answer to the server id.
    ASSERT_EQ(created.size(), 3u);
    // created holds the temporary ids the notes had when they were reported, while a, b and c are
    // the server ids, so the two are matched through the recorded replacements.
    EXPECT_EQ(qx::test::replacementOf(created[0]), a);
    EXPECT_EQ(qx::test::replacementOf(created[1]), b);
    EXPECT_EQ(qx::test::replacementOf(created[2]), c);
    EXPECT_EQ(column->model()->openedId(), c);
    EXPECT_EQ(column->tableView()->currentIndex().row(), 1);
    // The "+" and folder buttons never take the keyboard (Space would open another sheet).
    EXPECT_EQ(column->addButton()->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(column->folderButton()->focusPolicy(), Qt::NoFocus);
    // Three live rows and not six: the row under the temporary id is gone once the server's id has
    // taken over.
    EXPECT_EQ(QXCommonModel::rowCountWithWhere("delete_at = 0"), 3);
    const auto stored = QXNoteListRequestActions<QXCommonListRequests>::stored(c);
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->isLocal);
    EXPECT_EQ(stored->content(), R"({"version":"101","content":[{"type":0,"text":""}]})");
    EXPECT_TRUE(stored->theme.rfind("theme", 0) == 0);
}

TEST_F(NoteListColumnTest, UnpinningPutsTheNoteAfterTheStillPinnedOnes) {
    std::vector<std::string> ids;
    for (const char* title : {"一", "二", "三", "四", "五"})
        ids.push_back(add(title));
    // Pins four of the five notes; the fifth stays unpinned, so the unpinned note has one to be
    // placed ahead of.
    for (int i = 0; i < 4; ++i) {
        column->chooseEntry(ids[static_cast<std::size_t>(i)], "置顶");
        ASSERT_TRUE(idle());
    }
    // Pinned in the order 一二三四: the last pinned is first.
    EXPECT_EQ(listedIds().front(), ids[3]);
    column->chooseEntry(ids[3], "取消置顶");
    ASSERT_TRUE(idle());
    EXPECT_EQ(column->model()->rowOfId(ids[3]), 3); // three pinned notes remain ahead of it
    const auto stored = QXNoteListRequestActions<QXCommonListRequests>::stored(ids[3]);
    EXPECT_EQ(stored->top, "off");
    // Back at 0 the note no longer sorts among the pinned ones when the store is searched by
    // top_at in descending order.
    EXPECT_EQ(stored->top_at, 0);
}

TEST_F(NoteListColumnTest, AMenuChosenAfterARefreshActsOnItsOwnNote) {
    const std::string a = add("甲");
    const std::string b = add("乙");
    std::unique_ptr<QMenu> menu = column->rowMenu(b); // b is row 0 now
    ASSERT_TRUE(menu);
    // Every entry is followed by a separator, the last one too.
    const QList<QAction*> items = menu->actions();
    // An even count is needed for the loop below, which steps by two and reads the separator at i
    // + 1.
    ASSERT_EQ(items.size() % 2, 0);
    QStringList titles;
    for (qsizetype i = 0; i < items.size(); i += 2) {
        titles << items[i]->text();
        EXPECT_TRUE(items[i + 1]->isSeparator());
    }
    EXPECT_EQ(titles.front(), QStringLiteral("重命名"));
    EXPECT_EQ(titles.back(), QStringLiteral("当前便签历史记录"));
    EXPECT_EQ(menu->title(), QStringLiteral("普通便签"));

    // The list is searched again in another order before the entry is chosen.
    column->setListArray({*column->model()->rowWithId(a), *column->model()->rowWithId(b)});
    for (QAction* item : items)
        if (item->text() == QStringLiteral("置顶")) item->trigger();
    ASSERT_TRUE(idle());
    EXPECT_EQ(QXNoteListRequestActions<QXCommonListRequests>::stored(b)->top, "on");
    EXPECT_EQ(QXNoteListRequestActions<QXCommonListRequests>::stored(a)->top, "off");
    EXPECT_EQ(listedIds().front(), b);
    // A note no longer listed has no menu and its entries do nothing.
    column->setListArray({});
    EXPECT_FALSE(column->rowMenu(a));
    column->chooseEntry(a, "置顶");
    // Read directly after the call, with no idle() before it: a request wrongly sent would still
    // be in flight.
    EXPECT_EQ(QXHttpsRequest::requestsInFlight(), 0);
}

TEST_F(NoteListColumnTest, DeletingTheOpenNoteOpensTheFirstAndTheLastLeavesNone) {
    const std::string a = add("甲");
    const std::string b = add("乙");
    column->setOpenedId(b);
    std::vector<std::string> savedFirst;
    // Called while the note can still be read from the store, so a screen can save pending text
    // before the note goes.
    column->willChangeNote = [&](const std::string& id) {
        savedFirst.push_back(id);
        EXPECT_TRUE(QXNoteListRequestActions<QXCommonListRequests>::stored(id)); // not gone yet
    };
    column->deleteNote(b);
    ASSERT_TRUE(idle());
    EXPECT_EQ(savedFirst, std::vector<std::string>{b});
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, QXNoteListColumn::kOpen);
    ASSERT_TRUE(reports[0].note);
    EXPECT_EQ(reports[0].note->note_id, a);
    EXPECT_EQ(column->model()->openedId(), a);
    EXPECT_FALSE(QXNoteListRequestActions<QXCommonListRequests>::stored(b));

    column->deleteNote(a);
    ASSERT_TRUE(idle());
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].code, QXNoteListColumn::kOpen);
    // With the list empty the column still reports kOpen, but without a note, so the screen learns
    // that nothing is open.
    EXPECT_FALSE(reports[1].note);
    EXPECT_EQ(column->model()->rowCount(), 0);
}

TEST_F(NoteListColumnTest, ALocalNoteCannotBeSharedAndALockedNoteAsksItsPasswordFirst) {
    const std::string a = add("甲");
    // A made-up row that exists in the list but not in the store: whether a note may be shared is
    // decided from the listed row.
    QXNoteListRow local = *column->model()->rowWithId(a);
    local.note_id = "local-1";
    local.isLocal = true;
    column->setListArray({local, *column->model()->rowWithId(a)});
    column->chooseEntry("local-1", "分享");
    EXPECT_EQ(toastText(), QStringLiteral("请先上传便签到云端"));
    EXPECT_TRUE(reports.empty());
    column->chooseEntry(a, "分享");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, QXNoteListColumn::kShare);

    // Locked: nothing happens before the password; once given, the entry runs.
    QXNoteListRow locked = *column->model()->rowWithId(a);
    // Only the listed row is marked private; the stored note is untouched, which is enough to make
    // the entries ask.
    locked.privacy = "on";
    column->setListArray({locked});
    std::vector<std::string> asked;
    std::function<void()> unlock;
    // Keeps the continuation instead of running it, which stands for a password sheet still open.
    column->unlockBlock = [&](const QXNoteListRow& note, std::function<void()> then) {
        asked.push_back(note.note_id);
        unlock = std::move(then);
    };
    for (const char* entry : {"分享", "当前便签历史记录", "改为非私密便签", "设为团签"}) {
        column->chooseEntry(a, entry);
        // The one report is that of the share above. Each choice asks again, so four entries make
        // four questions.
        EXPECT_EQ(reports.size(), 1u) << entry;
        EXPECT_EQ(QXHttpsRequest::requestsInFlight(), 0) << entry;
    }
    EXPECT_EQ(asked.size(), 4u);
    column->chooseEntry(a, "当前便签历史记录");
    // Each question replaced the stored continuation, so this runs the one of the history entry
    // chosen last.
    unlock();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].code, QXNoteListColumn::kHistory);
    // Without a way to ask, a locked note's entries do nothing, and the log says why.
    column->unlockBlock = nullptr;
    std::vector<std::string> logged;
    const auto previous =
        qx::Log::setSink([&](const std::string& line) { logged.push_back(line); });
    column->chooseEntry(a, "分享");
    // Put back before the checks, because the sink refers to the local vector and must not outlive
    // this test.
    qx::Log::setSink(previous);
    EXPECT_EQ(reports.size(), 2u);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("unlockBlock"), std::string::npos) << logged[0];
}

TEST_F(NoteListColumnTest, ClickingARowOpensItAndClickingBelowTheRowsKeepsIt) {
    const std::string a = add("甲");
    const std::string b = add("乙");
    refreshFromStore();
    QTableView* table = column->tableView();
    settle();
    const QRect second = table->visualRect(column->model()->index(1));
    // visualRect() answers in viewport coordinates, so the click goes to the viewport and not to
    // the table.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, second.center());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, QXNoteListColumn::kOpen);
    EXPECT_EQ(reports[0].note->note_id, listedIds()[1]);
    EXPECT_EQ(column->model()->openedId(), listedIds()[1]);
    // 100 pixels under the second and last row, where no index lies: nothing is reported and the
    // open note stays.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, QPoint(20, second.bottom() + 100));
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_EQ(column->model()->openedId(), listedIds()[1]);
    // A new search keeps the open note marked.
    refreshFromStore();
    // The search replaced all rows, so the mark has to follow the note's id and not the row it was
    // set on.
    EXPECT_TRUE(column->model()
                    ->index(*column->model()->rowOfId(listedIds()[1]))
                    .data(QXNoteListModel::OpenedRole)
                    .toBool());
    (void)a;
    (void)b;
}

TEST_F(NoteListColumnTest, RenameAndPrivacyChangeOnlyTheirFieldOfTheStoredNote) {
    const std::string a = add("甲");
    // A newer body arrives (as a pull would store it) after the list was read.
    auto pulled = QXNoteListRequestActions<QXCommonListRequests>::stored(a);
    // Written to the store behind the column's back. A rename that saved what the list had read
    // earlier would lose this body.
    pulled->setContent(R"({"version":"101","content":[{"type":0,"text":"新正文"}]})");
    ASSERT_TRUE(pulled->updateToDB());
    column->renameNote(a, "新名");
    ASSERT_TRUE(idle());
    auto stored = QXNoteListRequestActions<QXCommonListRequests>::stored(a);
    EXPECT_EQ(stored->title, "新名");
    EXPECT_EQ(stored->content_text, "新正文");
    EXPECT_EQ(column->model()->rowWithId(a)->title, "新名");

    column->chooseEntry(a, "设为私密便签");
    ASSERT_TRUE(idle());
    EXPECT_EQ(QXNoteListRequestActions<QXCommonListRequests>::stored(a)->privacy, "on");
    // The picture's name is made from the lock and the theme: a private note of theme5 shows
    // icon_lock_theme5.
    EXPECT_EQ(column->model()->rowWithId(a)->markImage(), "icon_lock_" + stored->theme);
}

TEST_F(NoteListColumnTest, TheFolderSubmenuStartsWithNoneAndMovesTheNote) {
    const std::string a = add("甲");
    const std::string work = folder("工作");
    ASSERT_FALSE(work.empty());
    const std::string sub = folder("项目", work);
    const std::string home = folder("家");
    ASSERT_FALSE(sub.empty());
    std::unique_ptr<QMenu> menu = column->rowMenu(a);
    QMenu* folders = nullptr;
    for (QAction* item : menu->actions())
        if (item->text() == QStringLiteral("文件夹")) folders = item->menu();
    ASSERT_TRUE(folders);
    QStringList titles;
    for (QAction* item : folders->actions())
        titles << item->text();
    // Newest first after "无"; a folder with sub-folders opens them, itself first.
    EXPECT_EQ(titles, (QStringList{"无", "家", "工作"}));
    // Index 2 is "工作", the one folder with a sub-folder. Its menu has two entries, the folder
    // itself and "项目"; "家" has no menu of its own.
    QMenu* workMenu = folders->actions()[2]->menu();
    ASSERT_TRUE(workMenu);
    ASSERT_EQ(workMenu->actions().size(), 2);
    EXPECT_EQ(workMenu->actions()[1]->text(), QStringLiteral("项目"));
    EXPECT_FALSE(folders->actions()[1]->menu());
    // "无" shows a note page, every folder (its own entry in its submenu too) a folder.
    const auto drawn = [](const QIcon& icon) { return icon.pixmap(16, 16).toImage(); };
    const QImage page = drawn(qx::ui::Images::iconNamed("drawer_note_16"));
    const QImage drawer = drawn(qx::ui::Images::iconNamed("drawer_subfile"));
    ASSERT_FALSE(page.isNull());
    ASSERT_FALSE(drawer.isNull());
    // Were the two pictures equal, the comparisons below would pass whatever icon an entry had.
    EXPECT_FALSE(page == drawer);
    EXPECT_TRUE(drawn(folders->actions()[0]->icon()) == page);
    for (QAction* item : {folders->actions()[1], folders->actions()[2], workMenu->actions()[0],
                          workMenu->actions()[1]})
        EXPECT_TRUE(drawn(item->icon()) == drawer) << item->text().toStdString();

    workMenu->actions()[1]->trigger();
    ASSERT_TRUE(idle());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, QXNoteListColumn::kMoved);
    ASSERT_TRUE(linkOf(a));
    EXPECT_EQ(linkOf(a)->folder_id, sub);
    // The link names the parent as well as the folder, so a note in "项目" can be found under "工作"
    // too.
    EXPECT_EQ(linkOf(a)->parent_folder_id, work);
    EXPECT_EQ(linkOf(a)->note_type, "common_note");

    // An empty folder id means no folder. Either result is accepted below: the link removed, or
    // kept with its folder_id empty.
    column->chooseFolder(a, {"", "", "无"});
    ASSERT_TRUE(idle());
    EXPECT_TRUE(!linkOf(a) || linkOf(a)->folder_id.empty());
    (void)home;
}

TEST_F(NoteListColumnTest, ANewNoteMadeUnderAFolderFilterIsFiledThere) {
    const std::string work = folder("工作");
    column->setFolderModel(QXNoteListFolder{"", work, "工作"});
    EXPECT_EQ(column->folderButton()->text(), QStringLiteral("工作"));
    const std::string a = add("甲");
    // The note was filed while being created, yet the link is looked up by its server id, so it
    // must have followed the change of id.
    ASSERT_TRUE(linkOf(a));
    EXPECT_EQ(linkOf(a)->folder_id, work);
    // Without a filter the button shows the name of the note kind again and new notes get no link.
    column->setFolderModel(std::nullopt);
    EXPECT_EQ(column->folderButton()->text(), QStringLiteral("普通"));
    const std::string b = add("乙");
    EXPECT_FALSE(linkOf(b));
}

TEST_F(NoteListColumnTest, DeleteAsksFirstAndCancelKeepsTheNote) {
    const std::string a = add("甲");
    column->chooseEntry(a, "删除");
    settle();
    auto* prompt = shownSheet<QXPromptController>();
    ASSERT_TRUE(prompt);
    QTest::mouseClick(prompt->cancelBtn(), Qt::LeftButton);
    settle();
    ASSERT_TRUE(idle());
    EXPECT_TRUE(QXNoteListRequestActions<QXCommonListRequests>::stored(a));
    EXPECT_EQ(column->model()->rowCount(), 1);

    column->chooseEntry(a, "删除");
    settle();
    // Looked up again, since the cancelled prompt is not the one now shown and the old pointer may
    // no longer be valid.
    prompt = shownSheet<QXPromptController>();
    ASSERT_TRUE(prompt);
    QTest::mouseClick(prompt->completeBtn(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return column->model()->rowCount() == 0; }));
    EXPECT_FALSE(QXNoteListRequestActions<QXCommonListRequests>::stored(a));
}

TEST_F(NoteListColumnTest, DeleteAndLeavePromptsSayWhatTheyDo) {
    const std::string mine = add("购物清单");
    // Copies a stored note to get a complete row, then gives it another id and a member's role in
    // a team, so the list holds one own note and one shared by a team.
    auto member = std::make_shared<QXCommonModel>(*storedCommon(mine));
    member->note_id = "member-note";
    member->title = "团队清单";
    member->team_id = "team-1";
    member->team_role = "team_member";
    ASSERT_TRUE(member->saveToDB());
    refreshFromStore();
    const struct {
        std::string noteId, entry;
        QString prompt;
    } cases[] = {
        {mine, "删除", QStringLiteral("是否确认删除")},
        {"member-note", "退出团签", QStringLiteral("是否确认退出团签")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        column->chooseEntry(c.noteId, c.entry);
        settle();
        auto* prompt = shownSheet<QXPromptController>();
        ASSERT_TRUE(prompt);
        EXPECT_EQ(prompt->contentLab()->text(), c.prompt);
        // The prompt must be closed before the next pass, or shownSheet() could find this one
        // again.
        QTest::mouseClick(prompt->cancelBtn(), Qt::LeftButton);
        settle();
    }
    ASSERT_TRUE(idle());
    EXPECT_EQ(column->model()->rowCount(), 2);
}

TEST_F(NoteListColumnTest, TheThemeSubmenuOpensFromTheKeyboardAndTheMouse) {
    ASSERT_TRUE(QXProjectConfigTools::configTools()->loadThemeResource());
    const std::string a = add("甲");
    for (const bool byMouse : {false, true}) {
        SCOPED_TRACE(byMouse ? "hover" : "Right key");
        std::unique_ptr<QMenu> menu = column->rowMenu(a);
        QAction* theme = nullptr;
        for (QAction* item : menu->actions())
            if (item->text() == QStringLiteral("主题颜色")) theme = item;
        ASSERT_TRUE(theme && theme->menu());
        // popup() returns at once where exec() would block, so the test can go on to move the
        // mouse and press keys.
        menu->popup(window->mapToGlobal(QPoint(20, 20)));
        settle();
        ASSERT_TRUE(menu->isVisible());
        if (byMouse) {
            QTest::mouseMove(menu.get(), menu->actionGeometry(theme).center());
            QTest::mouseClick(menu.get(), Qt::LeftButton, {}, menu->actionGeometry(theme).center());
        } else {
            // The Right key opens the submenu of the active entry, so the theme entry has to be
            // made active first.
            menu->setActiveAction(theme);
            QTest::keyClick(menu.get(), Qt::Key_Right);
        }
        // A submenu may open after a short delay, so its visibility is waited for, up to 5 s,
        // rather than checked once.
        ASSERT_TRUE(pumpUntil([&] { return theme->menu()->isVisible(); }, seconds(5)));
        // The squares show whole.
        EXPECT_GE(theme->menu()->width(), 150);
        EXPECT_GE(theme->menu()->height(), 140);
        menu->close();
        settle();
    }
}

TEST_F(NoteListColumnTest, RenameAndNewNoteGoThroughTheNameSheet) {
    const std::string a = add("甲");
    std::optional<QXNoteListRow> changed;
    column->rowDidChange = [&](const QXNoteListRow& row) { changed = row; };
    column->chooseEntry(a, "重命名");
    settle();
    auto* sheet = shownSheet<QXCommonAddController>();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->titleLab()->text(), QStringLiteral("重命名便签"));
    EXPECT_EQ(sheet->nameTF()->toPlainText(), QStringLiteral("甲"));
    // The blanks around the name are cut off before it is stored: "  新的名字 " becomes "新的名字".
    sheet->nameTF()->setPlainText(QStringLiteral("  新的名字 "));
    QTest::mouseClick(sheet->completeBtn(), Qt::LeftButton);
    ASSERT_TRUE(idle());
    ASSERT_TRUE(pumpUntil([&] { return column->model()->rowWithId(a)->title == "新的名字"; }));
    // The screen hears of the change, to show the open note's new title.
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->title, "新的名字");
    EXPECT_EQ(QXNoteListRequestActions<QXCommonListRequests>::stored(a)->title, "新的名字");

    // A name of blanks only makes nothing.
    column->commonAddEvent();
    settle();
    sheet = shownSheet<QXCommonAddController>();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->titleLab()->text(), QStringLiteral("新增便签"));
    sheet->nameTF()->setPlainText(QStringLiteral("   "));
    QTest::mouseClick(sheet->completeBtn(), Qt::LeftButton);
    ASSERT_TRUE(idle());
    // Cutting the blanks leaves an empty name, so no note is made and the renamed one is still the
    // only live note.
    EXPECT_EQ(QXCommonModel::rowCountWithWhere("delete_at = 0"), 1);
}

TEST_F(NoteListColumnTest, AThemePickedFromTheMenuIsStored) {
    ASSERT_TRUE(QXProjectConfigTools::configTools()->loadThemeResource());
    const std::string a = add("甲");
    std::unique_ptr<QMenu> menu = column->rowMenu(a);
    // The squares are a widget inside a QWidgetAction of the theme submenu, so they are searched
    // for two menus deep.
    QXNoteThemeView* themes = nullptr;
    for (QAction* item : menu->actions())
        if (item->text() == QStringLiteral("主题颜色"))
            for (QAction* inner : item->menu()->actions())
                if (auto* widget = qobject_cast<QWidgetAction*>(inner))
                    themes = dynamic_cast<QXNoteThemeView*>(widget->defaultWidget());
    ASSERT_TRUE(themes);
    // Index 8 is pressed next, so at least nine squares must exist.
    ASSERT_GE(themes->buttons().size(), 9u);
    // Button tags count from 100 and themes from 1, so tag 100 is "theme1" and 108 is "theme9".
    themes->colorBtnEvent(100 + 8); // the ninth square: "theme9"
    ASSERT_TRUE(idle());
    ASSERT_TRUE(idle());
    EXPECT_EQ(QXNoteListRequestActions<QXCommonListRequests>::stored(a)->theme, "theme9");
    EXPECT_EQ(column->model()->rowWithId(a)->theme, "theme9");
}

TEST_F(NoteListColumnTest, TheTimelineColumnMakesItsOwnKindAndNamesUntitledNotes) {
    auto timeline = std::make_shared<QXTimelineNoteListActions>();
    // Shares the fixture's window as parent but lives on the stack: it is destroyed at the end of
    // the test, before the window, and so is not deleted twice.
    QXNoteListColumn other(QXNoteKind::Timeline, timeline, window.get());
    EXPECT_EQ(other.folderButton()->text(), QStringLiteral("时间轴"));
    // Calls addNote() directly because the helper add() works on the fixture's common column.
    other.addNote("行程");
    ASSERT_EQ(other.model()->rowCount(), 1);
    ASSERT_TRUE(idle());
    // Copied after idle(), so it carries the id the note has once its create was answered.
    const QXNoteListRow row = other.model()->rows()[0];
    EXPECT_EQ(QXTimelineModel::rowCountWithWhere("delete_at = 0"), 1);
    // The note went to the timeline table alone: the actions object passed in decides where a
    // column stores.
    EXPECT_EQ(QXCommonModel::rowCountWithWhere("delete_at = 0"), 0);
    std::unique_ptr<QMenu> menu = other.rowMenu(row.note_id);
    EXPECT_EQ(menu->title(), QStringLiteral("时间轴便签"));
    // Its history lists the titles another device's renames displaced here.
    const QList<QAction*> items = menu->actions();
    EXPECT_TRUE(std::any_of(items.begin(), items.end(), [](QAction* item) {
        return item->text() == QStringLiteral("当前便签历史记录");
    }));
    other.chooseEntry(row.note_id, "置顶");
    ASSERT_TRUE(idle());
    EXPECT_EQ(QXTimelineNoteListActions::stored(row.note_id)->top, "on");
}

} // namespace
} // namespace qx::test
