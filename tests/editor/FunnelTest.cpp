// Every way QTextEdit lets a person change the text passes the editor's funnel: each standard
// key sequence, the other editing keys, every context-menu action, input-method commits,
// paste, drop and moves. The document reports every change it makes; none may come from
// outside the funnel.
#include "EditorFixture.h"

#include "widgets/QXMenuStyle.h"

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMimeData>

namespace qx::test {
namespace {

// Tests here make an edit and then read the editor's bypass count, which must be 0. The key and
// menu tests also count the edits that really altered the text, since a key that does nothing
// would meet the first check without proving anything.
class Funnel : public EditorFixture {
protected:
    void SetUp() override {
        EditorFixture::SetUp();
        // Inserting a picture is how the tests get a valid key; reset() then names that key in the
        // body it loads.
        editor()->insertImageIntoTextView(picture(30, 20), false);
        pictureKey = editor()->pictureKeys().at(0);
    }
    // Gives each edit the same start: plain lines, a bulleted line and a picture, with the five
    // characters "ha be" selected and text on the clipboard, so that cutting, deleting and pasting
    // all have something to act on.
    void reset() {
        editor()->loadBody(
            R"({"version":"101","content":[{"type":0,"text":"alpha beta\n•\u00a0item one\ngamma delta","font_size":16,"bold":0,"color":"#000000"},{"type":1,"filepath":")" +
                pictureKey + R"("}]})",
            RTEBodyFlavour::Styled);
        editor()->setSelectedRange({3, 5});
        QGuiApplication::clipboard()->setText(QStringLiteral("clip"));
    }
    std::string pictureKey;
    int changed = 0;
    // The caller sets before ahead of the edit. The counter rises only if the text now differs
    // from it, so a key without effect adds nothing.
    void expectThroughFunnel(const std::string& what) {
        EXPECT_EQ(editor()->funnelBypassCount(), 0) << what;
        if (text() != before) ++changed;
    }
    QString before;
};

TEST_F(Funnel, EveryStandardKeySequencePassesTheFunnel) {
    // Walks the enum by number. A standard key without a binding on the running platform gives an
    // empty list and is passed over.
    for (int k = QKeySequence::HelpContents; k <= QKeySequence::Cancel; ++k) {
        const auto bindings = QKeySequence::keyBindings(QKeySequence::StandardKey(k));
        for (const QKeySequence& sequence : bindings) {
            reset();
            before = text();
            // Only the first chord of a sequence is pressed.
            const QKeyCombination combination = sequence[0];
            press(combination.key(), combination.keyboardModifiers());
            expectThroughFunnel("standard key " + std::to_string(k) + " " +
                                sequence.toString().toStdString());
            // before is not taken again here, so an undo that restores the text adds nothing to
            // the counter.
            editor()->undo();
            expectThroughFunnel("undo after " + sequence.toString().toStdString());
        }
    }
    // How many bindings exist depends on the platform, so only a lower bound can be asked for.
    EXPECT_GT(changed, 10);
}

TEST_F(Funnel, EveryOtherEditingKeyPassesTheFunnel) {
    // Qt reports Shift+Tab as Key_Backtab, which is why that code stands here with the Shift
    // modifier.
    const std::vector<std::pair<int, Qt::KeyboardModifiers>> keys = {
        {Qt::Key_Return, Qt::NoModifier},
        {Qt::Key_Return, Qt::ShiftModifier},
        {Qt::Key_Enter, Qt::KeypadModifier},
        {Qt::Key_Backspace, Qt::NoModifier},
        {Qt::Key_Backspace, Qt::ControlModifier},
        {Qt::Key_Delete, Qt::NoModifier},
        {Qt::Key_Delete, Qt::ControlModifier},
        {Qt::Key_Delete, Qt::ShiftModifier},
        {Qt::Key_Insert, Qt::ShiftModifier},
        {Qt::Key_Tab, Qt::NoModifier},
        {Qt::Key_Backtab, Qt::ShiftModifier},
        {Qt::Key_Space, Qt::NoModifier},
        {Qt::Key_Y, Qt::ControlModifier},
        {Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier},
        {Qt::Key_K, Qt::ControlModifier},
        {Qt::Key_H, Qt::ControlModifier},
        {Qt::Key_D, Qt::ControlModifier},
        {Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier},
        {Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier},
        {Qt::Key_T, Qt::ControlModifier},
        {Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier},
        {Qt::Key_Greater, Qt::ControlModifier | Qt::ShiftModifier},
        {Qt::Key_Less, Qt::ControlModifier | Qt::ShiftModifier},
    };
    for (const auto& [key, modifiers] : keys) {
        reset();
        before = text();
        press(key, modifiers);
        expectThroughFunnel(
            QKeySequence(QKeyCombination(modifiers, Qt::Key(key))).toString().toStdString());
    }
    // The characters 'A' to 'Z' equal Qt::Key_A to Qt::Key_Z, so they serve as key codes. Only the
    // press without a modifier carries text; with Control or Alt a change can come from a shortcut
    // alone.
    for (char c = 'A'; c <= 'Z'; ++c)
        for (auto modifiers : {Qt::ControlModifier, Qt::AltModifier, Qt::NoModifier}) {
            reset();
            before = text();
            const QString typed = modifiers == Qt::NoModifier ? QString(QChar(c)) : QString();
            press(c, modifiers, typed);
            expectThroughFunnel(std::string("letter ") + c);
        }
    EXPECT_GT(changed, 20);
}

TEST_F(Funnel, EveryContextMenuActionPassesTheFunnel) {
    reset();
    // The caller owns the menu it gets, hence the unique_ptr.
    std::unique_ptr<QMenu> menu(editor()->createEditorContextMenu());
    QStringList titles;
    for (QAction* action : menu->actions())
        if (!action->isSeparator()) titles << action->text();
    EXPECT_EQ(titles, QStringList({"撤销", "重做", "剪切", "复制", "粘贴", "粘贴为纯文本", "删除",
                                   "全选"}));
    // The note menus' look, not Qt's plain menu.
    EXPECT_EQ(menu->styleSheet(), QXMenuStyle::styleSheet());
    typeText(QStringLiteral("x")); // something to undo
    for (int i = 0; i < titles.size(); ++i) {
        // A new menu is built for each title, after the previous action has run and the selection
        // has been set again, so its actions belong to the text as it stands now.
        std::unique_ptr<QMenu> fresh(editor()->createEditorContextMenu());
        QAction* action = nullptr;
        for (QAction* a : fresh->actions())
            if (a->text() == titles[i]) action = a;
        before = text();
        if (action->isEnabled()) action->trigger();
        expectThroughFunnel(titles[i].toStdString());
        // Actions such as 全选 or 剪切 change the selection; selecting four characters again gives the
        // next one something to work on.
        editor()->setSelectedRange({2, 4});
    }
    // 复制 and 全选 leave the text alone, so at most six of the eight titles can raise the counter.
    EXPECT_GE(changed, 4);
}

TEST_F(Funnel, InputMethodPasteDropAndMovesPassTheFunnel) {
    reset();
    QInputMethodEvent composing(QStringLiteral("zhong"), {});
    QApplication::sendEvent(editor(), &composing);
    EXPECT_EQ(editor()->funnelBypassCount(), 0);
    QInputMethodEvent commit(QString(), {});
    // The arguments -1 and 1 make the commit also replace the one character before the cursor, so
    // a deletion and an insertion arrive in a single event.
    commit.setCommitString(QStringLiteral("中"), -1, 1);
    QApplication::sendEvent(editor(), &commit);
    EXPECT_EQ(editor()->funnelBypassCount(), 0);
    // Text still being composed is committed before a save.
    QInputMethodEvent pending(QStringLiteral("wen"), {});
    QApplication::sendEvent(editor(), &pending);
    editor()->commitPendingInput();
    EXPECT_TRUE(text().contains(QStringLiteral("wen")));
    // All three paste the "clip" that reset() put on the clipboard; the bypass count is read after
    // the drop.
    editor()->paste();
    editor()->pasteAsPlainText();
    editor()->pasteAsRichText();
    QMimeData dropped;
    dropped.setText(QStringLiteral("dropped"));
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
    deliverDrop(editor(), &drop);
    EXPECT_TRUE(text().contains(QStringLiteral("dropped")));
    EXPECT_EQ(editor()->funnelBypassCount(), 0);
}

TEST_F(Funnel, AMoveInsideTheEditorKeepsPicturesAndIsNeverRefused) {
    reset();
    // The note is already far longer than 1 and its one picture uses up the picture limit. A move
    // adds neither text nor pictures, so neither limit may refuse it.
    editor()->setMaxLength(1);
    editor()->setImageCount(1);
    const std::int64_t end = editor()->textLength();
    // The picture is the last character, so {end - 1, 1} covers just that; false asks for a move,
    // true for a copy.
    ASSERT_TRUE(editor()->moveText({end - 1, 1}, 0, false));
    // U+FFFC is the character that stands for a picture in the text.
    EXPECT_TRUE(text().startsWith(QChar(0xFFFC)));
    EXPECT_EQ(editor()->pictureKeys(), std::vector<std::string>{pictureKey});
    EXPECT_EQ(editor()->textLength(), end);
    EXPECT_EQ(beeps(), 0);
    EXPECT_EQ(editor()->funnelBypassCount(), 0);
}

TEST_F(Funnel, ACopyInsideTheEditorIsAnInsertionHeldToBothLimits) {
    reset();
    const QString kept = text();
    const std::int64_t end = editor()->textLength();
    // At the length limit: copied text is refused with the length alert.
    editor()->setMaxLength(editor()->nonBlankLength());
    // There is room for more pictures, so only the length limit can refuse this copy.
    editor()->setImageCount(5);
    EXPECT_FALSE(editor()->moveText({0, 5}, end, true));
    EXPECT_EQ(text(), kept);
    EXPECT_EQ(beeps(), 1);
    EXPECT_EQ(alertText(), QStringLiteral("最多输入%1字").arg(editor()->nonBlankLength()));
    dismissAlert();
    // At the picture limit: a copied picture is refused with the picture alert.
    editor()->setMaxLength(10000);
    editor()->setImageCount(1);
    EXPECT_FALSE(editor()->moveText({end - 1, 1}, 0, true));
    EXPECT_EQ(text(), kept);
    EXPECT_EQ(alertText(), QStringLiteral("便签中插入图片不能超过1张"));
    dismissAlert();
    // Within both it goes in, the screen asked first, as one undo step.
    editor()->setImageCount(2);
    ASSERT_TRUE(editor()->moveText({end - 1, 1}, 0, true));
    // The copied picture now stands at index 0, which shifts "alpha" to {1, 5}. The length is read
    // again because it has grown by one.
    ASSERT_TRUE(editor()->moveText({1, 5}, editor()->textLength(), true));
    EXPECT_TRUE(text().endsWith(QStringLiteral("alpha")));
    EXPECT_EQ(editor()->pictureKeys(), (std::vector<std::string>{pictureKey, pictureKey}));
    EXPECT_EQ(editor()->latestReplacementString, QStringLiteral("alpha"));
    editor()->undo();
    editor()->undo();
    EXPECT_EQ(text(), kept);
    EXPECT_EQ(editor()->funnelBypassCount(), 0);
}

TEST_F(Funnel, ADropRefusedByALimitLosesNothingOnEitherSide) {
    reset();
    editor()->setMaxLength(editor()->nonBlankLength());
    const QString kept = text();
    QMimeData dragged;
    dragged.setText(QStringLiteral("from another editor"));
    // The drag offers a move. In Qt the source removes its text only after a move was accepted, so
    // leaving the event unaccepted is what keeps the text on the other side.
    QDropEvent drop(QPointF(5, 5), Qt::MoveAction, &dragged, Qt::LeftButton, Qt::NoModifier);
    deliverDrop(editor(), &drop);
    EXPECT_FALSE(drop.isAccepted());
    EXPECT_EQ(text(), kept);
    EXPECT_EQ(beeps(), 1);
    dismissAlert();
}

} // namespace
} // namespace qx::test
