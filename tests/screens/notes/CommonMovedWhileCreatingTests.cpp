// A new note's create held at the server while the user, after typing its first words into it,
// moves elsewhere: the words typed before the move are the new note's (it was open, they went
// straight in), what is typed after goes where the user put it, and the note the user went to
// keeps the screen when the answer comes.
#include "CommonScreenFixture.h"

#include "FastNewNotesTest.h"

#include "screens/notes/QXPrivacyCover.h"

#include <QLineEdit>

using namespace qx::test;

namespace {

class CommonMovedWhileCreatingTest : public FastNewNotesTest<CommonScreenTest> {
protected:
    static std::shared_ptr<QXCommonModel> storedNamed(const std::string& title) {
        return QXCommonModel::searchSingleWithWhere(
            DBWhere("title = ? and delete_at = 0", {qx::Value(title)}));
    }
    // "+", the name "新" and Return, then "abc" and Return typed at the window at once: the
    // note is open with its words, its create held at the server.
    void startNewNote() {
        holdAnswers("/common_note");
        ASSERT_TRUE(make(screen->menubarView(), {QStringLiteral("新"), QStringLiteral("abc"), {}}));
        ASSERT_EQ(editorText().trimmed(), QStringLiteral("abc"));
    }
    void typeAtWindow(const QString& text) { FastNewNotesTest::typeAtWindow(window.get(), text); }
    void answerCreate() {
        answerHeld();
        ASSERT_TRUE(idle());
        settle();
        ASSERT_TRUE(idle());
    }
    // The new note holds the words typed into it, here and on the server, listed once.
    void expectNewNoteHoldsItsWords(const QString& words = QStringLiteral("abc")) {
        pumpUntil(
            [&] {
                const auto note = storedNamed("新");
                return note && !note->isLocal && !note->isUpdate &&
                       QString::fromStdString(serverText(note->note_id)).trimmed() == words;
            },
            std::chrono::seconds(60));
        const auto made = storedNamed("新");
        ASSERT_TRUE(made);
        EXPECT_FALSE(made->isLocal) << "created";
        EXPECT_EQ(QString::fromStdString(made->content_text).trimmed(), words);
        EXPECT_EQ(QString::fromStdString(serverText(made->note_id)).trimmed(), words);
        EXPECT_FALSE(made->isUpdate) << "nothing left to send";
        EXPECT_EQ(listedNamed(screen->menubarView(), "新"), 1) << "one row";
        EXPECT_TRUE(screen->menubarView()->model()->rowWithId(made->note_id));
    }
};

// The password of a locked note, typed into its cover after a click on its row and one into the
// field, goes only into that field: it unlocks the note and reaches no note, here or on the
// server; the note stays open when the new note's create answers.
TEST_F(CommonMovedWhileCreatingTest, APasswordTypedIntoALockedCoverAfterAClickUnlocksTheNote) {
    const auto open = makeCommonNote("甲", body("甲文"));
    const auto locked = makeCommonNote("私", body("秘密的事"), "on");
    openScreen();
    clickRow(open->note_id);
    startNewNote();

    clickRow(locked->note_id);
    QXPrivacyCover* cover = screen->privacyView();
    ASSERT_TRUE(cover->isVisible());
    QTest::mouseClick(cover->privacyTF(), Qt::LeftButton);
    typeAtWindow(QString::fromStdString(password));
    QTest::keyClick(window->windowHandle(), Qt::Key_Return);
    settle();
    EXPECT_FALSE(QXPrivacyCover::isLocked(locked->note_id, "on"));
    EXPECT_FALSE(cover->isVisible());
    EXPECT_EQ(editorText(), QStringLiteral("秘密的事"));
    // The unlock read the list again: the new note has its one row, under its temporary id.
    EXPECT_EQ(listedNamed(screen->menubarView(), "新"), 1);

    answerCreate();
    EXPECT_EQ(screen->openNoteId(), locked->note_id) << "the unlocked note keeps the screen";
    EXPECT_EQ(editorText(), QStringLiteral("秘密的事"));
    expectNewNoteHoldsItsWords();
    screen->textViewEditingDidComplete();
    ASSERT_TRUE(idle());
    EXPECT_EQ(serverNotes(), 3);
    for (const auto& note : QXCommonModel::searchWithWhere(DBWhere("1 = 1"))) {
        EXPECT_EQ(note->content().find(password), std::string::npos) << note->title;
        EXPECT_EQ(server->record("common_note", userId(), note->note_id).dump().find(password),
                  std::string::npos)
            << note->title << " on the server";
    }
}

// Another note opened and typed into: the text lands in that note, which keeps the screen,
// while the words typed before the click stay in the new note.
TEST_F(CommonMovedWhileCreatingTest, TextTypedIntoAnotherNoteAfterOpeningItLandsThere) {
    const auto open = makeCommonNote("甲", body("甲文"));
    const auto other = makeCommonNote("乙", body("乙文"));
    openScreen();
    clickRow(open->note_id);
    startNewNote();

    clickRow(other->note_id);
    QTest::mouseClick(editor()->viewport(), Qt::LeftButton);
    editor()->setSelectedRange({editor()->textLength(), 0});
    typeAtWindow(QStringLiteral("xyz"));
    EXPECT_EQ(editorText(), QStringLiteral("乙文xyz")) << "at once";

    answerCreate();
    EXPECT_EQ(screen->openNoteId(), other->note_id) << "the note typed in keeps the screen";
    EXPECT_EQ(editorText(), QStringLiteral("乙文xyz"));
    EXPECT_EQ(editor()->selectedRange().location, editor()->textLength()) << "the caret stays";
    screen->textViewEditingDidComplete();
    ASSERT_TRUE(idle());
    EXPECT_EQ(storedText(other->note_id), "乙文xyz");
    EXPECT_EQ(serverText(other->note_id), "乙文xyz");
    EXPECT_EQ(storedText(open->note_id), "甲文");
    expectNewNoteHoldsItsWords();
}

// A create that outlives its request's bound leaves the note local, open and editable: what is
// typed after the bound goes into it too, and a later push creates it with every word.
TEST_F(CommonMovedWhileCreatingTest, ACreatePastItsBoundLeavesTheNoteOpenAndEditable) {
    openScreen();
    startNewNote();
    // The bound passed until nothing is out: the 20-second save that comes within it sends the
    // note again (its create still unanswered), and that request outlives its bound too.
    const auto quiet = [] { return QXHttpsRequest::requestsInFlight() == 0; };
    for (int bound = 0; bound < 4 && !quiet(); ++bound) {
        advance(std::chrono::seconds(static_cast<int>(QXHttpsRequest::kTimeoutInterval) + 1));
        pumpUntil(quiet, std::chrono::seconds(10));
    }
    ASSERT_TRUE(quiet());
    settle();
    typeAtWindow(QStringLiteral("def"));
    EXPECT_EQ(editorText().simplified(), QStringLiteral("abc def"));
    const auto local = storedNamed("新");
    ASSERT_TRUE(local);
    EXPECT_TRUE(local->isLocal) << "kept here for a later push";
    EXPECT_EQ(screen->openNoteId(), local->note_id);
    EXPECT_EQ(listedNamed(screen->menubarView(), "新"), 1);

    // The server answers again: the next save creates it (the answer held before was for a
    // request already given up).
    answerHeld();
    screen->textViewEditingDidComplete();
    ASSERT_TRUE(idle());
    settle();
    ASSERT_TRUE(idle());
    const auto made = storedNamed("新");
    ASSERT_TRUE(made);
    EXPECT_EQ(QString::fromStdString(made->content_text).simplified(), QStringLiteral("abc def"));
    EXPECT_EQ(serverNotes(), 1);
}

} // namespace
