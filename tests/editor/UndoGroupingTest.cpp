// Undo steps as text editors make them: a word typed (with the blanks after it) is one step, a
// line break one, a run of Backspaces one; a pause, a caret moved or anything else ends the run.
// Ctrl+Y redoes as Ctrl+Shift+Z does.
#include "EditorFixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QStringList>

#include <functional>

namespace qx::test {
namespace {

class UndoGrouping : public EditorFixture {
protected:
    // The texts after each Ctrl+Z until nothing changes any more.
    QStringList undoAll() {
        QStringList texts;
        for (int i = 0; i < 20; ++i) {
            const QString before = text();
            press(Qt::Key_Z, Qt::ControlModifier);
            if (text() == before) break;
            texts << text();
        }
        return texts;
    }
};

TEST_F(UndoGrouping, TypingUndoesByWordLineAndRun) {
    struct Case {
        const char* name;
        std::function<void()> edit;
        QStringList undone;
    };
    const Case cases[] = {
        {"words",
         [this] { typeText(QStringLiteral("hello big world")); },
         {QStringLiteral("hello big "), QStringLiteral("hello "), QString()}},
        {"a line break is a step of its own",
         [this] {
             typeText(QStringLiteral("ab"));
             press(Qt::Key_Return);
             typeText(QStringLiteral("cd"));
         },
         {QStringLiteral("ab\n"), QStringLiteral("ab"), QString()}},
        {"input-method commits run on",
         [this] {
             commitText(QStringLiteral("你好"));
             commitText(QStringLiteral("世界"));
         },
         {QString()}},
        {"a run of Backspaces",
         [this] {
             typeText(QStringLiteral("abcdef"));
             for (int i = 0; i < 3; ++i)
                 press(Qt::Key_Backspace);
         },
         {QStringLiteral("abcdef"), QString()}},
        {"a pause ends the run",
         [this] {
             typeText(QStringLiteral("ab"));
             clock->advance(RTEUndoRun::kPause + std::chrono::milliseconds(1));
             typeText(QStringLiteral("cd"));
         },
         {QStringLiteral("ab"), QString()}},
        {"moving the caret ends the run",
         [this] {
             typeText(QStringLiteral("abc"));
             press(Qt::Key_Left);
             typeText(QStringLiteral("XY"));
         },
         {QStringLiteral("abc"), QString()}},
        {"a paste is a step of its own",
         [this] {
             typeText(QStringLiteral("ab"));
             QGuiApplication::clipboard()->setText(QStringLiteral("XY"));
             editor()->paste();
             typeText(QStringLiteral("cd"));
         },
         {QStringLiteral("abXY"), QStringLiteral("ab"), QString()}},
    };
    for (const Case& c : cases) {
        editor()->clearText();
        c.edit();
        EXPECT_EQ(undoAll(), c.undone) << c.name;
    }
}

TEST_F(UndoGrouping, CtrlYRedoesAsCtrlShiftZDoes) {
    typeText(QStringLiteral("one two"));
    press(Qt::Key_Z, Qt::ControlModifier);
    press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(text(), QString());
    press(Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(text(), QStringLiteral("one "));
    press(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(text(), QStringLiteral("one two"));
    // Nothing left to redo; typing after an undo starts a step of its own.
    press(Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(text(), QStringLiteral("one two"));
    press(Qt::Key_Z, Qt::ControlModifier);
    typeText(QStringLiteral("three"));
    press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(text(), QStringLiteral("one "));
    EXPECT_EQ(editor()->funnelBypassCount(), 0);
}

// After an undo the caret stands at the end of what the undo took back: where an undone word
// was, after the text undone Backspaces had taken; the next key lands there.
TEST_F(UndoGrouping, UndoLeavesTheCaretAtTheEndOfTheChangeItTookBack) {
    struct Case {
        const char* name;
        std::function<void()> edit;
        QString afterUndo;
        int caret;
        QString afterKey;
    };
    const Case cases[] = {
        {"a word typed at the end", [this] { typeText(QStringLiteral("alpha beta")); },
         QStringLiteral("alpha "), 6, QStringLiteral("alpha X")},
        {"a word typed in the middle",
         [this] {
             typeText(QStringLiteral("one three"));
             editor()->setSelectedRange({4, 0});
             typeText(QStringLiteral("two "));
         },
         QStringLiteral("one three"), 4, QStringLiteral("one Xthree")},
        {"a run of Backspaces",
         [this] {
             typeText(QStringLiteral("abcdef"));
             clock->advance(RTEUndoRun::kPause + std::chrono::milliseconds(1));
             for (int i = 0; i < 3; ++i)
                 press(Qt::Key_Backspace);
         },
         QStringLiteral("abcdef"), 6, QStringLiteral("abcdefX")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        editor()->clearText();
        c.edit();
        press(Qt::Key_Z, Qt::ControlModifier);
        ASSERT_EQ(text(), c.afterUndo);
        EXPECT_EQ(editor()->textCursor().position(), c.caret);
        typeText(QStringLiteral("X"));
        EXPECT_EQ(text(), c.afterKey);
    }
}

} // namespace
} // namespace qx::test
