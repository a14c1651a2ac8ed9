/*
 * Puts a length limit in front of QLineEdit by catching text-bearing events before the base class
 * inserts them. Keys, commits, drops and pastes are reduced to a string, cleaned of line breaks
 * and put to the limit rule, and only an allowed change is inserted. The rule is not a pure test:
 * on refusal it may already have changed the text, so a caller must insert nothing after a false
 * answer. Events that carry no text to limit go on to QLineEdit.
 */
#include "widgets/QXTextField.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>

QString qxPrefixWithinUtf16Units(const QString& text, std::size_t units) {
    if (units >= std::size_t(text.size())) return text;
    qsizetype n = qsizetype(units);
    // The early return above guarantees n < size, so at(n) exists. For "a" plus an emoji (3 units)
    // and a limit of 2, the cut would fall inside the pair, so n drops to 1 and "a" remains.
    if (n > 0 && text.at(n - 1).isHighSurrogate() && text.at(n).isLowSurrogate()) --n;
    return text.left(n);
}

QXTextField::QXTextField(QWidget* parent) : QLineEdit(parent) {}

bool QXTextField::shouldChangeText(int location, int length, const QString& replacement) {
    if (maxCharacterCount_ == kNoLimit) return true;
    const auto current = std::size_t(text().size());
    const auto added = std::size_t(replacement.size());
    const auto removed = std::size_t(std::max(length, 0));
    (void)location;
    // The removed length is added on the right rather than subtracted on the left, where unsigned
    // sizes could wrap. With a limit of 10, a full field and 3 units selected, 3 new ones pass: 13
    // <= 13.
    if (current + added <= maxCharacterCount_ + removed) return true;
    // Only a plain insertion is cut to fit; one over a selection is refused whole. The second test
    // also keeps the subtraction below from wrapping when the text is already longer than the
    // limit. With a limit of 10 and 8 units present, "abcde" appends "ab".
    if (removed == 0 && current < maxCharacterCount_) {
        QString fitting = qxPrefixWithinUtf16Units(replacement, maxCharacterCount_ - current);
        if (!fitting.isEmpty()) {
            setText(text() + fitting);
            setCursorPosition(int(text().size()));
        }
    }
    if (limitReachedBlock) limitReachedBlock();
    return false;
}

void QXTextField::insertLimited(const QString& added) {
    if (isReadOnly() || added.isEmpty()) return;
    // A single-line field keeps one line, as QLineEdit's own paste does.
    QString clean = added;
    // Each break becomes one space, so the length is unchanged and "\r\n" leaves two spaces.
    clean.replace('\n', ' ').replace('\r', ' ');
    int location = hasSelectedText() ? selectionStart() : cursorPosition();
    int length = hasSelectedText() ? int(selectedText().size()) : 0;
    // insert() replaces the selection, which is why its length was counted as removed.
    if (shouldChangeText(location, length, clean)) insert(clean);
}

void QXTextField::pasteLimited() {
    if (const QMimeData* mime = QApplication::clipboard()->mimeData(); mime && mime->hasText())
        insertLimited(mime->text());
}

void QXTextField::keyPressEvent(QKeyEvent* event) {
    if (returnBlock && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        event->accept();
        if (!(event->modifiers() & Qt::ShiftModifier)) return returnBlock();
        if (isReadOnly()) return;
        const int location = hasSelectedText() ? selectionStart() : cursorPosition();
        const int length = hasSelectedText() ? int(selectedText().size()) : 0;
        if (shouldChangeText(location, length, QStringLiteral("\n"))) insert(QStringLiteral("\n"));
        return;
    }
    // Ctrl+Y redoes as Ctrl+Shift+Z does (Linux desktops bind only the latter).
    if (event->key() == Qt::Key_Y &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier) {
        if (!isReadOnly()) redo();
        event->accept();
        return;
    }
    // Caught here because QLineEdit's own paste would insert the clipboard without asking the
    // limit.
    if (event->matches(QKeySequence::Paste)) {
        pasteLimited();
        event->accept();
        return;
    }
    const QString typed = event->text();
    // Half of a surrogate pair does not count as printable by itself, so without the second test
    // an emoji would bypass the limit. Backspace and other control characters fail both and reach
    // QLineEdit.
    bool printable = !typed.isEmpty() && std::all_of(typed.begin(), typed.end(), [](QChar c) {
        return c.isPrint() || c.isSurrogate();
    });
    if (printable && !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))) {
        insertLimited(typed);
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void QXTextField::inputMethodEvent(QInputMethodEvent* event) {
    const QString commit = event->commitString();
    // An empty commit only updates the composition being shown, which adds nothing to the text
    // yet.
    if (commit.isEmpty() || maxCharacterCount_ == kNoLimit) {
        QLineEdit::inputMethodEvent(event);
        return;
    }
    // The composition is dropped with the commit; the committed text goes through the limit.
    QInputMethodEvent clearing;
    QLineEdit::inputMethodEvent(&clearing);
    insertLimited(commit);
    event->accept();
}

void QXTextField::dropEvent(QDropEvent* event) {
    if (event->mimeData() && event->mimeData()->hasText() && maxCharacterCount_ != kNoLimit) {
        // Moving the caret also clears the selection, so the text lands at the drop point and does
        // not replace what was selected.
        setCursorPosition(cursorPositionAt(event->position().toPoint()));
        insertLimited(event->mimeData()->text());
        event->acceptProposedAction();
        return;
    }
    QLineEdit::dropEvent(event);
}

void QXTextField::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = createStandardContextMenu();
    // The menu's paste goes through the limit too.
    if (auto* paste = menu->findChild<QAction*>(QStringLiteral("edit-paste"))) {
        // Without cutting the action's existing connections, one click would paste twice, the
        // first time without the limit.
        disconnect(paste, &QAction::triggered, nullptr, nullptr);
        connect(paste, &QAction::triggered, this, [this] { pasteLimited(); });
    }
    // popup() returns at once, so the menu has to delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}
