// Undo in the screens' editors leaves the caret where the undone change was, as every editor
// does: the next key lands there, and that is what gets saved.
#include "CommonScreenFixture.h"
#include "TimelineScreenFixture.h"

#include <QTest>

#include <gtest/gtest.h>

namespace qx::test {
namespace {

// Keys at the caret, wherever it is (the fixtures' own helpers may move it first).
void keysAtCaret(QWidget* editor, const QString& text) {
    CommonScreenTest::typeKeys(editor, text);
}

// A word typed, undone, then a key: the key stands where the word was, at the end of the
// text or in its middle (the caret placed there first).
struct UndoCase {
    const char* name;
    QString start;    // the item's or note's text before
    int caret;        // where the word is typed
    QString word;     // typed, then undone
    QString expected; // after the undo and one "X"
};
const UndoCase kUndoCases[] = {
    {"at the end", QStringLiteral("alpha "), 6, QStringLiteral("beta"), QStringLiteral("alpha X")},
    {"in the middle", QStringLiteral("one three"), 4, QStringLiteral("two "),
     QStringLiteral("one Xthree")},
};

// The case's word typed at its caret in an editor showing its start, undone (the caret stays
// where the word was), then "X" typed: the text is the case's expected one.
void typeUndoThenKey(RichTextEditor* editor, const UndoCase& c) {
    editor->setFocus();
    editor->setSelectedRange({c.caret, 0});
    keysAtCaret(editor, c.word);
    QTest::keyClick(editor, Qt::Key_Z, Qt::ControlModifier);
    ASSERT_EQ(editor->text(), c.start);
    EXPECT_EQ(editor->textCursor().position(), c.caret);
    keysAtCaret(editor, QStringLiteral("X"));
    EXPECT_EQ(editor->text(), c.expected);
}

TEST_F(CommonScreenTest, UndoLeavesTheCaretWhereTheUndoneWordWas) {
    for (const UndoCase& c : kUndoCases) {
        SCOPED_TRACE(c.name);
        const auto note = makeCommonNote("撤销", body(c.start.toStdString()));
        openScreen();
        clickRow(note->note_id);
        ASSERT_EQ(screen->openNoteId(), note->note_id);
        ASSERT_EQ(editorText(), c.start);
        ASSERT_NO_FATAL_FAILURE(typeUndoThenKey(editor(), c));
        // The key is a step of its own: undone and redone, it stays where it was typed.
        QTest::keyClick(editor(), Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(editorText(), c.start);
        QTest::keyClick(editor(), Qt::Key_Y, Qt::ControlModifier);
        EXPECT_EQ(editorText(), c.expected);
        screen->textViewEditingDidComplete();
        ASSERT_TRUE(idle());
        EXPECT_EQ(storedText(note->note_id), c.expected.toStdString());
        closeScreen();
    }
}

TEST_F(TimelineScreenTest, UndoLeavesTheCaretWhereTheUndoneWordWas) {
    for (const UndoCase& c : kUndoCases) {
        SCOPED_TRACE(c.name);
        const std::string note = makeNote("撤销");
        const std::string item = makeItem(note, c.start.toStdString());
        open();
        screen->openNote(note);
        settle();
        ASSERT_EQ(screen->openItemId(), item);
        ASSERT_EQ(editorText(), c.start);
        ASSERT_NO_FATAL_FAILURE(typeUndoThenKey(editor(), c));
        // The autosave stores the key where it was typed.
        advance(QXTimelineController::kAutosaveInterval + std::chrono::seconds(1));
        ASSERT_TRUE(idle());
        EXPECT_EQ(storedItem(item)->content_text, c.expected.toStdString());
        screen.reset();
    }
}

} // namespace
} // namespace qx::test
