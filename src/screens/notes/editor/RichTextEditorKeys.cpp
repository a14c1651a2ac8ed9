// Keys, the input method, the mouse and the context menu: everything that edits goes to the
// funnel; only caret movement, selection and scrolling reach QTextEdit itself.
#include "screens/notes/editor/RichTextEditor.h"

#include "screens/notes/editor/RichTextEditorPrivate.h"

#include "widgets/QXMenuStyle.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDrag>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QTextBlock>
#include <QTextLayout>

namespace {
// The four plain arrow keys, tested by key code alone, so Shift+Left or Ctrl+Right counts as an
// arrow too and leaves keyPressEvent by the same early exit.
bool isArrow(int key) {
    return key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Left || key == Qt::Key_Right;
}

// Ctrl+Y (the redo key of most editors; Linux desktops bind only Ctrl+Shift+Z).
bool isRedoKey(const QKeyEvent* event) {
    // The keypad flag is masked out because Qt sets it beside the real modifiers; any other extra
    // modifier, such as Shift, makes the comparison fail.
    const auto mods = event->modifiers() & ~Qt::KeypadModifier;
    return event->key() == Qt::Key_Y && mods == Qt::ControlModifier;
}
} // namespace

// Tells text from commands by what the key would insert. The keys listed first are refused
// whatever text they carry, since Return or Tab arrive with a control character and have their own
// branches in keyPressEvent.
bool RichTextEditor::isTypedText(QKeyEvent* event) const {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Insert:
    case Qt::Key_Escape:
        return false;
    default:
        break;
    }
    const QString typed = event->text();
    // The empty test is needed because all_of is true for an empty string. Surrogates are let
    // through by name: an emoji arrives as two QChar halves, and neither half counts as printable
    // alone.
    return !typed.isEmpty() && std::all_of(typed.begin(), typed.end(),
                                           [](QChar c) { return c.isPrint() || c.isSurrogate(); });
}

// Keys that move the caret or change the selection without altering text. Modifiers are not looked
// at, so Shift+End and Ctrl+Home qualify, and select-all is matched by the platform's binding.
bool RichTextEditor::isNavigationKey(QKeyEvent* event) const {
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        return true;
    default:
        return event->matches(QKeySequence::SelectAll);
    }
}

// Returns true when a formatting action ran, which ends the key's handling. False sends the key on
// through the rest of keyPressEvent, also when a row matched but its bit is switched off.
bool RichTextEditor::handleShortcut(QKeyEvent* event) {
    const auto mods = event->modifiers();
    const bool ctrl = mods & Qt::ControlModifier;
    const bool shift = mods & Qt::ShiftModifier;
    std::uint64_t mask = 0;
    if (rteDataSource)
        if (auto fromSource = rteDataSource->enabledKeyboardShortcuts()) mask = *fromSource;
    // A mask of 0, whether from the source or because there is none, allows every row. With a mask
    // of 0x3, bold and italic pass, while underline (0x4 & 0x3 = 0) does not.
    auto allowed = [mask](std::uint64_t bit) { return mask == 0 || (mask & bit); };
    const int key = event->key();
    // One shortcut: whether the pressed key fits it, the bit that enables it, and the member to
    // call. The conditions are worked out while the table is built, so isInBulletedList() is asked
    // just for Ctrl+Shift+N, thanks to the && before it.
    struct Row {
        bool matches;
        std::uint64_t bit;
        void (RichTextEditor::*action)();
    };
    const Row rows[] = {
        {ctrl && !shift && key == Qt::Key_B, 0x1, &RichTextEditor::userSelectedBold},
        {ctrl && !shift && key == Qt::Key_I, 0x2, &RichTextEditor::userSelectedItalic},
        {ctrl && !shift && key == Qt::Key_U, 0x4, &RichTextEditor::userSelectedUnderline},
        {ctrl && shift && (key == Qt::Key_Greater || key == Qt::Key_Period), 0x8,
         &RichTextEditor::increaseFontSize},
        {ctrl && shift && (key == Qt::Key_Less || key == Qt::Key_Comma), 0x10,
         &RichTextEditor::decreaseFontSize},
        {ctrl && shift && key == Qt::Key_L, 0x40, &RichTextEditor::userSelectedBullet},
        {ctrl && shift && key == Qt::Key_N && isInBulletedList(), 0x80,
         &RichTextEditor::userSelectedBullet},
        {ctrl && shift && key == Qt::Key_T, 0x100, &RichTextEditor::userSelectedDecreaseIndent},
        {ctrl && !shift && key == Qt::Key_T, 0x200, &RichTextEditor::userSelectedIncreaseIndent},
        {tabKeyAlwaysIndentsOutdents && key == Qt::Key_Tab && !ctrl && !shift, 0x200,
         &RichTextEditor::userSelectedIncreaseIndent},
        {tabKeyAlwaysIndentsOutdents && (key == Qt::Key_Tab || key == Qt::Key_Backtab) && shift &&
             !ctrl,
         0x200, &RichTextEditor::userSelectedDecreaseIndent},
    };
    // The first row that both matches and is allowed wins; a disallowed match does not stop the
    // search.
    for (const Row& row : rows)
        if (row.matches && allowed(row.bit)) {
            (this->*row.action)();
            return true;
        }
    return false;
}

// Tries the handlers in a fixed order: arrows, formatting shortcuts, the delegate, plain typing,
// navigation, clipboard and undo, then the editing keys. Each stage returns once it has taken the
// key, so moving one changes who sees the key first. What nobody takes is ignored, which lets Qt
// offer it to the parent widget.
void RichTextEditor::keyPressEvent(QKeyEvent* event) {
    const QString typed = event->text();
    if ((event->key() == 0 || event->key() == Qt::Key_unknown) && typed.isEmpty()) {
        event->ignore();
        return;
    }
    // Keeps one 16-bit value: the first UTF-16 unit of the text, or the low half of the key code
    // if there is no text. Typing "a" stores 0x61; Key_Left (0x01000012) stores 0x0012.
    lastSingleKeyPressed =
        typed.isEmpty() ? std::uint16_t(event->key() & 0xFFFF) : typed.at(0).unicode();
    // Arrows leave here, before the delegate's key-down hook, and announce themselves with their
    // own change type instead of KeyDown.
    if (isArrow(event->key())) {
        sendDelegatePreviewChangeOfType(RichTextEditorPreviewChangeArrowKey);
        // The flag is true just while QTextEdit handles the key, so code run by the resulting
        // cursor signals can tell a keyboard move. It has to be reset before returning.
        keyMoving_ = true;
        QTextEdit::keyPressEvent(event);
        keyMoving_ = false;
        return;
    }
    const bool mayBeShortcut = (event->modifiers() & Qt::ControlModifier) ||
                               event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab;
    if (mayBeShortcut && handleShortcut(event)) {
        event->accept();
        return;
    }
    // A delegate that returns true has consumed the key, and nothing after this runs, not even the
    // KeyDown notice.
    if (rteDelegate && rteDelegate->richTextEditorKeyDownEvent(this, event)) return;
    sendDelegatePreviewChangeOfType(RichTextEditorPreviewChangeKeyDown);
    event->accept();
    const auto mods = event->modifiers();
    // Unlike in handleShortcut, Meta counts as ctrl here.
    const bool ctrl = mods & (Qt::ControlModifier | Qt::MetaModifier);
    // Plain typing first: no standard binding is a printable key without Ctrl, Alt or Meta.
    if (!(mods & (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier)) && isTypedText(event))
        return (void)(isReadOnly() ||
                      editText(selectedRange(), typed, int(RTEEdit::Check::Typing)));
    if (isNavigationKey(event)) {
        keyMoving_ = true;
        QTextEdit::keyPressEvent(event);
        keyMoving_ = false;
        return;
    }
    // Copy has to stay above the read-only test, since a read-only note can still be copied from.
    // Paste makes that test itself in readFromMimeData.
    if (event->matches(QKeySequence::Copy)) return copy();
    if (event->matches(QKeySequence::Cut)) return cut();
    if (event->matches(QKeySequence::Paste)) return paste();
    if (event->matches(QKeySequence::Undo)) return undo();
    // Ctrl+Y redoes as Ctrl+Shift+Z does, whatever the desktop's own binding.
    if (event->matches(QKeySequence::Redo) || isRedoKey(event)) return redo();
    if (isReadOnly()) return event->ignore();
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Return and Shift+Return both start a new paragraph.
        if (ctrl || (mods & Qt::AltModifier)) return event->ignore();
        editText(selectedRange(), QStringLiteral("\n"), int(RTEEdit::Check::Typing));
        return;
    case Qt::Key_Backspace:
        if (event->matches(QKeySequence::DeleteStartOfWord))
            return deleteByMove(QTextCursor::PreviousWord, true);
        return deleteBackward();
    case Qt::Key_Delete:
        if (event->matches(QKeySequence::DeleteEndOfWord))
            return deleteByMove(QTextCursor::NextWord, false);
        if (mods & Qt::ShiftModifier) return cut();
        return deleteForward();
    case Qt::Key_Tab:
        if (ctrl) return event->ignore();
        // A Tab arrives here when no indent shortcut took it. The command gets the first chance,
        // and a tab character is typed if it reports false.
        if (!doCommand("insertTab:"))
            editText(selectedRange(), QStringLiteral("\t"), int(RTEEdit::Check::Typing));
        return;
    case Qt::Key_Backtab:
        doCommand("insertBacktab:");
        return;
    case Qt::Key_Insert:
        if (mods & Qt::ShiftModifier) return paste();
        if (ctrl) return copy();
        return event->ignore();
    default:
        break;
    }
    // These two bindings work on the whole paragraph, not on the wrapped line seen on screen.
    if (event->matches(QKeySequence::DeleteEndOfLine))
        return deleteByMove(QTextCursor::EndOfBlock, false);
    if (event->matches(QKeySequence::DeleteCompleteLine)) {
        QTextCursor line = textCursor();
        line.movePosition(QTextCursor::StartOfBlock);
        // The selection stops before the paragraph separator, so the text goes but an empty
        // paragraph stays.
        line.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        setTextCursor(line);
        return deleteSelection();
    }
    // Ctrl with Alt still types, because AltGr is reported that way on Windows: "@" on a German
    // layout arrives as Ctrl+Alt+Q. Ctrl without Alt is a command, never text.
    if (isTypedText(event) && (!ctrl || (mods & Qt::AltModifier))) {
        editText(selectedRange(), typed, int(RTEEdit::Check::Typing));
        return;
    }
    event->ignore();
}

// Handles commit and composition without calling QTextEdit's version, which would write the commit
// straight into the document. One event may carry both, so the commit is applied first and the new
// composition is then placed at the resulting caret.
void RichTextEditor::inputMethodEvent(QInputMethodEvent* event) {
    if (isReadOnly()) return event->ignore();
    const QString commit = event->commitString();
    if (!commit.isEmpty() || event->replacementLength() > 0) {
        RTERange range = selectedRange();
        if (event->replacementLength() > 0 || event->replacementStart() != 0) {
            // The replacement offset is relative to the caret: with the caret at 10, start -3 and
            // length 3 give the range {7, 3}. Without a replacement the commit takes the place of
            // the selection.
            const std::int64_t start = textCursor().position() + event->replacementStart();
            range = {start, event->replacementLength()};
        }
        preedit_.clear();
        // A commit counts whole: refused when it would pass the limit, however long it is.
        editText(range, commit, int(RTEEdit::Check::Typing));
    }
    // The text being composed is drawn in the paragraph's layout, not put in the document.
    preedit_ = event->preeditString();
    // Read after the commit, because that edit moves the caret.
    QTextCursor cursor = textCursor();
    QTextLayout* layout = cursor.block().layout();
    if (layout) {
        // The layout wants a position inside the paragraph: caret 25 in a block starting at 20
        // gives 5. Passing -1 with empty text removes the composition.
        layout->setPreeditArea(
            preedit_.isEmpty() ? -1 : cursor.position() - cursor.block().position(), preedit_);
        RTELoadScope relayout(this);
        document()->markContentsDirty(cursor.block().position(), cursor.block().length());
    }
    viewport()->update();
    event->accept();
}

void RichTextEditor::mousePressEvent(QMouseEvent* event) {
    lastSingleKeyPressed = 0;
    sendDelegatePreviewChangeOfType(RichTextEditorPreviewChangeMouseDown);
    // Comes before the selection and the hit position are read, since committing can change both.
    commitPendingInput();
    const RTERange selection = selectedRange();
    const int at = cursorForPosition(event->position().toPoint()).position();
    // The end is exclusive: for a selection {5, 4}, presses at 5 to 8 can start a drag and 9
    // cannot. QTextEdit is not told of the press, as it would drop the selection at once.
    if (event->button() == Qt::LeftButton && selection.length > 0 && at >= selection.location &&
        at < selection.end() && event->modifiers() == Qt::NoModifier) {
        // A press in the selection may start a drag of it; the editor runs that drag itself.
        dragCandidate_ = true;
        dragStart_ = event->position().toPoint();
        event->accept();
        return;
    }
    QTextEdit::mousePressEvent(event);
}

void RichTextEditor::mouseMoveEvent(QMouseEvent* event) {
    if (dragCandidate_) {
        if ((event->position().toPoint() - dragStart_).manhattanLength() >=
            QApplication::startDragDistance()) {
            // Cleared first, because the drag runs its own event loop and must not be started
            // again from within it.
            dragCandidate_ = false;
            startSelectionDrag();
        }
        event->accept();
        return;
    }
    QTextEdit::mouseMoveEvent(event);
}

void RichTextEditor::mouseReleaseEvent(QMouseEvent* event) {
    // The press never became a drag, so it was a plain click: the caret goes there and the
    // selection is dropped, as the press would have done.
    if (dragCandidate_) {
        dragCandidate_ = false;
        setTextCursor(cursorForPosition(event->position().toPoint()));
        event->accept();
        return;
    }
    if (event->button() == Qt::MiddleButton) {
        // The primary selection is pasted through the funnel too.
        setTextCursor(cursorForPosition(event->position().toPoint()));
        if (const QMimeData* mime = QGuiApplication::clipboard()->mimeData(QClipboard::Selection))
            readFromMimeData(mime, std::nullopt, true);
        event->accept();
        return;
    }
    QTextEdit::mouseReleaseEvent(event);
}

QMenu* RichTextEditor::createEditorContextMenu() {
    auto* menu = new QMenu(this);
    // The look of the note menus, not Qt's plain one.
    QXMenuStyle::apply(menu);
    const bool editable = !isReadOnly();
    auto add = [&](const QString& title, void (RichTextEditor::*action)(), bool enabled) {
        // The action pointer is captured by value, as it is used long after this function has
        // returned.
        QAction* item = menu->addAction(title, this, [this, action] { (this->*action)(); });
        item->setEnabled(enabled);
        return item;
    };
    add(QStringLiteral("撤销"), &RichTextEditor::undo, editable && undoable_ > 0);
    add(QStringLiteral("重做"), &RichTextEditor::redo, editable && redoable_ > 0);
    menu->addSeparator();
    add(QStringLiteral("剪切"), &RichTextEditor::cut, editable && hasSelection());
    add(QStringLiteral("复制"), &RichTextEditor::copy, hasSelection());
    add(QStringLiteral("粘贴"), &RichTextEditor::paste, editable);
    add(QStringLiteral("粘贴为纯文本"), &RichTextEditor::pasteAsPlainText, editable);
    add(QStringLiteral("删除"), &RichTextEditor::deleteSelection, editable && hasSelection());
    menu->addSeparator();
    // The cast turns a QTextEdit member into the type that add expects. Selecting alters no text,
    // so it may go to the base class directly.
    add(QStringLiteral("全选"), static_cast<void (RichTextEditor::*)()>(&QTextEdit::selectAll),
        hasText());
    return menu;
}

void RichTextEditor::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = createEditorContextMenu();
    // popup() returns at once, so the menu must delete itself on closing; otherwise each right
    // click would leave another child on the editor.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}
