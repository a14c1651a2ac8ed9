/*
 * Drives the folder outline, both set in a window and inside its pop-over, against the fixture's
 * server and the local database. Tests make folders and notes, open the outline, then click rows,
 * menus, alerts and name sheets as a user would. The outcome is read from three places: the shown
 * tree, the picks and changes collected through folderBlock, and the records or requests on the
 * server. The opener must be the key window before an outline opens, and the outline is released
 * before its opener.
 */
#include "AccountScreenFixture.h"

#include "model/QXCommonModel.h"
#include "model/QXFolderModel.h"
#include "model/QXFolderNoteModel.h"
#include "model/QXRecycleModel.h"
#include "platform/ui/Alert.h"
#include "platform/ui/KeyWindow.h"
#include "platform/ui/Popover.h"
#include "screens/account/QXFolderCell.h"
#include "screens/account/QXFolderController.h"
#include "screens/account/QXFolderPopover.h"
#include "screens/account/QXFolderTree.h"
#include "sync/QXFolderRequestModel.h"
#include "sync/QXRecordStore.h"
#include "sync/QXRequestModel.h"
#include "widgets/QXCommonAddWindowController.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>
#include <QVBoxLayout>

namespace qx::test {
namespace {

using FolderPtr = std::shared_ptr<QXFolderModel>;

// Keeps the opener window, one outline at a time and the reports it sent. Reports gather over a
// whole test unless the test clears them.
class FolderOutlineTest : public AccountScreenTest {
protected:
    // No number of times is set, so the failure lasts until the test calls clearFaults().
    static server::PathFault httpFailureForever() {
        server::PathFault fault;
        fault.httpStatus = 503;
        return fault;
    }
    void SetUp() override {
        AccountScreenTest::SetUp();
        if (HasFatalFailure()) return;
        opener = new QWidget;
        opener->resize(900, 800);
        opener->setLayout(new QVBoxLayout);
        // Sheets and alerts hang from this window, and shownAlert() searches only its children, so
        // it has to be the key window before an outline opens.
        ui::KeyWindow::makeKeyAndOrderFront(opener);
        settle();
    }
    void TearDown() override {
        // The outline's view is a child of opener through the layout, and folderBlock writes to
        // this fixture, so the controller goes first.
        controller.reset();
        delete opener;
        AccountScreenTest::TearDown();
    }

    // The outline as a note screen opens it, inside the opener's window.
    QXFolderController* open() {
        controller = std::make_unique<QXFolderController>();
        controller->folderBlock = [this](FolderPtr folder, const QString& title) {
            reports.emplace_back(folder ? folder->folder_name : "<none>", title);
        };
        opener->layout()->addWidget(controller->view());
        settle();
        return controller.get();
    }

    // A folder made through the request layer (online: it reaches the server).
    FolderPtr makeFolder(const std::string& name, const FolderPtr& parent = nullptr) {
        auto folder = std::make_shared<QXFolderModel>();
        folder->folder_name = name;
        // Each folder is one second newer than the last, the first being 1796090401, which makes
        // the newest-first order certain however fast the test runs.
        folder->folder_create_at = ++createdAt;
        // The child carries copies of its parent's id, name and creation time, so the parent must
        // be a folder handed back by an earlier call, with its id filled in.
        if (parent) {
            folder->parent_folder_id = parent->folder_id;
            folder->parent_folder_name = parent->folder_name;
            folder->parent_folder_create_at = parent->folder_create_at;
        }
        FolderPtr made;
        bool done = false;
        QXFolderRequestModel::loadFolderCreateFolderModel(folder,
                                                          [&](bool, const Value&, FolderPtr f) {
                                                              // The folder handed back is kept rather than the one
                                                              // sent in: callers need its folder_id, which is not
                                                              // set here.
                                                              made = f;
                                                              done = true;
                                                          });
        EXPECT_TRUE(pumpUntil([&] { return done; }));
        return made;
    }
    // Common notes on the server, pulled down.
    void makeNotes(const std::vector<std::string>& ids) {
        nlohmann::json notes = nlohmann::json::array();
        for (const auto& id : ids)
            notes.push_back({{"note_id", id}, {"title", "便签" + id}, {"privacy", "off"}});
        // Seeding fills only the server, so the pull that follows is what brings the notes into
        // the local database.
        ASSERT_EQ(server->seed("common_note", userId, notes), static_cast<int>(ids.size()));
        bool done = false;
        QXRequestModel::loadAllNoteProgressBlock(nullptr, [&](bool) { done = true; });
        ASSERT_TRUE(pumpUntil([&] { return done; }));
    }
    // Returns what the callback reported. False can also mean that the move is stored but cannot
    // be sent yet, as with a folder that exists only locally; the callback is expected either way.
    bool moveNote(const std::string& noteId, const FolderPtr& folder) {
        auto link = std::make_shared<QXFolderNoteModel>();
        link->note_id = noteId;
        link->note_type = "common_note";
        link->folder_id = folder->folder_id;
        link->parent_folder_id = folder->parent_folder_id;
        bool done = false, ok = false;
        QXFolderRequestModel::loadFolderMoveNoteModel(
            link, [&](bool success, const Value&, std::shared_ptr<QXFolderNoteModel>) {
                ok = success;
                done = true;
            });
        EXPECT_TRUE(pumpUntil([&] { return done; }));
        return ok;
    }

    // Names shown, depth first ("  " before a sub-folder).
    std::vector<std::string> shownTree() {
        std::vector<std::string> names;
        QStandardItemModel* model = controller->model();
        for (int r = 0; r < model->rowCount(); ++r) {
            QModelIndex top = model->index(r, 0);
            names.push_back(top.data().toString().toStdString());
            // A folder with children must also be expanded, so reading the tree after closing such
            // a folder fails here even if the names are right.
            EXPECT_TRUE(model->rowCount(top) == 0 || controller->outlineView()->isExpanded(top));
            for (int c = 0; c < model->rowCount(top); ++c)
                names.push_back("  " + model->index(c, 0, top).data().toString().toStdString());
        }
        return names;
    }
    // Searches both levels for the exact name and takes the first hit, so a name looked up here
    // must be unique within its test. No hit gives an invalid index, whose row rectangle is
    // invalid too and is caught in clickRow().
    QModelIndex indexOf(const std::string& name) {
        auto found = controller->model()->match(controller->model()->index(0, 0), Qt::DisplayRole,
                                                QString::fromStdString(name), 1,
                                                Qt::MatchExactly | Qt::MatchRecursive);
        return found.isEmpty() ? QModelIndex() : found[0];
    }
    void clickRow(const std::string& name, bool onEdit = false) {
        QTreeView* view = controller->outlineView();
        // A row hidden under a closed folder has no valid rectangle either, so the click cannot
        // silently land elsewhere.
        const QRect rect = view->visualRect(indexOf(name));
        ASSERT_TRUE(rect.isValid()) << name;
        const QPoint at = onEdit ? QXFolderCell::editButtonRect(rect).center() : rect.center();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
        settle();
    }
    // Opens the row's menu and chooses the item.
    void choose(const std::string& name, const QString& title) {
        clickRow(name, true);
        ASSERT_TRUE(chooseMenuItem(title)) << title.toStdString();
    }
    QMessageBox* shownAlert() {
        for (QMessageBox* box : opener->findChildren<QMessageBox*>())
            if (box->isVisible()) return box;
        return nullptr;
    }
    void answerAlert(const QString& button) {
        QMessageBox* box = shownAlert();
        ASSERT_NE(box, nullptr);
        for (QAbstractButton* b : box->buttons())
            if (b->text() == button) {
                // The click can close and destroy the box, so neither it nor its buttons are
                // touched again.
                b->click();
                settle();
                return;
            }
        FAIL() << "no button " << button.toStdString();
    }
    void enterName(const QString& name) {
        auto* sheet = controller->nameSheet();
        ASSERT_NE(sheet, nullptr);
        auto* form = sheet->addController();
        // A rename sheet opens with the present name in its field, so the text is cleared before
        // typing. Callers that need the outcome of the request wait for it themselves.
        form->nameTF()->clear();
        form->nameTF()->insertPlainText(name);
        QTest::mouseClick(form->completeBtn(), Qt::LeftButton);
        settle();
    }
    // Deleted records stay on the server with a non-zero delete_at, so a record counts as present
    // only if it is found and not marked. One without that field counts as present.
    bool onServer(const std::string& kind, const std::string& id) {
        nlohmann::json r = server->record(kind, userId, id);
        return !r.is_null() && r.value("delete_at", std::int64_t{0}) == 0;
    }

    QWidget* opener = nullptr;
    std::unique_ptr<QXFolderController> controller;
    std::vector<std::pair<std::string, QString>> reports;
    std::int64_t createdAt = 1796090400;
};

TEST_F(FolderOutlineTest, ShowsFoldersNewestFirstExpandedAndReportsPicks) {
    FolderPtr work = makeFolder("工作");
    FolderPtr home = makeFolder("家 ' % &");
    makeFolder("项目甲", work);
    makeFolder("项目乙", work);
    open();
    // The folders were made in the order 工作, 家, 项目甲, 项目乙, so each level is shown in reverse, with
    // the sub-folders directly under their parent.
    EXPECT_EQ(shownTree(), (std::vector<std::string>{"家 ' % &", "工作", "  项目乙", "  项目甲"}));
    QTest::mouseClick(controller->allButton(), Qt::LeftButton);
    clickRow("项目甲");
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0], std::make_pair(std::string("<none>"), QStringLiteral("全部")));
    EXPECT_EQ(reports[1], std::make_pair(std::string("项目甲"), QStringLiteral("选择")));
    // Four rows of 30 plus 70 for the rest of the view give 190.
    EXPECT_EQ(controller->view()->height(), 30 * 4 + 70);
}

TEST_F(FolderOutlineTest, AddSubFolderAndRenameReachTheServerOnTopOfTheirLevel) {
    FolderPtr old = makeFolder("旧的");
    makeFolder("旧子", old);
    open();
    QTest::mouseClick(controller->addButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(controller->nameSheet()->title(), QStringLiteral("添加文件夹"));
    enterName(QStringLiteral("新的"));
    ASSERT_TRUE(waitForIdle());
    settle();
    choose("旧的", QStringLiteral("添加子文件夹"));
    EXPECT_EQ(controller->nameSheet()->title(), QStringLiteral("新增子文件夹"));
    enterName(QStringLiteral("新子"));
    ASSERT_TRUE(waitForIdle());
    settle();
    // New entries head their own level only: 新子 is above 旧子 but stays inside 旧的.
    EXPECT_EQ(shownTree(), (std::vector<std::string>{"新的", "旧的", "  新子", "  旧子"}));

    choose("旧子", QStringLiteral("重命名"));
    EXPECT_EQ(controller->nameSheet()->addController()->nameTF()->toPlainText(),
              QStringLiteral("旧子"));
    enterName(QStringLiteral("改名"));
    ASSERT_TRUE(waitForIdle());
    settle();
    // A rename keeps the folder's place; only adding puts one on top.
    EXPECT_EQ(shownTree(), (std::vector<std::string>{"新的", "旧的", "  新子", "  改名"}));
    EXPECT_EQ(reports.back(), std::make_pair(std::string("改名"), QStringLiteral("重命名")));
    // Everything reached the server: no folder is still pending.
    EXPECT_EQ(QXFolderModel::rowCountWithWhere(DBWhere("isLocal = 1 or isUpdate = 1")), 0);
    // Two folders were made beforehand and two added; the rename changes a record and adds none.
    EXPECT_EQ(server->recordCount("folder", userId), 4);
}

TEST_F(FolderOutlineTest, MenusOfTheTwoLevels) {
    FolderPtr top = makeFolder("上");
    makeFolder("下", top);
    open();
    clickRow("上", true);
    ASSERT_NE(shownMenu(), nullptr);
    QStringList titles;
    for (QAction* a : shownMenu()->actions())
        titles << a->text();
    EXPECT_EQ(titles, QXFolderCell::menuTitles(false));
    EXPECT_EQ(titles.size(), 4);
    shownMenu()->close();
    settle();
    clickRow("下", true);
    ASSERT_NE(shownMenu(), nullptr);
    EXPECT_EQ(shownMenu()->actions().size(), 3);
    shownMenu()->close();
    EXPECT_TRUE(reports.empty());
}

TEST_F(FolderOutlineTest, DisbandMovesSubFoldersUpAndKeepsTheNotes) {
    FolderPtr top = makeFolder("要解散");
    FolderPtr sub = makeFolder("子", top);
    makeNotes({"n1"});
    ASSERT_TRUE(moveNote("n1", top));
    open();
    choose("要解散", QStringLiteral("解散该文件夹"));
    ASSERT_NE(shownAlert(), nullptr);
    EXPECT_EQ(shownAlert()->text(),
              QStringLiteral("解散文件夹，该文件夹下所有便签将被转移至“全部”，确定解散吗？"));
    answerAlert(QStringLiteral("取消"));
    EXPECT_EQ(shownTree(), (std::vector<std::string>{"要解散", "  子"}));
    // The last request is still the note's move from the preparation: cancelling sent nothing.
    EXPECT_EQ(requestLog().back(), "/common_note/to_folder");

    choose("要解散", QStringLiteral("解散该文件夹"));
    answerAlert(QStringLiteral("确定"));
    ASSERT_TRUE(pumpUntil([&] { return !reports.empty(); }));
    EXPECT_EQ(reports.back(), std::make_pair(std::string("要解散"), QStringLiteral("解散")));
    // The former sub-folder is now shown without an indent, so it became top level.
    EXPECT_EQ(shownTree(), (std::vector<std::string>{"子"}));
    EXPECT_TRUE(QXCommonModel::searchSingleWithWhere(QXRecordStore::byNoteId("n1")));
    EXPECT_TRUE(onServer("common_note", "n1"));
    // Stored at once and told; the disband reaches the server through the folder's lane.
    EXPECT_TRUE(pumpUntil([&] { return !onServer("folder", top->folder_id); }));
}

TEST_F(FolderOutlineTest, DeleteSendsTheNotesOfItAndItsSubFoldersToTheBin) {
    FolderPtr top = makeFolder("要删除");
    FolderPtr sub = makeFolder("子", top);
    FolderPtr other = makeFolder("别的");
    makeNotes({"n1", "n2", "team1", "n3"});
    auto team = QXCommonModel::searchSingleWithWhere(QXRecordStore::byNoteId("team1"));
    ASSERT_TRUE(team);
    // These fields are changed in the local copy alone, so it is from there that the deletion
    // learns this is a team note, which has to stay out of the bin.
    team->team_id = "team-x";
    team->team_role = "team_member";
    ASSERT_TRUE(team->saveToDB());
    ASSERT_TRUE(moveNote("n1", top));
    ASSERT_TRUE(moveNote("n2", sub));
    ASSERT_TRUE(moveNote("team1", top));
    ASSERT_TRUE(moveNote("n3", other));
    open();
    choose("子", QStringLiteral("删除该子文件夹"));
    EXPECT_EQ(shownAlert()->text(),
              QStringLiteral("删除文件夹，将会同时删除该文件夹下所有便签，确定删除吗？"));
    answerAlert(QStringLiteral("取消"));
    choose("要删除", QStringLiteral("删除该文件夹"));
    answerAlert(QStringLiteral("确定"));
    ASSERT_TRUE(pumpUntil([&] { return !reports.empty(); }));
    ASSERT_TRUE(waitForIdle());
    settle();
    EXPECT_EQ(reports.back(), std::make_pair(std::string("要删除"), QStringLiteral("删除")));
    EXPECT_EQ(shownTree(), (std::vector<std::string>{"别的"}));
    // n1 lay in the deleted folder and n2 in its sub-folder. Both must have moved from the common
    // table to the recycle table and be marked deleted on the server.
    for (const char* id : {"n1", "n2"}) {
        EXPECT_TRUE(QXRecycleModel::searchSingleWithWhere(QXRecordStore::byNoteId(id))) << id;
        EXPECT_FALSE(QXCommonModel::searchSingleWithWhere(QXRecordStore::byNoteId(id))) << id;
        EXPECT_FALSE(onServer("common_note", id)) << id;
    }
    EXPECT_TRUE(QXCommonModel::searchSingleWithWhere(QXRecordStore::byNoteId("team1")));
    EXPECT_TRUE(onServer("common_note", "team1"));
    EXPECT_TRUE(onServer("common_note", "n3"));
}

TEST_F(FolderOutlineTest, OfflineChangesAreKeptAndSentOnceWhenTheServerIsBack) {
    FolderPtr synced = makeFolder("已同步");
    FolderPtr kept = makeFolder("待解散");
    makeNotes({"n1", "n2"});
    // The fault comes after the first folders and notes are in place, so the server knows those,
    // while each folder made from here on exists only locally.
    server->setFault("/folder/create", httpFailureForever());
    open();
    QTest::mouseClick(controller->addButton(), Qt::LeftButton);
    settle();
    enterName(QStringLiteral("离线"));
    ASSERT_TRUE(waitForIdle());
    settle();
    // Two sub-folders of the local folder in the same second keep their own ids.
    choose("离线", QStringLiteral("添加子文件夹"));
    enterName(QStringLiteral("离线子一"));
    choose("离线", QStringLiteral("添加子文件夹"));
    enterName(QStringLiteral("离线子二"));
    EXPECT_EQ(shownTree(),
              (std::vector<std::string>{"离线", "  离线子二", "  离线子一", "待解散", "已同步"}));
    // A non-empty parent id selects just the two sub-folders; the three other folders are top
    // level.
    auto subs = QXFolderModel::searchWithWhere(DBWhere("parent_folder_id <> ''"));
    ASSERT_EQ(subs.size(), 2u);
    EXPECT_NE(subs[0]->folder_id, subs[1]->folder_id);
    EXPECT_EQ(requestLog().back(), "/folder/create");

    server->setFault("/folder/delete", httpFailureForever());
    server->setFault("/folder/disband", httpFailureForever());
    // Moves into local folders wait for the synchronisation too.
    EXPECT_FALSE(moveNote("n1", QXFolderTree::find(subs[0]->folder_id)));
    EXPECT_FALSE(moveNote("n2", QXFolderTree::find(subs[1]->folder_id)));
    // A delete and a disband are stored at once and sent until the server holds them.
    reports.clear();
    const auto toastsBefore = toasts().size();
    choose("已同步", QStringLiteral("删除该文件夹"));
    answerAlert(QStringLiteral("确定"));
    ASSERT_TRUE(waitForIdle());
    settle();
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_EQ(toasts().size(), toastsBefore) << "a stored delete told as failed";
    choose("待解散", QStringLiteral("解散该文件夹"));
    answerAlert(QStringLiteral("确定"));
    ASSERT_TRUE(waitForIdle());
    settle();
    EXPECT_EQ(reports.size(), 2u);
    EXPECT_EQ(toasts().size(), toastsBefore) << "a stored disband told as failed";
    EXPECT_EQ(shownTree(), (std::vector<std::string>{"离线", "  离线子二", "  离线子一"}));

    server->clearFaults();
    bool done = false;
    // One run has to carry everything stored so far: three new folders, two note moves, a delete
    // and a disband.
    QXFolderRequestModel::loadSnclocalFolderAndAllFolderCompltetBlock([&](bool) { done = true; });
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    // Five records: the three made offline, the deleted and the disbanded one's tombstones.
    EXPECT_EQ(server->recordCount("folder", userId), 5);
    // The deleted folder's record remains with a non-zero mark, and the disbanded one is checked
    // by a field of its own, which keeps the two outcomes apart.
    EXPECT_NE(server->record("folder", userId, synced->folder_id).value("delete_at", 0ll), 0)
        << "the offline delete never reached the server";
    EXPECT_NE(server->record("folder", userId, kept->folder_id).value("disband_at", 0ll), 0)
        << "the offline disband never reached the server";
    // One link for n1 and one for n2, whose target folders did not exist on the server when the
    // moves were asked for.
    EXPECT_EQ(server->recordCount("folder_note", userId), 2);
    EXPECT_EQ(QXFolderModel::rowCountWithWhere(DBWhere("isLocal = 1 or isUpdate = 1")), 0);
    // A second synchronisation sends nothing again.
    const int creates = server->requestCount("/folder/create");
    done = false;
    QXFolderRequestModel::loadSnclocalFolderAndAllFolderCompltetBlock([&](bool) { done = true; });
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    EXPECT_EQ(server->requestCount("/folder/create"), creates);
    EXPECT_EQ(server->recordCount("folder", userId), 5);
}

TEST_F(FolderOutlineTest, ARenameOfAFolderTheServerLacksIsNotReportedAndTheFolderGoes) {
    FolderPtr gone = makeFolder("消失");
    server::PathFault notFound;
    notFound.code = "FolderNotFound";
    notFound.msg = "文件夹不存在";
    notFound.times = 1;
    server->setFault("/folder/rename", notFound);
    open();
    choose("消失", QStringLiteral("重命名"));
    enterName(QStringLiteral("新名"));
    ASSERT_TRUE(waitForToast(QStringLiteral("文件夹不存在")));
    ASSERT_TRUE(waitForIdle());
    settle();
    EXPECT_TRUE(reports.empty());
    // Unlike a failed connection, this refusal does not leave the change waiting for a later
    // synchronisation: the folder itself leaves the outline.
    EXPECT_TRUE(shownTree().empty());
}

TEST_F(FolderOutlineTest, FolderLimitCountsEveryRow) {
    // The 299 rows mix plain folders with sub-folders, deleted and disbanded ones; row 15 is all
    // three at once. With 299 rows the name sheet still opens.
    for (int i = 0; i < 299; ++i) {
        QXFolderModel f;
        f.folder_id = "f" + std::to_string(i);
        f.folder_name = "f";
        f.parent_folder_id = i % 3 == 0 ? "f0" : "";
        f.delete_at = i % 2;
        f.disband_at = i % 5 == 0 ? 1 : 0;
        ASSERT_TRUE(f.saveToDB());
    }
    open();
    QTest::mouseClick(controller->addButton(), Qt::LeftButton);
    settle();
    ASSERT_NE(controller->nameSheet(), nullptr);
    controller->nameSheet()->addController()->closeWindowEvent();
    settle();
    QXFolderModel extra;
    // This is row 300 and already marked deleted, yet it is enough to refuse the next addition:
    // the limit counts rows, not shown folders.
    extra.folder_id = "extra";
    extra.delete_at = 1;
    ASSERT_TRUE(extra.saveToDB());
    controller->folderHeaderEvent(QStringLiteral("添加"));
    EXPECT_TRUE(waitForToast(QStringLiteral("文件夹数量超过限制")));
    // The controller still holds the sheet closed above, so its hidden window shows that no new
    // sheet was opened.
    EXPECT_FALSE(controller->nameSheet()->window()->isVisible());
}

TEST_F(FolderOutlineTest, AFolderWithANullParentIsTopLevelAndAnOrphanIsLeftOut) {
    for (const char* id : {"a", "b", "orphan"}) {
        QXFolderModel f;
        f.folder_id = id;
        f.folder_name = std::string("名") + id;
        f.parent_folder_id = std::string(id) == "orphan" ? "gone" : "";
        // The character code serves as creation time: b is 98 and a is 97, so b comes first. The
        // orphan's 111 would put it on top if it were shown.
        f.folder_create_at = id[0];
        ASSERT_TRUE(f.saveToDB());
    }
    // In SQL a comparison with NULL is never true, so a search for an empty parent id alone would
    // miss this folder.
    ASSERT_TRUE(QXFolderModel::updateToDBWithSet(DBWhere("parent_folder_id = NULL"),
                                                 DBWhere("folder_id = 'b'")));
    ASSERT_EQ(QXFolderModel::rowCountWithWhere(DBWhere("parent_folder_id IS NULL")), 1);
    open();
    EXPECT_EQ(shownTree(), (std::vector<std::string>{"名b", "名a"}));
    clickRow("名b");
    EXPECT_EQ(reports.back(), std::make_pair(std::string("名b"), QStringLiteral("选择")));
}

TEST_F(FolderOutlineTest, HeightFollowsTheRowsUpToTheKeyWindow) {
    // Each row takes 30 and 70 is added, so 5 rows give 220. With 27 rows the result is 880,
    // returned although it exceeds 800; 28 rows would need 910 and get 800, as 100 rows do.
    EXPECT_EQ(QXFolderTree::preferredHeight(5, 800), 220);
    EXPECT_EQ(QXFolderTree::preferredHeight(27, 800), 880);
    EXPECT_EQ(QXFolderTree::preferredHeight(28, 800), 800);
    EXPECT_EQ(QXFolderTree::preferredHeight(100, 800), 800);
    for (int i = 0; i < 5; ++i)
        makeFolder("f" + std::to_string(i));
    open();
    EXPECT_EQ(controller->view()->height(), 220);
}

TEST_F(FolderOutlineTest, AFolderClosedByItsTriangleStaysClosedAtTheNextOpening) {
    FolderPtr work = makeFolder("工作");
    FolderPtr home = makeFolder("家");
    makeFolder("项目甲", work);
    makeFolder("厨房", home);
    open();
    EXPECT_TRUE(controller->isFolderExpanded(work->folder_id));
    // A click on the triangle closes the folder and picks nothing.
    QTreeView* view = controller->outlineView();
    // The triangle has its own area in the row, so the click goes to the centre of that rectangle
    // and not to the centre of the row, which would pick the folder.
    const QRect row = view->visualRect(indexOf("工作"));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                      QXFolderCell::disclosureRect(row).center());
    settle();
    EXPECT_FALSE(controller->isFolderExpanded(work->folder_id));
    EXPECT_TRUE(controller->isFolderExpanded(home->folder_id));
    EXPECT_FALSE(view->visualRect(indexOf("项目甲")).isValid());
    EXPECT_TRUE(reports.empty());

    // A new outline (the next opening) keeps it closed, the other open; opening it is kept too.
    controller.reset();
    // The old controller is gone, so the closed state has to come from somewhere that outlives it,
    // kept by folder id.
    open();
    EXPECT_FALSE(controller->isFolderExpanded(work->folder_id));
    EXPECT_TRUE(controller->isFolderExpanded(home->folder_id));
    controller->setFolderExpanded(work->folder_id, true);
    controller.reset();
    open();
    EXPECT_TRUE(controller->isFolderExpanded(work->folder_id));
}

TEST_F(FolderOutlineTest, TheFolderFilteringTheListIsMarked) {
    FolderPtr work = makeFolder("工作");
    FolderPtr sub = makeFolder("项目甲", work);
    makeFolder("家");
    auto* button = new QPushButton(QStringLiteral("文件夹"), opener);
    button->show();
    settle();
    auto marked = [](QXFolderController* folders) {
        std::vector<std::string> names;
        std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
            for (int r = 0; r < folders->model()->rowCount(parent); ++r) {
                const QModelIndex index = folders->model()->index(r, 0, parent);
                if (index.data(QXFolderCell::kMarkedRole).toBool())
                    names.push_back(index.data().toString().toStdString());
                walk(index);
            }
        };
        walk({});
        return names;
    };
    struct Case {
        std::string folderId;
        std::vector<std::string> expected;
    };
    // Only the filtering folder itself is marked: a sub-folder does not mark its parent, nor a
    // parent its children. An empty id marks nothing.
    const Case cases[] = {{sub->folder_id, {"项目甲"}}, {work->folder_id, {"工作"}}, {"", {}}};
    for (const Case& c : cases) {
        QXFolderPopover popover(
            button, [](FolderPtr, const QString&) {}, c.folderId);
        settle();
        EXPECT_EQ(marked(popover.controller()), c.expected) << c.folderId;
        popover.close();
        settle();
    }
}

// Without folders the pop-over is its header: both buttons whole inside it.
TEST_F(FolderOutlineTest, AnEmptyPopOverShowsBothHeaderButtonsWhole) {
    auto* button = new QPushButton(QStringLiteral("文件夹"), opener);
    button->show();
    settle();
    QXFolderPopover popover(button, [](FolderPtr, const QString&) {});
    settle();
    ASSERT_TRUE(popover.isShown());
    QWidget* view = popover.controller()->view();
    QWidget* shown = view->window();
    // The header keeps its whole height: nothing beside it takes a part.
    EXPECT_EQ(popover.controller()->allButton()->parentWidget()->height(),
              QXFolderTree::kHeaderHeight);
    for (QPushButton* header :
         {popover.controller()->allButton(), popover.controller()->addButton()}) {
        // The button is mapped into the top-level window and then into the view, because it can
        // fit the outer window and still be cut off by the view inside it.
        const QRect place(header->mapTo(shown, QPoint(0, 0)), header->size());
        EXPECT_TRUE(shown->rect().contains(place)) << header->text().toStdString();
        const QRect inView(header->mapTo(view, QPoint(0, 0)), header->size());
        EXPECT_TRUE(view->rect().contains(inView)) << header->text().toStdString();
        EXPECT_GE(header->height(), 30);
    }
}

TEST_F(FolderOutlineTest, ThePopOverOfANoteScreenShowsTheTreeAndReportsPicks) {
    makeFolder("一");
    auto* button = new QPushButton(QStringLiteral("文件夹"), opener);
    button->show();
    settle();
    // Declared before the pop-over, whose callback writes to it by reference, so that it outlives
    // the pop-over.
    std::vector<QString> picks;
    QXFolderPopover popover(button,
                            [&](FolderPtr, const QString& title) { picks.push_back(title); });
    settle();
    EXPECT_TRUE(popover.isShown());
    EXPECT_EQ(popover.controller()->model()->rowCount(), 1);
    EXPECT_EQ(popover.controller()->view()->height(), 30 + 70);
    QTest::mouseClick(popover.controller()->allButton(), Qt::LeftButton);
    EXPECT_EQ(picks, (std::vector<QString>{"全部"}));
    // Its sheets hang from the note screen's window: they outlive the pop-over.
    QTest::mouseClick(popover.controller()->addButton(), Qt::LeftButton);
    settle();
    ASSERT_NE(popover.controller()->nameSheet(), nullptr);
    QWidget* sheet = popover.controller()->nameSheet()->window();
    EXPECT_EQ(sheet->parentWidget(), opener);
    popover.close();
    settle();
    EXPECT_FALSE(popover.isShown());
    EXPECT_TRUE(sheet->isVisible());
    // close() takes the pop-over off the screen, but its object lives to the end of the test, so
    // the controller and the sheet it opened can still be used.
    auto* form = popover.controller()->nameSheet()->addController();
    form->nameTF()->insertPlainText(QStringLiteral("二"));
    QTest::mouseClick(form->completeBtn(), Qt::LeftButton);
    ASSERT_TRUE(waitForIdle());
    settle();
    EXPECT_TRUE(QXFolderModel::searchSingleWithWhere(DBWhere("folder_name = ?", {Value("二")})));
}

} // namespace
} // namespace qx::test
