// A new note's create held at the server while the user, after typing its first words, moves
// elsewhere: the words typed before the move are the new note's, what is typed after goes where
// the user put it, and the note the user went to keeps the screen.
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
    // "+", the name "新" and Return, then "abc" and Return typed at the window at once: its
    // create is held at the server.
    void startNewNote() {
        holdAnswers("/common_note");
        ASSERT_TRUE(make(screen->menubarView(), {QStringLiteral("新"), QStringLiteral("abc"), {}}));
    }
    void typeAtWindow(const QString& text) { FastNewNotesTest::typeAtWindow(window.get(), text); }
    void answerCreate() {
        answerHeld();
        ASSERT_TRUE(idle());
        settle();
        ASSERT_TRUE(idle());
    }
    // The new note holds the words typed before the move, here and on the server.
    void expectNewNoteHoldsItsWords() {
        // Its words are written and sent after the answer has been taken in, on the request
        // engine's own time: awaited as a whole, then each part checked.
        const auto listed = [this](const std::string& noteId) {
            const auto& rows = screen->menubarView()->model()->rows();
            return std::any_of(rows.begin(), rows.end(),
                               [&](const QXNoteListRow& row) { return row.note_id == noteId; });
        };
        pumpUntil(
            [&] {
                const auto note = storedNamed("新");
                return note && !note->isUpdate && listed(note->note_id) &&
                       QString::fromStdString(serverText(note->note_id)).trimmed() == "abc";
            },
            std::chrono::seconds(60));
        const auto made = storedNamed("新");
        ASSERT_TRUE(made);
        EXPECT_EQ(QString::fromStdString(made->content_text).trimmed(), QStringLiteral("abc"));
        EXPECT_EQ(QString::fromStdString(serverText(made->note_id)).trimmed(),
                  QStringLiteral("abc"));
        EXPECT_FALSE(made->isUpdate) << "nothing left to send";
        EXPECT_TRUE(listed(made->note_id));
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
// while the words typed before the click land in the new note.
TEST_F(CommonMovedWhileCreatingTest, TextTypedIntoAnotherNoteAfterOpeningItLandsThere) {
    const auto open = makeCommonNote("甲", body("甲文"));
    const auto other = makeCommonNote("乙", body("乙文"));
    openScreen();
    clickRow(open->note_id);
    startNewNote();

    clickRow(other->note_id);
    QTest::mouseClick(editor()->viewport(), Qt::LeftButton);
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

// The hold's limit passing while the create is still out hands the words to no other note: the
// open note's editor, which has the keyboard, keeps its text, and the new note takes them when
// its create answers.
TEST_F(CommonMovedWhileCreatingTest, TheHoldsLimitPassingHandsNothingToTheOpenNote) {
    const auto open = makeCommonNote("甲", body("甲文"));
    openScreen();
    clickRow(open->note_id);
    QTest::mouseClick(editor()->viewport(), Qt::LeftButton);
    ASSERT_TRUE(editor()->hasFocus());
    startNewNote();

    advance(std::chrono::seconds(2 * static_cast<int>(QXHttpsRequest::kTimeoutInterval) + 1));
    EXPECT_EQ(editorText(), QStringLiteral("甲文"));

    answerCreate();
    EXPECT_EQ(editorText(), QStringLiteral("甲文"));
    screen->textViewEditingDidComplete();
    ASSERT_TRUE(idle());
    EXPECT_EQ(storedText(open->note_id), "甲文");
    EXPECT_EQ(serverText(open->note_id), "甲文");
    // The create outlived the request's own timeout here, so whether the client saw its answer
    // or its timeout first depends on the engine's thread: the words are the new note's either
    // way (stored here; sent and listed when its answer was seen).
    const auto made = storedNamed("新");
    ASSERT_TRUE(made);
    EXPECT_EQ(QString::fromStdString(made->content_text).trimmed(), QStringLiteral("abc"));
}

} // namespace
