// The common notes screen: the list, what a note shows, the autosave and its early saves, and
// what a refresh does to the typing.
#include "CommonScreenFixture.h"

#include "screens/notes/QXCommonToolbar.h"
#include "screens/notes/QXPrivacyCover.h"
#include "sync/QXRecordStore.h"
#include "sync/QXRequestModel.h"
#include "ui_support/ShownContent.h"
#include "widgets/QXAppearance.h"
#include "widgets/QXCommonAddWindowController.h"

#include <QColorDialog>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>

namespace qx::test {
namespace {

using std::chrono::seconds;

// The list leaves out c, whose row is still stored but carries a delete time, and puts the pinned
// note first. The first row is then opened with its header, toolbar and editable text.
TEST_F(CommonScreenTest, ListsLiveNotesPinnedFirstAndOpensTheFirst) {
    const auto a = makeCommonNote("甲", body("一"));
    const auto b = makeCommonNote("乙", body("二"));
    const auto c = makeCommonNote("丙", body("三"));
    pin(a->note_id, 5);
    auto gone = storedCommon(c->note_id);
    // Any value other than 0 marks a note as deleted; the row itself stays in the store.
    gone->delete_at = 1;
    ASSERT_TRUE(gone->updateToDB());
    openScreen();
    EXPECT_EQ(listedIds(), (std::vector<std::string>{a->note_id, b->note_id}));
    EXPECT_EQ(screen->openNoteId(), a->note_id);
    EXPECT_EQ(editorText(), QStringLiteral("一"));
    EXPECT_TRUE(screen->titleView()->isVisible());
    EXPECT_TRUE(screen->toolbar()->isVisible());
    EXPECT_TRUE(editor()->isVisible());
    EXPECT_EQ(screen->titleLab()->text(), QStringLiteral("甲"));
    EXPECT_EQ(screen->subTitleLab()->text(),
              QString::fromStdString(QXDate::stringWithTimeInterval(a->update_at, "yyyy.MM.dd")));
    EXPECT_FALSE(editor()->isReadOnly());
}

// The first page is there as soon as the view is made, and the remaining five rows follow when the
// event loop next runs.
TEST_F(CommonScreenTest, TheFirstPageIsShownAtOnceAndTheRestOnTheNextTurn) {
    const int count = QXCommonController::kFirstPage + 5;
    QXCommonModel::Records notes;
    for (int i = 0; i < count; ++i) {
        auto note = std::make_shared<QXCommonModel>();
        note->note_id = "page" + std::to_string(i);
        note->title = "n" + std::to_string(i);
        note->setContent(body("x"));
        // Rising times give the rows a fixed order: the note made last is the newest and comes
        // first, and page0 comes last.
        note->update_at = 1000 + i;
        notes.push_back(note);
    }
    ASSERT_TRUE(QXCommonModel::saveToDBWithArray(notes));
    // Built by hand because openScreen() settles before it returns, and the rest of the list would
    // already be loaded by then.
    screen = std::make_unique<QXCommonController>();
    QWidget* view = screen->view();
    EXPECT_EQ(listedIds().size(), std::size_t(QXCommonController::kFirstPage));
    EXPECT_EQ(listedIds().front(), "page" + std::to_string(count - 1)) << "newest first";
    EXPECT_EQ(screen->openNoteId(), listedIds().front());
    settle();
    EXPECT_EQ(listedIds().size(), std::size_t(count));
    EXPECT_EQ(listedIds().back(), "page0");
    // No window took this view into its layout, so nothing else deletes it; the test has to.
    delete view;
    screen.reset();
}

// An untitled note takes its name from its body: up to ten characters as they are, only the first
// ten of eleven, a fixed word for a body of pictures and another for an empty one. The same notes
// are then deleted to reach the empty state.
TEST_F(CommonScreenTest, TitlesOfUntitledNotesAndTheEmptyState) {
    struct Case {
        const char* name;
        std::string content;
        QString title;
    };
    const std::string picture =
        R"({"version":"101","content":[{"type":1,"filepath":"0123456789abcdef0123456789abcdef"}]})";
    const Case cases[] = {
        {"ten characters", body("一二三四五六七八九十"), QStringLiteral("一二三四五六七八九十")},
        {"eleven: the first ten", body("一二三四五六七八九十壹"),
         QStringLiteral("一二三四五六七八九十")},
        {"pictures only", picture, QStringLiteral("[图]")},
        {"empty", body(""), QStringLiteral("空便签")},
    };
    std::vector<std::string> ids;
    // The empty title makes the screen work out a name, which is what the cases check.
    for (const Case& c : cases)
        ids.push_back(makeCommonNote("", c.content)->note_id);
    openScreen();
    for (std::size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        clickRow(ids[i]);
        EXPECT_EQ(screen->openNoteId(), ids[i]);
        EXPECT_EQ(screen->titleLab()->text(), cases[i].title);
    }
    // Every note deleted: the empty state, an editor that takes nothing.
    for (const std::string& id : ids) {
        auto note = storedCommon(id);
        note->delete_at = 1;
        ASSERT_TRUE(note->updateToDB());
    }
    // The store was changed behind the screen's back; it is this re-query that finds no live note
    // and closes the open one.
    screen->searchCommonData();
    EXPECT_TRUE(screen->openNoteId().empty());
    EXPECT_FALSE(screen->titleView()->isVisible());
    EXPECT_FALSE(screen->toolbar()->isVisible()) << "nothing to format";
    EXPECT_FALSE(editor()->isVisible());
    EXPECT_TRUE(editor()->isReadOnly());
    EXPECT_TRUE(editorText().isEmpty());
}

TEST_F(CommonScreenTest, AnEmptyAccountShowsNoToolbarOrEditorUntilANoteArrives) {
    openScreen();
    ASSERT_TRUE(screen->openNoteId().empty());
    EXPECT_FALSE(screen->titleView()->isVisible());
    EXPECT_FALSE(screen->toolbar()->isVisible());
    EXPECT_FALSE(editor()->isVisible());

    // A note arrives (a refresh, the plus): the list re-read opens it, with its toolbar.
    const auto note = makeCommonNote("新", body("正文"));
    screen->searchCommonData();
    ASSERT_EQ(screen->openNoteId(), note->note_id);
    EXPECT_TRUE(screen->titleView()->isVisible());
    EXPECT_TRUE(screen->toolbar()->isVisible());
    EXPECT_TRUE(screen->toolbar()->isEnabled());
    EXPECT_TRUE(editor()->isVisible());
    EXPECT_FALSE(editor()->isReadOnly());
    EXPECT_EQ(editorText(), QStringLiteral("正文"));
}

TEST_F(CommonScreenTest, ThePlusStoresANewNoteOnceAfterThePinnedOnesAndOpensItForTyping) {
    const auto pinned = makeCommonNote("置顶", body("p"));
    const auto other = makeCommonNote("其他", body("o"));
    pin(pinned->note_id, 9);
    openScreen();
    // Remembered so that the end of the test can check that the keys went into the new note and
    // not into this one.
    const std::string open = screen->openNoteId();
    clearRequestLog();
    QTest::mouseClick(screen->menubarView()->addButton(), Qt::LeftButton);
    settle();
    QXCommonAddController* sheet = shownContent<QXCommonAddController>();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->titleLab()->text(), QStringLiteral("新增便签"));
    sheet->nameTF()->setPlainText(QStringLiteral("新的便签"));
    QTest::mouseClick(sheet->completeBtn(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return listedIds().size() == 3; }));
    ASSERT_TRUE(idle());
    // One request means the create carried the whole note and no update followed it.
    EXPECT_EQ(bodyRequests(), 1) << "stored once";
    EXPECT_EQ(serverNotes(), 3);
    // The order is pinned note, new note, older note: a new note goes above the unpinned ones but
    // does not pass a pinned one.
    EXPECT_EQ(listedIds()[0], pinned->note_id);
    // Read after idle(), when the create has been answered, so this is the id the server gave.
    const std::string made = screen->menubarView()->model()->rows()[1].note_id;
    EXPECT_EQ(screen->menubarView()->model()->rows()[1].title, "新的便签");
    // Opened at once with the caret in its editor: the next keys are its text. The screen
    // followed its re-key.
    EXPECT_NE(made, open);
    EXPECT_EQ(screen->openNoteId(), made);
    EXPECT_EQ(screen->menubarView()->tableView()->currentIndex().row(), 1);
    EXPECT_EQ(screen->titleLab()->text(), QStringLiteral("新的便签"));
    ASSERT_EQ(window->focusWidget(), editor());
    // The keys go to whatever widget has the focus. type() would focus the editor itself and hide
    // a caret that was left elsewhere.
    typeKeys(window->focusWidget(), QStringLiteral("马上写"));
    settle();
    screen->textViewEditingDidComplete();
    ASSERT_TRUE(idle());
    EXPECT_EQ(storedText(made), "马上写");
    EXPECT_EQ(storedText(open), open == pinned->note_id ? "p" : "o");
}

// The list had the keyboard (a row clicked before "+"), the program took in the keys that
// followed the name's Return only after the sheet had ended (so they were sent to the sheet), and
// the server held the create's answer: every key, and the text an input method committed,
// lands in the new note's editor at once, in order, and stays there across the answer; the
// note behind keeps its text.
TEST_F(CommonScreenTest, KeysTypedRightAfterTheNameGoIntoTheNewNotesEditor) {
    // The older note is opened and its row clicked so that two wrong places exist for the keys:
    // the list, which has the keyboard, and the editor of the note behind.
    const auto old = makeCommonNote("旧的", body("旧文"));
    openScreen();
    clickRow(old->note_id);
    ASSERT_EQ(window->focusWidget(), screen->menubarView()->tableView());
    server::PathFault held;
    held.delay = std::chrono::minutes(1); // until released
    // Only the create's reply is held, so the saves that come later are answered at once.
    held.times = 1;
    server->setFault("/common_note", held);
    QTest::mouseClick(screen->menubarView()->addButton(), Qt::LeftButton);
    settle();
    QXCommonAddController* sheet = shownContent<QXCommonAddController>();
    ASSERT_TRUE(sheet);
    sheet->nameTF()->setFocus();
    typeKeys(sheet->nameTF(), QStringLiteral("新的"));
    // The keys are sent to the window and not to a widget, so Qt delivers them as it does real
    // ones. Return ends the sheet, and the A after it still arrives at the sheet's window.
    QWindow* sheetHandle = sheet->window()->windowHandle();
    ASSERT_TRUE(sheetHandle);
    QTest::keyClick(sheetHandle, Qt::Key_Return);
    QTest::keyClick(sheetHandle, Qt::Key_A);
    QInputMethodEvent commit;
    // Text from an input method comes as a commit event and not as keys, so it needs its own way
    // from the old name field into the new editor.
    commit.setCommitString(QStringLiteral("马上写"));
    QApplication::sendEvent(sheet->nameTF(), &commit);
    // The B goes to the main window instead. Together the three cover both windows and both kinds
    // of input, and the expected text a马上写b also fixes their order.
    QTest::keyClick(window->windowHandle(), Qt::Key_B);
    // The create is at the server but unanswered, so the note still has its temporary id while the
    // title and the text are checked.
    ASSERT_TRUE(pumpUntil([&] { return server->heldReplies() == 1; }));
    EXPECT_EQ(screen->titleLab()->text(), QStringLiteral("新的")) << "open at once";
    EXPECT_EQ(editorText().toStdString(), "a马上写b");
    // The answer changes the note's id while it is open. The text and the focus are checked again,
    // because reloading the note at this point could drop what was typed.
    server->releaseHeldReplies();
    ASSERT_TRUE(pumpUntil([&] { return screen->titleLab()->text() == QStringLiteral("新的"); }));
    ASSERT_TRUE(idle());
    settle();
    EXPECT_EQ(window->focusWidget(), editor());
    EXPECT_EQ(editorText().toStdString(), "a马上写b");
    // The name keeps only what was typed before Return; the later keys were not added to it.
    EXPECT_EQ(sheet->nameTF()->toPlainText().toStdString(), "新的");
    screen->textViewEditingDidComplete();
    ASSERT_TRUE(idle());
    const std::string made = screen->openNoteId();
    EXPECT_NE(made, old->note_id);
    EXPECT_EQ(storedText(made), "a马上写b");
    EXPECT_EQ(storedText(old->note_id), "旧文");
}

TEST_F(CommonScreenTest, RenameAndPrivacyOfTheOpenNoteShowAtOnce) {
    const auto note = makeCommonNote("旧名", body("秘密"));
    openScreen();
    ASSERT_EQ(screen->openNoteId(), note->note_id);
    // An empty range at the end of the text is a caret there, so 加 is appended.
    editor()->setSelectedRange({editor()->textLength(), 0});
    type(QStringLiteral("加"));
    QXNoteListColumn* column = screen->menubarView();
    // The rename comes while 加 is still unsaved. It may change the title but must not reload the
    // body from the store, which would lose that character.
    column->renameNote(note->note_id, "新名");
    ASSERT_TRUE(idle());
    settle();
    EXPECT_EQ(screen->titleLab()->text(), QStringLiteral("新名"));
    EXPECT_EQ(storedCommon(note->note_id)->title, "新名");
    EXPECT_EQ(editorText(), QStringLiteral("秘密加")) << "the editor keeps what it holds";

    // Going private empties the editor, so the pending typing has to be stored before the cover
    // comes down.
    column->chooseEntry(note->note_id, "设为私密便签");
    ASSERT_TRUE(idle());
    settle();
    // The cover comes down at once: nothing of the body is left in the editor.
    EXPECT_EQ(storedCommon(note->note_id)->privacy, "on");
    EXPECT_TRUE(screen->privacyView()->isVisible());
    EXPECT_TRUE(editorText().isEmpty());
    EXPECT_TRUE(editor()->isReadOnly());
    EXPECT_EQ(storedText(note->note_id), "秘密加") << "the typing was stored first";
}

// The wait is counted from the last key, and many keys make one request and one backup. The
// request and backup counts then carry on through the test: unchanged by an edit that cancels
// itself out, and 2 after a colour change.
TEST_F(CommonScreenTest, TypingIsSavedTwentySecondsAfterTheLastKeyWithOneRequestAndOneBackup) {
    const auto note = makeCommonNote("甲", body(""));
    openScreen();
    clearRequestLog();
    type(QStringLiteral("早"));
    advance(seconds(3));
    type(QStringLiteral("安"));
    // 22 seconds have passed since the first key but only 19 since the second. A timer that did
    // not restart with each key would have saved by now.
    advance(seconds(19));
    EXPECT_EQ(bodyRequests(), 0) << "19 s after the last key";
    EXPECT_TRUE(screen->hasPendingChange());
    advance(seconds(2));
    ASSERT_TRUE(idle());
    EXPECT_EQ(bodyRequests(), 1);
    EXPECT_EQ(backups(note->note_id), 1u);
    EXPECT_EQ(storedText(note->note_id), "早安");
    EXPECT_EQ(serverText(note->note_id), "早安");

    // A change that leaves the body as it was sends nothing and keeps no backup.
    type(QStringLiteral("x"));
    // The x and its removal do set off a save, but the body equals the stored one, so both counts
    // stay at 1.
    QTest::keyClick(editor(), Qt::Key_Backspace);
    advance(seconds(21));
    ASSERT_TRUE(idle());
    EXPECT_EQ(bodyRequests(), 1);
    EXPECT_EQ(backups(note->note_id), 1u);

    // One run recoloured is a change: sent and backed up.
    editor()->setSelectedRange({0, 1});
    screen->fontColorChanged(QColor("#E5533D"));
    screen->textViewEditingDidComplete();
    ASSERT_TRUE(idle());
    EXPECT_EQ(bodyRequests(), 2);
    EXPECT_EQ(backups(note->note_id), 2u);
    EXPECT_NE(storedCommon(note->note_id)->content().find("#E5533D"), std::string::npos);
}

// Five ways of leaving the editor, each of which has to store the typing without waiting for the
// autosave. Each path runs on a fresh pair of notes and a fresh screen.
TEST_F(CommonScreenTest, SwitchingNoteFocusLossReQueryAndClosingSaveAtOnce) {
    struct Path {
        const char* name;
        std::function<void(CommonScreenTest&, const std::string& other)> act;
    };
    const Path paths[] = {
        {"another note opened",
         [](CommonScreenTest& t, const std::string& other) { t.clickRow(other); }},
        {"focus lost",
         [](CommonScreenTest& t, const std::string&) {
             // The toolbar is made able to take the focus for this path, so that the editor loses
             // it to a widget of the same window.
             t.screen->toolbar()->setFocusPolicy(Qt::StrongFocus);
             t.screen->toolbar()->setFocus();
             t.settle();
         }},
        {"re-query", [](CommonScreenTest& t, const std::string&) { t.screen->searchCommonData(); }},
        {"window closed",
         [](CommonScreenTest& t, const std::string&) {
             t.window->close();
             t.settle();
         }},
        {"screen gone", [](CommonScreenTest& t, const std::string&) { t.closeScreen(); }},
    };
    for (const Path& path : paths) {
        SCOPED_TRACE(path.name);
        const auto note = makeCommonNote("甲", body(""));
        const auto other = makeCommonNote("乙", body(""));
        // The notes of earlier rounds stay in the list. Pinning with the current time puts this
        // round's note above those pinned before it, so the screen opens with it.
        pin(note->note_id, QXDate::nowMicrosecondsTimeInterval());
        openScreen();
        ASSERT_EQ(screen->openNoteId(), note->note_id);
        type(QStringLiteral("你好"));
        path.act(*this, other->note_id);
        // Checked before idle(), so the store must have been written by the time the action
        // returned; the request to the server may still be under way.
        EXPECT_EQ(storedText(note->note_id), "你好") << "stored at once, no time passed";
        ASSERT_TRUE(idle());
        EXPECT_EQ(serverText(note->note_id), "你好");
        // After the last path the screen is already gone; closing again only resets empty
        // pointers.
        closeScreen();
    }
}

// Keys come before the push, during it, after the pull and after the re-query. From abc with the
// caret after the a, 1 to 4 give a1234bc with the caret at 1 + 4 = 5, and the 5 typed last must
// land there.
TEST_F(CommonScreenTest, ARefreshWhileTypingKeepsEveryKeystrokeAndTheCaret) {
    const auto note = makeCommonNote("甲", body("abc"));
    openScreen();
    editor()->setFocus();
    editor()->setSelectedRange({1, 0});
    typeKeys(editor(), QStringLiteral("12"));
    // The home window's refresh: the push, the pull, then the re-query, while the editor holds
    // typing (and more keys come between the steps).
    bool pushed = false;
    QXRequestModel::loadSncLocalDispatchAllNoteCompleteBlock([&](bool) { pushed = true; });
    typeKeys(editor(), QStringLiteral("3"));
    ASSERT_TRUE(pumpUntil([&] { return pushed; }));
    bool pulled = false;
    QXRequestModel::loadLatestDispatchAllNoteCompleteBlock([&](bool) { pulled = true; });
    ASSERT_TRUE(pumpUntil([&] { return pulled; }));
    typeKeys(editor(), QStringLiteral("4"));
    // The re-query stores the pending typing and must then leave the editor as it is: loading the
    // body again would move the caret.
    screen->searchCommonData();
    EXPECT_EQ(editorText(), QStringLiteral("a1234bc"));
    EXPECT_EQ(editor()->selectedRange(), (RTERange{5, 0})) << "the caret stays";
    EXPECT_EQ(storedText(note->note_id), "a1234bc");
    typeKeys(editor(), QStringLiteral("5"));
    EXPECT_EQ(editorText(), QStringLiteral("a12345bc"));
    advance(seconds(21));
    ASSERT_TRUE(idle());
    EXPECT_EQ(serverText(note->note_id), "a12345bc");
}

TEST_F(CommonScreenTest, ABodyPulledWhileNothingIsTypedIsShown) {
    const auto note = makeCommonNote("甲", body("旧"));
    openScreen();
    auto stored = storedCommon(note->note_id);
    // Written to the store as a pull would leave it, while the editor still shows the old body and
    // has nothing pending. With no typing to protect, the stored body wins.
    stored->setContent(body("新的内容"));
    ASSERT_TRUE(stored->updateToDB());
    screen->searchCommonData();
    EXPECT_EQ(editorText(), QStringLiteral("新的内容"));
    // A body loaded by the screen is not an edit, so it must not start the autosave.
    EXPECT_FALSE(screen->hasPendingChange());
}

// A body of up to 10000 characters sets the limit 10000 and one of 10001 sets 30000. A longer body
// than that sets none, so the result depends on the note opened before it.
TEST_F(CommonScreenTest, LengthLimitsFollowTheOpenNote) {
    struct Case {
        int length;
        std::int64_t limit;
    };
    // 30001 keeps the limit of the note shown before it.
    const Case cases[] = {
        {10000, 10000}, {10001, 30000}, {30001, 30000}, {10, 10000}, {40000, 10000}};
    std::vector<std::string> ids;
    for (const Case& c : cases)
        ids.push_back(makeCommonNote("n", body(std::string(c.length, 'a')))->note_id);
    openScreen();
    // The order of the cases matters: 30001 comes after a note with the limit 30000 and keeps
    // that, while 40000 comes after the short note and keeps 10000.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(cases[i].length);
        clickRow(ids[i]);
        EXPECT_EQ(editor()->maxLength, cases[i].limit);
        // The limit may be smaller than the body, as with 40000 characters under 10000, and the
        // body must still be shown whole.
        EXPECT_EQ(editor()->textLength(), cases[i].length) << "nothing cut";
    }
    // A long note shown and left unedited is never written.
    ASSERT_TRUE(idle());
    clearRequestLog();
    // Leaves the 40000-character note, and leaving a note is one of the moments that save.
    // Unedited, it must cause no request and keep its full length in the store.
    clickRow(ids[0]);
    ASSERT_TRUE(idle());
    EXPECT_EQ(bodyRequests(), 0);
    EXPECT_EQ(storedCommon(ids[4])->content_text.size(), 40000u);
}

// The screen shows an unreadable body as empty text, and saving that emptiness would destroy what
// is stored. Only a real edit may replace it.
TEST_F(CommonScreenTest, AnUnreadableBodyShowsEmptyAndIsWrittenOnlyWhenEdited) {
    const auto note = makeCommonNote("甲", body("x"));
    auto stored = storedCommon(note->note_id);
    stored->setContent("{not a body");
    ASSERT_TRUE(stored->updateToDB());
    openScreen();
    EXPECT_TRUE(editorText().isEmpty());
    // The re-query and the end of editing both save a pending change, so together they show that
    // there is none.
    screen->searchCommonData();
    screen->textViewEditingDidComplete();
    ASSERT_TRUE(idle());
    EXPECT_EQ(storedCommon(note->note_id)->content(), "{not a body");
    EXPECT_EQ(backups(note->note_id), 0u);

    // The user's edit replaces it; the unreadable body stays among the backups.
    type(QStringLiteral("新"));
    screen->textViewEditingDidComplete();
    ASSERT_TRUE(idle());
    EXPECT_EQ(storedText(note->note_id), "新");
    const auto kept = QXCommonRecordModel::backupsOfNote(note->note_id);
    // Two backups come from this one edit: the new body and, older than it, the unreadable one it
    // replaced.
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept.back()->content, "{not a body") << "the oldest backup";
}

TEST_F(CommonScreenTest, AnUntitledNoteIsRenamedByItsSavedText) {
    const auto note = makeCommonNote("", body(""));
    openScreen();
    EXPECT_EQ(screen->titleLab()->text(), QStringLiteral("空便签"));
    // Twelve characters, of which the name takes the first ten, so 水果 is left out. The header and
    // the list row both have to change once the text is saved.
    type(QStringLiteral("购物清单牛奶鸡蛋面包水果"));
    screen->textViewEditingDidComplete();
    ASSERT_TRUE(idle());
    EXPECT_EQ(screen->titleLab()->text(), QStringLiteral("购物清单牛奶鸡蛋面包"));
    EXPECT_EQ(screen->menubarView()->model()->rows().front().rowName(QXNoteKind::Common),
              "购物清单牛奶鸡蛋面包");
    (void)note;
}

TEST_F(CommonScreenTest, TheSplitViewKeepsTheColumnBetweenItsLimits) {
    openScreen();
    QSplitter* split = screen->splitView();
    EXPECT_EQ(split->widget(0)->width(), QXCommonController::kSplitMin);
    // Dragging the divider: it stops at 280 and at 200.
    QWidget* handle = split->handle(1);
    // The move event is built by hand because it must carry the pressed left button: a splitter
    // handle ignores moves without it.
    auto drag = [&](int by) {
        const QPoint start = handle->rect().center();
        QTest::mousePress(handle, Qt::LeftButton, {}, start);
        QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(by, 0)),
                         QPointF(handle->mapToGlobal(start + QPoint(by, 0))), Qt::LeftButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(handle, &move);
        QTest::mouseRelease(handle, Qt::LeftButton, {}, start + QPoint(by, 0));
        settle();
    };
    // 300 to the right of 200 would be 500, so the column stops at its upper limit.
    drag(300);
    EXPECT_EQ(split->widget(0)->width(), QXCommonController::kSplitMax);
    // 400 to the left would go past zero. The column has to stay at its lower limit and not
    // collapse, which a splitter otherwise allows when dragged this far.
    drag(-400);
    EXPECT_EQ(split->widget(0)->width(), QXCommonController::kSplitMin);
}

TEST_F(CommonScreenTest, TheToolbarFormatsTheSelectionAndShowsItsState) {
    makeCommonNote("甲", body("abc"));
    openScreen();
    editor()->setFocus();
    editor()->setSelectedRange({0, 3});
    QTest::mouseClick(screen->toolbar()->boldButton(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(editor()->dictionaryAtIndex(1).fontWeight() >= QFont::DemiBold);
    // A caret with nothing selected, inside the bold text: the buttons now have to show the format
    // at the caret, with bold lit and underline not.
    editor()->setSelectedRange({1, 0});
    settle();
    EXPECT_EQ(screen->toolbar()->boldButton()->property("imageName").toString(),
              QStringLiteral("compile_bold_sel"));
    EXPECT_EQ(screen->toolbar()->underlineButton()->property("imageName").toString(),
              QStringLiteral("compile_text_nor"));
    EXPECT_TRUE(screen->hasPendingChange()) << "a format change is saved like typing";
}

TEST_F(CommonScreenTest, TheColourWellsOfferEveryColourThroughAChineseDialog) {
    // Needed before the dialog is made, as its buttons take their texts from Qt's own translation.
    ASSERT_TRUE(QXAppearance::installQtTranslation());
    makeCommonNote("甲", body("abc"));
    openScreen();
    editor()->setSelectedRange({0, 3});
    QXColorWell* well = screen->toolbar()->fontColorWell();
    well->showColorDialog();
    settle();
    QColorDialog* dialog = well->colorDialog();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("文字颜色"));
    // Qt's own dialog, in Chinese.
    QStringList buttons;
    for (QPushButton* button : dialog->findChildren<QPushButton*>())
        buttons << button->text();
    EXPECT_TRUE(buttons.contains(QStringLiteral("确定"))) << buttons.join(',').toStdString();
    EXPECT_TRUE(buttons.contains(QStringLiteral("取消"))) << buttons.join(',').toStdString();
    // A colour outside the palette.
    const QColor chosen("#123456");
    // Makes sure the chosen colour is not one of the well's own, so only the full dialog can offer
    // it.
    EXPECT_EQ(std::count(QXColorWell::paletteColors().begin(), QXColorWell::paletteColors().end(),
                         chosen),
              0);
    // The colour is first set in the dialog and takes effect with accept(): the well takes it, and
    // the selected text is recoloured as an edit that is still to be saved.
    dialog->setCurrentColor(chosen);
    dialog->accept();
    settle();
    EXPECT_EQ(well->color(), chosen);
    EXPECT_EQ(editor()->dictionaryAtIndex(1).foreground().color(), chosen);
    EXPECT_TRUE(screen->hasPendingChange());

    // Cancel changes nothing.
    well->showColorDialog();
    settle();
    ASSERT_TRUE(well->colorDialog());
    // The dialog holds a different colour when it is rejected, so a well that followed the dialog
    // before it was accepted would be caught here.
    well->colorDialog()->setCurrentColor(QColor("#654321"));
    well->colorDialog()->reject();
    settle();
    EXPECT_EQ(well->color(), chosen);
}

} // namespace
} // namespace qx::test
