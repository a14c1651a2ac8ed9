#include "TimelineScreenFixture.h"

#include "model/QXProjectConfigTools.h"
#include "model/QXShareModel.h"
#include "platform/ui/Alert.h"
#include "screens/account/QXFolderPopover.h"
#include "screens/account/QXShareModifyWindowController.h"
#include "screens/notes/QXNoteListColumn.h"
#include "screens/notes/QXPrivacyCover.h"
#include "screens/notes/QXTimelineItemModel.h"
#include "screens/notes/editor/RichTextEditor.h"
#include "sync/QXCurrentNoteId.h"
#include "ui_support/SheetBackground.h"
#include "widgets/QXCommonAddWindowController.h"
#include "widgets/QXPromptWindowController.h"
#include "widgets/QXTextField.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>

#include <gtest/gtest.h>

#include <algorithm>

namespace qx::test {
namespace {

std::vector<std::string> liveTexts(const std::string& noteId) {
    std::vector<std::string> texts;
    for (const auto& item : QXTimelineChunksModel::searchWithWhere(
             DBWhere("note_id = ? and delete_at = 0", {Value(noteId)}), "create_at asc"))
        texts.push_back(item->content_text);
    return texts;
}

// The item editor has the to-do item editor's font: the design's bold 18 units are 18 pixels,
// 13.5 points at 96 dpi (it was 18 points, a third larger than the to-do list's).
TEST_F(TimelineScreenTest, TheItemEditorHasTheTodoEditorsFont) {
    makeNote("字号");
    open();
    const QFont font = screen->textView()->font();
    EXPECT_DOUBLE_EQ(font.pointSizeF(), 13.5);
    EXPECT_DOUBLE_EQ(font.pointSizeF(), RichTextEditor::kItemFontPoints);
    EXPECT_TRUE(font.bold());
    EXPECT_DOUBLE_EQ(screen->textView()->document()->defaultFont().pointSizeF(), 13.5);
}

TEST_F(TimelineScreenTest, ReturnAddsOnceShiftReturnBreaksEmptyIsIgnored) {
    const std::string note = makeNote("行程");
    open();
    EXPECT_TRUE(screen->addView()->isVisible());
    QXTextField* field = screen->addTF();
    clearRequestLog();
    QTest::keyClick(field, Qt::Key_Return); // empty: nothing
    field->insert(QStringLiteral("买菜"));
    QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
    field->insert(QStringLiteral("做饭"));
    QTest::keyClick(field, Qt::Key_Return);
    // The first create is on its way: a second Return adds nothing.
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(idle());
    settle();
    // The create's completion emptied the field.
    EXPECT_TRUE(field->text().isEmpty());
    EXPECT_EQ(itemRequests(), 1);
    EXPECT_EQ(liveTexts(note), std::vector<std::string>{"买菜\n做饭"});
    // The new item is listed and, none being open, opened.
    EXPECT_EQ(screen->itemModel()->rowCount(), 1);
    EXPECT_EQ(editorText(), QStringLiteral("买菜\n做饭"));
    EXPECT_EQ(screen->alert(), nullptr);
}

TEST_F(TimelineScreenTest, ItemLimitsAlertAt200AndStopAt500) {
    struct Case {
        int stored;
        const char* alert;
        bool added;
    };
    const Case cases[] = {{199, nullptr, true},
                          {200, QXTimelineItemAdder::kAdviceMessage, true},
                          {500, QXTimelineItemAdder::kStopMessage, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        const std::string note = makeNote("满");
        for (int i = 0; i < c.stored; ++i) {
            QXTimelineChunksModel item;
            item.note_id = note;
            item.chunk_id = note + "-" + std::to_string(i);
            item.setContent(QXTimelineItemAdder::body("x"));
            item.delete_at = i % 2 ? 7 : 0; // deleted items count too
            ASSERT_TRUE(item.saveToDB());
        }
        open();
        screen->openNote(note);
        screen->addTF()->setText(QStringLiteral("再加一条"));
        screen->textFieldEnterKeyPressed();
        ASSERT_TRUE(idle());
        settle();
        if (c.alert) {
            ASSERT_NE(screen->alert(), nullptr);
            EXPECT_EQ(screen->alert()->messageText(), QString::fromUtf8(c.alert));
            if (QMessageBox* box = screen->alert()->messageBox()) box->close();
        } else {
            EXPECT_EQ(screen->alert(), nullptr);
        }
        const auto all =
            QXTimelineChunksModel::rowCountWithWhere(DBWhere("note_id = ?", {Value(note)}));
        EXPECT_EQ(all, c.stored + (c.added ? 1 : 0));
        // A refused line stays in the field, to be moved elsewhere; an added one is gone.
        EXPECT_EQ(screen->addTF()->text(), c.added ? QString() : QStringLiteral("再加一条"));
        screen->addTF()->clear();
    }
}

// Return puts the new item at the top of the list, in view, even with the list scrolled to
// its end and items of later reminders (or of the same minute) listed: newest first. The items
// added stay on top while the note is open; opened again, it lists them in reminder order.
TEST_F(TimelineScreenTest, AnItemJustAddedGoesToTheTopOfTheListInView) {
    const std::string note = makeNote("长清单");
    for (int i = 0; i < 30; ++i)
        ASSERT_TRUE(storeLocalItem(note, i, 1 + i % 28, i % 24));
    const std::string other = makeNote("另一张");
    open();
    screen->openNote(note);
    settle();
    QTableView* table = screen->tableView();
    ASSERT_EQ(screen->itemModel()->rowCount(), 30);
    ASSERT_LT(table->viewport()->height(), 30 * QXTimelineItemModel::kRowHeight);
    const QString firstBefore = screen->itemModel()->index(0).data(Qt::DisplayRole).toString();
    auto topRowText = [&] {
        return screen->itemModel()->index(0).data(Qt::DisplayRole).toString();
    };
    auto topRowInView = [&] {
        return table->viewport()->rect().contains(table->visualRect(screen->itemModel()->index(0)));
    };
    for (const QString& text : {QStringLiteral("新的一条"), QStringLiteral("又一条")}) {
        SCOPED_TRACE(text.toStdString());
        table->scrollToBottom();
        settle();
        ASSERT_FALSE(topRowInView());
        screen->addTF()->setText(text);
        screen->textFieldEnterKeyPressed();
        ASSERT_TRUE(idle());
        settle();
        EXPECT_EQ(topRowText(), text);
        EXPECT_TRUE(topRowInView()) << table->visualRect(screen->itemModel()->index(0)).y();
    }
    ASSERT_EQ(screen->itemModel()->rowCount(), 32);
    EXPECT_EQ(screen->itemModel()->index(1).data(Qt::DisplayRole).toString(),
              QStringLiteral("新的一条"));
    // A reload (a save, a refresh) keeps them on top.
    screen->searchTimelineData();
    settle();
    EXPECT_EQ(topRowText(), QStringLiteral("又一条"));
    // Opened again, the note lists its items by reminder: the later ones of 2030 first.
    screen->openNote(other);
    screen->openNote(note);
    settle();
    EXPECT_EQ(topRowText(), firstBefore);
}

TEST_F(TimelineScreenTest, TheAddFieldTakesAtMost2000CharactersTypedOrPasted) {
    const std::string note = makeNote("行程");
    open();
    QXTextField* field = screen->addTF();
    struct Case {
        int before;   // characters in the field
        bool paste;   // "xy" pasted, else "x" typed
        int after;    // characters then
        bool alerted; // "最多输入2000字"
    };
    const Case cases[] = {
        {1998, false, 1999, false}, {1999, false, 2000, false}, {2000, false, 2000, true},
        {1998, true, 2000, false},  {1999, true, 2000, true},   {2000, true, 2000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.before) + (c.paste ? " paste" : " type"));
        field->setText(QString(c.before, QLatin1Char('a')));
        field->setFocus();
        if (c.paste) {
            QGuiApplication::clipboard()->setText(QStringLiteral("xy"));
            QTest::keySequence(field, QKeySequence::Paste);
        } else {
            QTest::keyClick(field, Qt::Key_X);
        }
        EXPECT_EQ(field->text().size(), c.after);
        const bool alerted = screen->alert() && screen->alert()->messageBox() &&
                             screen->alert()->messageBox()->isVisible();
        EXPECT_EQ(alerted, c.alerted);
        if (alerted) {
            EXPECT_EQ(screen->alert()->messageText(), QStringLiteral("最多输入2000字"));
            screen->alert()->messageBox()->close();
            settle();
        }
    }
    // A full line is added whole.
    field->setText(QString(2000, QLatin1Char('b')));
    QTest::keyClick(field, Qt::Key_Return);
    ASSERT_TRUE(idle());
    settle();
    EXPECT_EQ(liveTexts(note), std::vector<std::string>{std::string(2000, 'b')});
    EXPECT_TRUE(field->text().isEmpty());
}

TEST_F(TimelineScreenTest, RowsShowReminderKindsGreyWhenPastAndOneLine) {
    const std::string note = makeNote("提醒");
    makeItem(note, "a\nb\r\nc", {2025, 3, 9, 8, 5, "on", "on"});
    makeItem(note, "通知", {2090, 1, 2, 9, 10, "off", "on"});
    makeItem(note, "短信", {2080, 1, 2, 9, 10, "on", "off"});
    makeItem(note, "无", {2070, 1, 2, 9, 10, "off", "off"});
    open();
    QXTimelineItemModel* model = screen->itemModel();
    ASSERT_EQ(model->rowCount(), 4);
    auto text = [&](int row, int role) { return model->index(row).data(role).toString(); };
    // Latest reminder first.
    EXPECT_EQ(text(0, QXTimelineItemModel::TimeTextRole),
              QStringLiteral("2090-01-02 星期一 09:10 通知"));
    EXPECT_EQ(text(1, QXTimelineItemModel::TimeTextRole),
              QStringLiteral("2080-01-02 星期二 09:10 短信"));
    EXPECT_EQ(text(2, QXTimelineItemModel::TimeTextRole),
              QStringLiteral("2070-01-02 星期四 09:10 "));
    EXPECT_EQ(text(3, QXTimelineItemModel::TimeTextRole),
              QStringLiteral("2025-03-09 星期天 08:05 通知+短信"));
    EXPECT_EQ(text(3, Qt::DisplayRole), QStringLiteral("ab\rc"));
    EXPECT_EQ(text(3, QXTimelineItemModel::TextColorRole), QStringLiteral("#666666"));
    EXPECT_EQ(text(0, QXTimelineItemModel::TextColorRole), QStringLiteral("#333333"));
    // The first item is open: its row is marked and its button shows its reminder.
    EXPECT_TRUE(model->index(0).data(QXTimelineItemModel::OpenedRole).toBool());
    EXPECT_EQ(screen->remindBtn()->text(), QStringLiteral("2090-01-02 星期一 09:10 通知"));
    EXPECT_EQ(screen->titleLab()->text(), QStringLiteral("提醒"));
    // The panes start at 150 and 350 and keep their limits.
    const QList<int> sizes = screen->splitView()->sizes();
    EXPECT_EQ(sizes[0], 150);
    EXPECT_EQ(sizes[0] + sizes[1], 350);
    screen->splitView()->setSizes({400, 500, 100});
    emit screen->splitView()->splitterMoved(400, 1);
    const QList<int> clamped = screen->splitView()->sizes();
    EXPECT_EQ(clamped[0], 280);
    EXPECT_EQ(clamped[0] + clamped[1], 630);
}

TEST_F(TimelineScreenTest, SavedFiveSecondsAfterTheLastKeyKeepingKeysTypedDuringTheSave) {
    const std::string note = makeNote("保存");
    const std::string item = makeItem(note, "开始");
    open();
    ASSERT_EQ(screen->openItemId(), item);
    clearRequestLog();
    type(QStringLiteral("一"));
    advance(std::chrono::seconds(3));
    type(QStringLiteral("二"));
    advance(std::chrono::seconds(4));
    EXPECT_EQ(itemRequests(), 0);
    EXPECT_EQ(storedItem(item)->content_text, "开始");
    advance(std::chrono::seconds(1));
    EXPECT_EQ(storedItem(item)->content_text, "开始一二");
    ASSERT_TRUE(idle());
    EXPECT_EQ(itemRequests(), 1);
    // A save whose reply comes after more keys: the row is written at once, the update is on
    // its way, and the reload after its reply keeps the keys typed meanwhile.
    type(QStringLiteral("三"));
    screen->textViewEditingDidComplete();
    type(QStringLiteral("四"));
    ASSERT_TRUE(idle());
    settle();
    EXPECT_EQ(itemRequests(), 2);
    EXPECT_EQ(storedItem(item)->content_text, "开始一二三");
    EXPECT_EQ(editorText(), QStringLiteral("开始一二三四"));
    EXPECT_TRUE(screen->hasPendingEdit());
    EXPECT_EQ(screen->itemModel()->index(0).data().toString(), QStringLiteral("开始一二三"));
    advance(std::chrono::seconds(5));
    ASSERT_TRUE(idle());
    EXPECT_EQ(storedItem(item)->content_text, "开始一二三四");
    EXPECT_EQ(storedItem(item)->isUpdate, 0);
    EXPECT_EQ(itemRequests(), 3);
}

TEST_F(TimelineScreenTest, AReQueryWhileTypingSavesAndKeepsEveryKeyAndTheCaret) {
    const std::string note = makeNote("刷新");
    const std::string item = makeItem(note, "原来");
    open();
    type(QStringLiteral("新字"));
    QTextCursor caret = editor()->textCursor();
    caret.setPosition(1);
    editor()->setTextCursor(caret);
    // The home window's tab button, a refresh's end or a team join re-query the screen.
    screen->searchTimelineData();
    EXPECT_EQ(storedItem(item)->content_text, "原来新字");
    EXPECT_EQ(editorText(), QStringLiteral("原来新字"));
    EXPECT_EQ(editor()->textCursor().position(), 1);
    ASSERT_TRUE(idle());
    settle();
    EXPECT_EQ(editor()->textCursor().position(), 1);
    EXPECT_FALSE(screen->hasPendingEdit());
}

TEST_F(TimelineScreenTest, SwitchingItemsAndFocusLossSaveAtOnce) {
    const std::string note = makeNote("切换");
    const std::string later = makeItem(note, "后", {2090, 1, 1, 1, 1, "off", "off"});
    const std::string earlier = makeItem(note, "前", {2080, 1, 1, 1, 1, "off", "off"});
    open();
    ASSERT_EQ(screen->openItemId(), later);
    type(QStringLiteral("x"));
    QTest::mouseClick(screen->tableView()->viewport(), Qt::LeftButton, {},
                      screen->tableView()->visualRect(screen->itemModel()->index(1)).center());
    EXPECT_EQ(screen->openItemId(), earlier);
    EXPECT_EQ(storedItem(later)->content_text, "后x");
    EXPECT_EQ(editorText(), QStringLiteral("前"));
    type(QStringLiteral("y"));
    // Focus loss, as the editor reports it.
    editor()->rteDelegate->textViewDidResignFirstResponder(editor());
    EXPECT_EQ(storedItem(earlier)->content_text, "前y");
    ASSERT_TRUE(idle());
}

TEST_F(TimelineScreenTest, DeletingAnotherItemKeepsTheOpenOneAndItsEdit) {
    const std::string note = makeNote("删除");
    const std::string open1 = makeItem(note, "留下", {2090, 1, 1, 1, 1, "off", "off"});
    const std::string other = makeItem(note, "删掉", {2080, 1, 1, 1, 1, "off", "off"});
    open();
    type(QStringLiteral("改"));
    // The menu names the item by id; confirming deletes it.
    auto menu = screen->itemMenu(other);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title(), QStringLiteral("时间轴便签"));
    QStringList entries;
    for (QAction* action : menu->actions())
        if (!action->isSeparator()) entries << action->text();
    EXPECT_EQ(entries, (QStringList{QStringLiteral("复制"), QStringLiteral("删除")}));
    screen->chooseItemEntry(other, "删除");
    ASSERT_NE(screen->prompt(), nullptr);
    {
        // Shown as the program shows it, a translucent frameless window: white, not black.
        SCOPED_TRACE("delete prompt");
        expectWhiteSheet(screen->prompt()->window());
    }
    screen->prompt()->promptController()->confirmAndCancelEvent(
        screen->prompt()->promptController()->completeBtn());
    type(QStringLiteral("又")); // while the delete is on its way
    ASSERT_TRUE(idle());
    settle();
    EXPECT_EQ(storedItem(other), nullptr);
    EXPECT_EQ(screen->openItemId(), open1);
    EXPECT_EQ(editorText(), QStringLiteral("留下改又"));
    EXPECT_TRUE(screen->hasPendingEdit());
    EXPECT_EQ(storedItem(open1)->content_text, "留下改"); // saved before the delete
    EXPECT_EQ(screen->itemModel()->rowCount(), 1);
    // Deleting the open item opens none; it is not saved back, and its typing sends no update
    // that could reach the server after the deletion and bring the item back.
    clearRequestLog();
    screen->deleteItem(open1);
    ASSERT_TRUE(idle());
    const std::vector<std::string> sent = requestLog();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "/timeline_chunk"), 1) << "the deletion only";
    settle();
    EXPECT_EQ(storedItem(open1), nullptr);
    EXPECT_TRUE(screen->openItemId().empty());
    EXPECT_TRUE(editorText().isEmpty());
    EXPECT_FALSE(screen->remindBtn()->isVisible());
    advance(std::chrono::seconds(6));
    ASSERT_TRUE(idle());
    EXPECT_EQ(storedItem(open1), nullptr);
}

// Deleting the open item while others remain opens the first remaining one (not the next one,
// not none), with its own text in the editor.
TEST_F(TimelineScreenTest, DeletingTheOpenItemOpensTheFirstRemainingOne) {
    const std::string note = makeNote("删除");
    const std::string first = makeItem(note, "甲", {2090, 1, 1, 1, 1, "off", "off"});
    const std::string middle = makeItem(note, "乙", {2085, 1, 1, 1, 1, "off", "off"});
    makeItem(note, "丙", {2080, 1, 1, 1, 1, "off", "off"});
    open();
    QTest::mouseClick(screen->tableView()->viewport(), Qt::LeftButton, {},
                      screen->tableView()->visualRect(screen->itemModel()->index(1)).center());
    ASSERT_EQ(screen->openItemId(), middle);
    screen->deleteItem(middle);
    ASSERT_TRUE(idle());
    settle();
    EXPECT_EQ(storedItem(middle), nullptr);
    EXPECT_EQ(screen->itemModel()->rowCount(), 2);
    EXPECT_EQ(screen->openItemId(), first);
    EXPECT_EQ(editorText(), QStringLiteral("甲"));
}

// The server deletes the open item, but its answer is lost with the connection: the item
// leaves the list as the user asked, its row stays marked with the typing stored before the
// delete, and the next push settles it. Before, the row stayed listed, and the push sent the
// typing as an update that brought the deleted item back as a new one.
TEST_F(TimelineScreenTest, ADeleteWhoseAnswerIsLostStaysDone) {
    const std::string note = makeNote("断线");
    const std::string first = makeItem(note, "甲", {2090, 1, 1, 1, 1, "off", "off"});
    const std::string kept = makeItem(note, "乙", {2085, 1, 1, 1, 1, "off", "off"});
    const std::string userId = server->userIdForUsername(username);
    const int itemsOnServer = server->recordCount("timeline_chunk", userId);
    open();
    ASSERT_EQ(screen->openItemId(), first);
    type(QStringLiteral("改"));
    server::PathFault lost;
    lost.dropReplyAfterCommit = true;
    lost.times = 1;
    server->setFault("/timeline_chunk", lost);
    screen->deleteItem(first);
    ASSERT_TRUE(idle());
    settle();
    server->clearFaults();
    const auto marked = storedItem(first);
    ASSERT_NE(marked, nullptr);
    EXPECT_NE(marked->delete_at, 0);
    EXPECT_EQ(marked->content_text, "甲改");
    EXPECT_EQ(screen->itemModel()->rowCount(), 1);
    EXPECT_EQ(screen->openItemId(), kept);

    bool pushed = false;
    QXTimelineRequestModel::loadSncLocalDispatchTimelineChunksCompleteBlock(
        [&](bool) { pushed = true; });
    ASSERT_TRUE(pumpUntil([&] { return pushed; }));
    EXPECT_EQ(storedItem(first), nullptr);
    EXPECT_EQ(server->recordCount("timeline_chunk", userId), itemsOnServer)
        << "the deleted item came back as a new one";
    EXPECT_NE(server->record("timeline_chunk", userId, first).value("delete_at", std::int64_t(0)),
              0);
}

TEST_F(TimelineScreenTest, DeletedLocalItemIsNotRecreatedByAnEdit) {
    const std::string note = makeNote("本地");
    // An item kept locally (its create never reached the server).
    QXTimelineChunksModel local;
    local.note_id = note;
    local.chunk_id = "local-1";
    local.isLocal = 1;
    local.create_at = 42;
    local.setContent(QXTimelineItemAdder::body("离线"));
    ASSERT_TRUE(local.saveToDB());
    open();
    ASSERT_EQ(screen->openItemId(), "local-1");
    type(QStringLiteral("改"));
    screen->deleteItem("local-1");
    settle();
    advance(std::chrono::seconds(6));
    ASSERT_TRUE(idle());
    // Its create may have reached the server unheard: the row stays marked deleted (never
    // listed, never sent as an edit) until the next push deletes it there.
    EXPECT_EQ(QXTimelineChunksModel::rowCountWithWhere(
                  DBWhere("note_id = ? and delete_at = 0", {Value(note)})),
              0);
    EXPECT_EQ(screen->itemModel()->rowCount(), 0);
}

TEST_F(TimelineScreenTest, CopyFillsTheClipboardWithTheItemText) {
    const std::string note = makeNote("复制");
    const std::string item = makeItem(note, "第一行\n第二行");
    open();
    QGuiApplication::clipboard()->clear();
    screen->chooseItemEntry(item, "复制");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("第一行\n第二行"));
    // An item no longer listed does nothing.
    QGuiApplication::clipboard()->setText(QStringLiteral("旧"));
    screen->chooseItemEntry("no-such-item", "复制");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("旧"));
}

TEST_F(TimelineScreenTest, LockedNotesShowCoversAndNothingOfTheirItems) {
    const std::string withItems = makeNote("私密", "on", "theme999"); // unknown theme
    makeItem(withItems, "秘密内容");
    const std::string empty = makeNote("空私密", "on");
    QXProjectConfigTools::configTools()->unlockArray.clear();
    open();
    for (const std::string& note : {withItems, empty}) {
        SCOPED_TRACE(note);
        screen->openNote(note);
        settle();
        EXPECT_TRUE(screen->privacyView()->isVisible());
        EXPECT_TRUE(screen->leftPrivacyView()->isVisible());
        EXPECT_EQ(screen->itemModel()->rowCount(), 0);
        EXPECT_TRUE(editorText().isEmpty());
        EXPECT_TRUE(screen->textView()->isReadOnly());
        EXPECT_EQ(screen->textView()->focusPolicy(), Qt::NoFocus);
        EXPECT_TRUE(screen->titleLab()->text().isEmpty());
        EXPECT_FALSE(screen->remindBtn()->isVisible());
    }
    // A public note after a locked one: no cover left behind.
    const std::string open1 = makeNote("公开");
    screen->searchTimelineData();
    screen->openNote(open1);
    settle();
    EXPECT_FALSE(screen->privacyView()->isVisible());
    EXPECT_FALSE(screen->leftPrivacyView()->isVisible());
    // The right password opens the note for the run.
    screen->openNote(withItems);
    screen->privacyView()->privacyTF()->setText(QString::fromStdString(password));
    screen->privacyView()->privacyEvent();
    settle();
    EXPECT_FALSE(screen->privacyView()->isVisible());
    EXPECT_FALSE(screen->leftPrivacyView()->isVisible());
    EXPECT_EQ(screen->itemModel()->rowCount(), 1);
    EXPECT_EQ(editorText(), QStringLiteral("秘密内容"));
    QXProjectConfigTools::configTools()->unlockArray.clear();
}

TEST_F(TimelineScreenTest, EmptyListHidesTheAddBarAndShareOpensTheSheet) {
    open();
    EXPECT_FALSE(screen->addView()->isVisible());
    EXPECT_TRUE(screen->titleLab()->text().isEmpty());
    EXPECT_FALSE(screen->remindBtn()->isVisible());
    const std::string note = makeNote("分享");
    screen->searchTimelineData();
    settle();
    EXPECT_TRUE(screen->addView()->isVisible());
    EXPECT_EQ(screen->openNoteId(), note);
    ASSERT_NE(screen->menubarView()->menubarBlock, nullptr);
    screen->menubarView()->menubarBlock(*screen->menubarView()->model()->rowWithId(note),
                                        QXNoteListColumn::kShare);
    ASSERT_NE(screen->shareSheet(), nullptr);
    EXPECT_EQ(screen->shareSheet()->shareModel().note_type, "timeline_note");
    EXPECT_EQ(screen->shareSheet()->shareModel().note_id, note);
    screen->shareSheet()->close();
}

TEST_F(TimelineScreenTest, FolderPopoverFiltersAndItsDeletionClearsTheFilter) {
    makeNote("一");
    open();
    QTest::mouseClick(screen->menubarView()->folderButton(), Qt::LeftButton);
    ASSERT_NE(screen->folderPopover(), nullptr);
    EXPECT_TRUE(screen->folderPopover()->isShown());
    screen->folderResult("", "f1", "工作", QStringLiteral("选择"));
    ASSERT_TRUE(screen->folderModel());
    EXPECT_EQ(screen->listArray().size(), 0u); // no note filed there
    screen->folderResult("", "f2", "", QStringLiteral("删除"));
    EXPECT_TRUE(screen->folderModel()); // another folder: kept
    screen->folderResult("", "f1", "", QStringLiteral("删除"));
    EXPECT_FALSE(screen->folderModel());
    EXPECT_EQ(screen->listArray().size(), 1u);
    settle();
}

// The first note, made with "+", opens at once (and stays open when clicked): its title and
// add bar show, the keyboard is in its add field.
TEST_F(TimelineScreenTest, ANoteMadeWithPlusThenClickedOpensWithItsAddBar) {
    open();
    QXNoteListColumn* column = screen->menubarView();
    column->addNote("计划");
    ASSERT_TRUE(pumpUntil([&] { return column->model()->rows().size() == 1; }));
    settle();
    // Opened at once, the keyboard in its add field (the screen holds the note by the id it
    // was opened under until it next uses it).
    EXPECT_EQ(QXCurrentNoteId::of(screen->openNoteId()), column->model()->rows()[0].note_id);
    EXPECT_EQ(screen->titleLab()->text(), QStringLiteral("计划"));
    EXPECT_EQ(screen->view()->focusWidget(), screen->addTF());
    QTableView* table = column->tableView();
    table->setCurrentIndex(table->model()->index(0, 0));
    settle();
    EXPECT_EQ(screen->titleLab()->text(), QStringLiteral("计划"));
    EXPECT_TRUE(screen->addView()->isVisible());
}

// The row menu's rename and privacy of the open note show above the items and over them at
// once, without leaving the tab.
TEST_F(TimelineScreenTest, RenameAndPrivacyOfTheOpenNoteShowAtOnce) {
    const std::string note = makeNote("旧名");
    const std::string item = makeItem(note, "秘密");
    QXProjectConfigTools::configTools()->unlockArray.clear();
    open();
    ASSERT_EQ(screen->openNoteId(), note);
    type(QStringLiteral("加"));
    QXNoteListColumn* column = screen->menubarView();
    column->renameNote(note, "新名");
    ASSERT_TRUE(idle());
    settle();
    EXPECT_EQ(screen->titleLab()->text(), QStringLiteral("新名"));
    EXPECT_EQ(editorText(), QStringLiteral("秘密加")) << "the editor keeps what it holds";

    column->chooseEntry(note, "设为私密便签");
    ASSERT_TRUE(idle());
    settle();
    ASSERT_EQ(
        QXTimelineModel::searchSingleWithWhere(DBWhere("note_id = ?", {Value(note)}))->privacy,
        "on");
    EXPECT_TRUE(screen->privacyView()->isVisible());
    EXPECT_TRUE(screen->leftPrivacyView()->isVisible());
    EXPECT_EQ(screen->itemModel()->rowCount(), 0);
    EXPECT_TRUE(editorText().isEmpty());
    EXPECT_TRUE(screen->textView()->isReadOnly());
    EXPECT_EQ(storedItem(item)->content_text, "秘密加") << "the typing was stored first";
    // Clicking its row again keeps it covered.
    screen->openNote(note);
    settle();
    EXPECT_TRUE(screen->privacyView()->isVisible());
    EXPECT_TRUE(editorText().isEmpty());
    QXProjectConfigTools::configTools()->unlockArray.clear();
}

} // namespace
} // namespace qx::test
