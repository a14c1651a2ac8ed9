// A person writing a note: Chinese through the input method, Latin, emoji, formatting from the
// keyboard and the toolbar, a bulleted list ended by Return twice; the body checked key by key.
#include "EditorFixture.h"

#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>

#include <nlohmann/json.hpp>

namespace qx::test {
namespace {

using Json = nlohmann::ordered_json;

class Journey : public EditorFixture {};

// Objects of ordered_json keep their keys in sequence and compare that way, so an entry equals the
// expected one only if its keys also come in the same order.
Json entry(const std::string& text) {
    return Json::parse(text);
}

TEST_F(Journey, WritingAStyledNoteWithAListGivesTheBodyKeyByKey) {
    commitText(QStringLiteral("你好"));
    typeText(QStringLiteral("abc😀"));
    // With nothing selected, the shortcut sets the format of the text typed next; pressing it
    // again ends that. Bold is off again before underline starts, which is why "u" is expected
    // with bold 0.
    press(Qt::Key_B, Qt::ControlModifier);
    typeText(QStringLiteral("B"));
    press(Qt::Key_B, Qt::ControlModifier);
    press(Qt::Key_U, Qt::ControlModifier);
    typeText(QStringLiteral("u"));
    press(Qt::Key_U, Qt::ControlModifier);
    // Raises the size from 16 to 17 and is not taken back, so the letters after it are 17 as well.
    press(Qt::Key_Greater, Qt::ControlModifier | Qt::ShiftModifier);
    typeText(QStringLiteral("L"));
    editor()->userSelectedTextColor(QColor("#FF0000"));
    typeText(QStringLiteral("r"));
    editor()->userSelectedTextBackgroundColor(QColor("#FFFF00"));
    typeText(QStringLiteral("y"));
    press(Qt::Key_Return);
    // Makes the empty new line a list item by adding the marker, a bullet and a no-break space.
    // Return after "item" starts another marker, but Return on an item with nothing behind its
    // marker removes the marker and ends the list.
    press(Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
    typeText(QStringLiteral("item"));
    press(Qt::Key_Return);
    EXPECT_EQ(text(), QStringLiteral("你好abc😀BuLry\n•\u00A0item\n•\u00A0"));
    press(Qt::Key_Return);
    EXPECT_EQ(text(), QStringLiteral("你好abc😀BuLry\n•\u00A0item\n"));
    EXPECT_EQ(editor()->selectedRange(), (RTERange{text().size(), 0}));

    Json content = Json::parse(body())["content"];
    // Neighbouring text of one format shares an entry, however it was entered: the committed
    // Chinese, the typed letters and the emoji are one. Then come B, u, L, r, "y" with its line
    // break, and the list item, which makes seven.
    ASSERT_EQ(content.size(), 7u);
    EXPECT_EQ(content[0],
              entry(R"({"type":0,"text":"你好abc😀","font_size":16,"bold":0,"color":"#000000"})"));
    EXPECT_EQ(content[1],
              entry(R"({"type":0,"text":"B","font_size":16,"bold":1,"color":"#000000"})"));
    EXPECT_EQ(
        content[2],
        entry(R"({"type":0,"text":"u","font_size":16,"bold":0,"color":"#000000","underline":1})"));
    EXPECT_EQ(content[3],
              entry(R"({"type":0,"text":"L","font_size":17,"bold":0,"color":"#000000"})"));
    EXPECT_EQ(content[4],
              entry(R"({"type":0,"text":"r","font_size":17,"bold":0,"color":"#FF0000"})"));
    EXPECT_EQ(content[5]["text"], "y\n");
    // The item starts an entry of its own, which carries its indents.
    EXPECT_EQ(content[6]["text"], "•\u00A0item\n");
    // Both colours were set before the list began and carry over into its line.
    for (int i : {5, 6}) {
        EXPECT_EQ(content[i]["background_color"], "#FFFF00");
        EXPECT_EQ(content[i]["color"], "#FF0000");
    }
    EXPECT_EQ(content[6]["first_line_indent"], editor()->defaultIndentationSize);
    // Lines after the first are indented further than the first, so wrapped text stands to the
    // right of where the marker starts.
    EXPECT_GT(content[6]["head_indent"].get<double>(), editor()->defaultIndentationSize);
    EXPECT_FALSE(content[5].contains("head_indent"));
    EXPECT_EQ(editor()->funnelBypassCount(), 0);
}

TEST_F(Journey, UndoRightAfterANoteIsShownChangesNothing) {
    typeText(QStringLiteral("typed before"));
    const std::string shown =
        R"({"version":"101","content":[{"type":0,"text":"shown","font_size":16,"bold":0,"color":"#000000"}]})";
    // Loading must drop the undo steps of the note before; otherwise the key presses below would
    // bring "typed before" into this one. The whole body is compared as a string, so a change of
    // format alone would show too.
    editor()->loadBody(shown, RTEBodyFlavour::Styled);
    press(Qt::Key_Z, Qt::ControlModifier);
    press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(body(), shown);
}

TEST_F(Journey, OneUndoTakesBackAReturnAndTheMarkerItAdded) {
    press(Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
    typeText(QStringLiteral("one"));
    press(Qt::Key_Return);
    EXPECT_EQ(text(), QStringLiteral("•\u00A0one\n•\u00A0"));
    editor()->undo();
    EXPECT_EQ(text(), QStringLiteral("•\u00A0one"));
    editor()->redo();
    EXPECT_EQ(text(), QStringLiteral("•\u00A0one\n•\u00A0"));
}

TEST_F(Journey, UndoStopsAtTheEditorsLevels) {
    editor()->levelsOfUndo = 3;
    // Five pastes at the end give five undo steps, of which three are kept. Of the five undo
    // presses the first three take back " e", " d" and " c", and the last two find nothing, which
    // leaves "a b".
    for (const char* word : {"a", " b", " c", " d", " e"}) {
        editor()->setSelectedRange({editor()->textLength(), 0});
        QGuiApplication::clipboard()->setText(QString::fromUtf8(word));
        editor()->paste();
    }
    EXPECT_EQ(text(), "a b c d e");
    for (int i = 0; i < 5; ++i)
        press(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(text(), "a b");
}

TEST_F(Journey, ReportsFormattingAtTheCaretAndEveryChange) {
    // Serves as both of the editor's delegates, so one object sees the formatting reports, the
    // announced kinds of change and the finished changes.
    struct Recorder : RichTextEditorDelegate, RichTextEditorTextDelegate {
        int changes = 0;
        bool bold = false;
        std::vector<std::int64_t> announced;
        void selectionForEditor(RichTextEditor*, RTERange, bool isBold, bool, bool, bool,
                                std::optional<QColor>, std::optional<QColor>) override {
            bold = isBold;
        }
        void richTextEditorChangeAboutToOccurOfType(RichTextEditor*, std::int64_t type) override {
            announced.push_back(type);
        }
        void textDidChange(RichTextEditor*) override { ++changes; }
    } recorder;
    editor()->rteDelegate = &recorder;
    editor()->setDelegate(&recorder);
    typeText(QStringLiteral("a "));
    press(Qt::Key_B, Qt::ControlModifier);
    // Nothing is selected, so the report must come from the format at the caret and not from any
    // bold text.
    EXPECT_TRUE(recorder.bold);
    press(Qt::Key_Return);
    EXPECT_EQ(recorder.changes, 4); // a, space, bold, return
    // Searched for and not compared as a list, since other kinds may be announced as well.
    EXPECT_NE(std::find(recorder.announced.begin(), recorder.announced.end(),
                        RichTextEditorPreviewChangeSpace),
              recorder.announced.end());
    EXPECT_NE(std::find(recorder.announced.begin(), recorder.announced.end(),
                        RichTextEditorPreviewChangeEnter),
              recorder.announced.end());
    // The recorder is a local and the editor lives on until TearDown, so both pointers are cleared
    // before it goes out of scope.
    editor()->rteDelegate = nullptr;
    editor()->setDelegate(nullptr);
}

TEST_F(Journey, TheScreenMayRefuseAnEditAfterTheStringsAreRecorded) {
    struct Refuser : RichTextEditorTextDelegate {
        std::optional<bool> shouldChangeTextInRange(RichTextEditor*, RTERange,
                                                    const QString&) override {
            return false;
        }
    } refuser;
    editor()->setDelegate(&refuser);
    typeText(QStringLiteral("x"));
    EXPECT_EQ(text(), "");
    // The refused "x" is still recorded, because the editor notes the replacement before it asks
    // the delegate; the text itself stays empty.
    EXPECT_EQ(editor()->latestReplacementString, "x");
    editor()->setDelegate(nullptr);
}

} // namespace
} // namespace qx::test

namespace qx::test {
namespace {

TEST_F(Journey, ResignIsReportedOnFocusLossAndHideWithComposedTextCommittedFirst) {
    struct Saver : RichTextEditorDelegate {
        std::vector<QString> seen;
        void selectionForEditor(RichTextEditor*, RTERange, bool, bool, bool, bool,
                                std::optional<QColor>, std::optional<QColor>) override {}
        void textViewDidResignFirstResponder(RichTextEditor* editor) override {
            // Composed text is not part of the document until it is committed. Without this call
            // the text read on the next line would lack "pin".
            editor->commitPendingInput();
            seen.push_back(editor->text());
        }
    } saver;
    editor()->rteDelegate = &saver;
    QInputMethodEvent composing(QStringLiteral("pin"), {});
    QApplication::sendEvent(editor(), &composing);
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(editor(), &out);
    ASSERT_EQ(saver.seen.size(), 1u);
    EXPECT_EQ(saver.seen[0], "pin");
    // Hiding must add exactly one report; counting it both as a hide and as a loss of focus would
    // give three in all.
    editor()->hide();
    EXPECT_EQ(saver.seen.size(), 2u);
    editor()->rteDelegate = nullptr;
}

TEST_F(Journey, TheRunningCountMatchesARecountAfterEveryKindOfEdit) {
    typeText(QStringLiteral("ab cd\t😀"));
    press(Qt::Key_Return);
    commitText(QStringLiteral("中文 字"));
    press(Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
    press(Qt::Key_Return);
    typeText(QStringLiteral("x y"));
    // This edit runs across blanks and letters, and undo and redo then repeat it both ways, so the
    // running count has to follow removals as well as insertions.
    editor()->setSelectedRange({1, 6});
    press(Qt::Key_Backspace);
    editor()->undo();
    editor()->redo();
    editor()->insertImageIntoTextView(picture(10, 10), true);
    std::int64_t recount = 0;
    // Counts UTF-16 units: the emoji gives two, a bullet one and the picture's placeholder one.
    // The no-break space after a bullet is a space to QChar and gives none.
    for (QChar c : text())
        if (!c.isSpace()) ++recount;
    EXPECT_EQ(editor()->nonBlankLength(), recount);
    editor()->clearText();
    EXPECT_EQ(editor()->nonBlankLength(), 0);
}

} // namespace
} // namespace qx::test
