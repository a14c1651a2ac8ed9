// A common note made with "+" is an ordinary local note from its name on: stored under a
// temporary id and opened at once, typed into directly while its create is out (held at the
// server here), saved as any note's typing is, listed once in every list read meanwhile and
// after, and re-keyed under the editor without losing its text, caret or undo.
#include "CommonScreenFixture.h"
#include "support/ReplacedNoteId.h"

#include "FastNewNotesTest.h"

#include "model/QXFolderModel.h"
#include "model/QXFolderNoteModel.h"
#include "platform/ui/PendingEdits.h"
#include "screens/notes/QXPrivacyCover.h"
#include "sync/QXFolderRequestModel.h"
#include "sync/QXRecordStore.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>

using namespace qx::test;

namespace {

// How a list is read again while the create is out.
enum class ReRead { TabSwitch, Unlock, Restart };

class CommonNewNoteTest : public FastNewNotesTest<CommonScreenTest> {
protected:
    static std::shared_ptr<QXCommonModel> storedNamed(const std::string& title) {
        return QXCommonModel::searchSingleWithWhere(
            DBWhere("title = ? and delete_at = 0", {qx::Value(title)}));
    }
    QXNoteListColumn* column() const { return screen->menubarView(); }
    // "+", the name "新" and Return, then `words` typed at the window at once: the note is
    // open with them, its create held at the server.
    void startNewNote(const QString& words) {
        holdAnswers("/common_note");
        ASSERT_TRUE(make(column(), {QStringLiteral("新"), words, {}}));
        ASSERT_EQ(editorText().trimmed(), words.trimmed());
    }
    void answerCreate() {
        answerHeld();
        ASSERT_TRUE(idle());
        settle();
        ASSERT_TRUE(idle());
    }
    // The new note, stored, sent and listed once, holds `words`.
    void expectNewNoteHolds(const QString& words) {
        pumpUntil(
            [&] {
                const auto note = storedNamed("新");
                return note && !note->isLocal && !note->isUpdate &&
                       QString::fromStdString(serverText(note->note_id)).simplified() == words;
            },
            std::chrono::seconds(60));
        const auto made = storedNamed("新");
        ASSERT_TRUE(made);
        EXPECT_FALSE(made->isLocal) << "created";
        EXPECT_EQ(QString::fromStdString(made->content_text).simplified(), words);
        EXPECT_EQ(QString::fromStdString(serverText(made->note_id)).simplified(), words);
        EXPECT_FALSE(made->isUpdate) << "nothing left to send";
        EXPECT_EQ(listedNamed(column(), "新"), 1) << "one row";
        EXPECT_TRUE(column()->model()->rowWithId(made->note_id)) << "under its server id";
    }
    void typeAtWindow(const QString& text) { FastNewNotesTest::typeAtWindow(window.get(), text); }
    // The program quits (its typing stored as a quit stores it) and starts again.
    void restart() {
        qx::ui::PendingEdits::storeAll();
        closeScreen();
        openScreen();
    }
    // Reads the list again as `how` does.
    void reRead(ReRead how, const std::string& lockedId) {
        switch (how) {
        case ReRead::TabSwitch:
            screen->searchCommonData();
            break;
        case ReRead::Unlock: {
            clickRow(lockedId);
            QTest::mouseClick(screen->privacyView()->privacyTF(), Qt::LeftButton);
            typeAtWindow(QString::fromStdString(password) + "\n");
            settle();
            ASSERT_FALSE(QXPrivacyCover::isLocked(lockedId, "on"));
            break;
        }
        case ReRead::Restart:
            restart();
            break;
        }
        settle();
    }
    void reopenFromAListReadAgain(ReRead how);
};

// The list read again while the create is out lists the new note once, under its temporary id;
// the note opened from that row is the same note: the words typed before and after are both
// kept, here and on the server, and after the answer one row remains, in every list read.
void CommonNewNoteTest::reopenFromAListReadAgain(ReRead how) {
    const auto other = makeCommonNote("甲", body("甲文"));
    const auto locked = makeCommonNote("私", body("秘密"), "on");
    openScreen();
    startNewNote(QStringLiteral("first"));
    const std::string localId = column()->model()->openedId();

    reRead(how, locked->note_id);
    EXPECT_EQ(listedNamed(column(), "新"), 1);
    ASSERT_TRUE(column()->model()->rowWithId(localId)) << "under its temporary id";
    clickRow(other->note_id);
    clickRow(localId);
    ASSERT_EQ(screen->openNoteId(), localId);
    EXPECT_EQ(editorText().trimmed(), QStringLiteral("first"));
    QTest::mouseClick(editor()->viewport(), Qt::LeftButton);
    editor()->setSelectedRange({editor()->textLength(), 0});
    typeAtWindow(QStringLiteral(" second"));

    answerCreate();
    screen->textViewEditingDidComplete();
    ASSERT_TRUE(idle());
    expectNewNoteHolds(QStringLiteral("first second"));
    EXPECT_EQ(serverNotes(), 3);
    // Every later read lists it once.
    screen->searchCommonData();
    EXPECT_EQ(listedNamed(column(), "新"), 1);
    restart();
    EXPECT_EQ(listedNamed(column(), "新"), 1);
}

// The tab switched away and back: the home window asks the screen to read its notes.
TEST_F(CommonNewNoteTest, TheNoteReopenedAfterATabSwitchIsTheSameNote) {
    reopenFromAListReadAgain(ReRead::TabSwitch);
}
// A locked note unlocked through its cover: the rows are read again.
TEST_F(CommonNewNoteTest, TheNoteReopenedAfterAnUnlockIsTheSameNote) {
    reopenFromAListReadAgain(ReRead::Unlock);
}
// The program quit (its typing stored as a quit stores it) and started again.
TEST_F(CommonNewNoteTest, TheNoteReopenedAfterARestartIsTheSameNote) {
    reopenFromAListReadAgain(ReRead::Restart);
}

// A quit while the create is out (the typing stored as the quit stores it, the screen gone):
// the words are in the local note, and once the create answers they are kept under the server
// id, pending for the next push, listed once.
TEST_F(CommonNewNoteTest, AQuitWhileTheCreateIsOutKeepsTheWords) {
    openScreen();
    startNewNote(QStringLiteral("kept words"));
    const std::string localId = column()->model()->openedId();
    qx::ui::PendingEdits::storeAll();
    closeScreen();
    const auto stored = storedCommon(localId);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->isLocal);
    EXPECT_EQ(QString::fromStdString(stored->content_text).trimmed(), QStringLiteral("kept words"));

    answerHeld();
    ASSERT_TRUE(idle());
    const auto made = storedNamed("新");
    ASSERT_TRUE(made);
    EXPECT_EQ(QString::fromStdString(made->content_text).trimmed(), QStringLiteral("kept words"));
    if (!made->isLocal)
        EXPECT_TRUE(made->isUpdate ||
                    QString::fromStdString(serverText(made->note_id)).trimmed() == "kept words")
            << "the words are sent or still pending";
    openScreen();
    EXPECT_EQ(listedNamed(column(), "新"), 1);
    EXPECT_EQ(editorText().trimmed(), QStringLiteral("kept words"));
}

// The editor keeps its text, caret, selection and undo when the note is re-keyed under it, and
// the keys typed as the answer is taken in land in it.
TEST_F(CommonNewNoteTest, TheEditorKeepsTextCaretAndUndoAcrossTheReKey) {
    openScreen();
    startNewNote(QStringLiteral("one two "));
    const std::string localId = column()->model()->openedId();
    answerHeld();
    // Keys arrive while the answer is on its way in.
    typeAtWindow(QStringLiteral("three"));
    ASSERT_TRUE(pumpUntil([&] { return !qx::test::replacementOf(localId).empty(); }));
    typeAtWindow(QStringLiteral(" four"));
    ASSERT_TRUE(idle());
    settle();
    EXPECT_EQ(editorText().simplified(), QStringLiteral("one two three four"));
    EXPECT_EQ(editor()->selectedRange().location, editor()->textLength()) << "the caret stays";
    EXPECT_EQ(window->focusWidget(), editor());
    QTest::keyClick(window->windowHandle(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(editorText().simplified(), QStringLiteral("one two three"))
        << "undo takes back a word";
    screen->textViewEditingDidComplete();
    ASSERT_TRUE(idle());
    const auto made = storedNamed("新");
    ASSERT_TRUE(made);
    EXPECT_NE(made->note_id, localId);
    EXPECT_EQ(QString::fromStdString(made->content_text).simplified(),
              QStringLiteral("one two three"));
    EXPECT_EQ(QString::fromStdString(serverText(made->note_id)).simplified(),
              QStringLiteral("one two three"));
    EXPECT_EQ(listedNamed(column(), "新"), 1);
}

// Ctrl+V right after the name pastes what the clipboard holds when it is pressed: a clipboard
// changed before the create answers changes nothing in the note.
TEST_F(CommonNewNoteTest, APastePastesTheClipboardOfItsPress) {
    openScreen();
    QGuiApplication::clipboard()->setText(QStringLiteral("剪贴板的字"));
    startNewNote(QStringLiteral("a"));
    QTest::keyClick(window->windowHandle(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(editorText().simplified(), QStringLiteral("a 剪贴板的字")) << "at once";
    QGuiApplication::clipboard()->setText(QStringLiteral("later"));
    answerCreate();
    screen->textViewEditingDidComplete();
    ASSERT_TRUE(idle());
    expectNewNoteHolds(QStringLiteral("a 剪贴板的字"));
}

// A note made while a folder is shown is filed there as it is named: listed in the folder at
// once, its link stored under the temporary id, then sent under the server id. A note made
// while all notes are shown is in no folder: a folder opened later does not list it.
TEST_F(CommonNewNoteTest, TheFolderShownWhenTheNoteIsNamedIsItsFolder) {
    auto folder = std::make_shared<QXFolderModel>();
    folder->folder_name = "工作";
    folder->folder_create_at = QXDate::nowMicrosecondsTimeInterval();
    bool created = false;
    QXFolderRequestModel::createFolder(folder, false, [&](bool ok, const qx::Value&, auto made) {
        created = ok;
        if (made) folder = made;
    });
    ASSERT_TRUE(pumpUntil([&] { return created; }));
    ASSERT_FALSE(folder->folder_id.empty());
    const auto filed = makeCommonNote("甲", body("甲文"));
    openScreen();

    // Under "all notes".
    startNewNote(QStringLiteral("loose"));
    screen->commonFolderPopoverBlock(folder, QStringLiteral("选择"));
    EXPECT_EQ(listedNamed(column(), "新"), 0) << "in no folder";
    answerCreate();
    EXPECT_EQ(listedNamed(column(), "新"), 0) << "not listed by its answer either";
    EXPECT_FALSE(QXFolderNoteModel::searchSingleWithWhere(
        QXRecordStore::byNoteId(storedNamed("新")->note_id)));

    // Under the folder.
    holdAnswers("/common_note");
    ASSERT_TRUE(make(column(), {QStringLiteral("夹"), QStringLiteral("inside"), {}}));
    const std::string localId = column()->model()->openedId();
    const auto link = QXFolderNoteModel::searchSingleWithWhere(QXRecordStore::byNoteId(localId));
    ASSERT_TRUE(link) << "stored as the note is named";
    EXPECT_EQ(link->folder_id, folder->folder_id);
    screen->searchCommonData();
    EXPECT_EQ(listedNamed(column(), "夹"), 1) << "the folder's list read again shows it";
    answerCreate();
    const auto made = storedNamed("夹");
    ASSERT_TRUE(made);
    ASSERT_FALSE(made->isLocal);
    ASSERT_TRUE(pumpUntil([&] {
        return server->record("folder_note", userId(), made->note_id).value("folder_id", "") ==
               folder->folder_id;
    })) << "sent under the server id";
    EXPECT_EQ(listedNamed(column(), "夹"), 1);
    screen->commonFolderPopoverBlock(nullptr, QStringLiteral("全部"));
    EXPECT_EQ(listedNamed(column(), "夹"), 1);
    EXPECT_EQ(listedNamed(column(), "新"), 1);
    (void)filed;
}

} // namespace
