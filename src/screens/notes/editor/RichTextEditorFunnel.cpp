// The one road of every user edit: range and replacement worked out, the screen asked, the
// limits checked, the edit and its list upkeep applied as one undo step, the change reported.
#include "screens/notes/editor/RichTextEditor.h"

#include "screens/notes/editor/RichTextEditorPrivate.h"

#include "platform/ui/Alert.h"
#include "platform/ui/Application.h"
#include "platform/ui/KeyWindow.h"
#include "widgets/QXSheetStyle.h"

#include <QMessageBox>
#include <QPushButton>

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethod>
#include <QMimeData>
#include <QTextBlock>
#include <QTextDocumentFragment>

namespace {
// One flag for the whole process, shared by all editors. It is returned by reference so that
// callers can set it as well as read it.
bool& pictureAlertFlag() {
    static bool shown = false;
    return shown;
}

// A critical alert with one "确定" over the window (its own window when there is none).
void showAlert(const QString& message, QWidget* window, std::function<void()> closed = {}) {
    auto alert = std::make_shared<qx::ui::Alert>();
    alert->setAlertStyle(qx::ui::Alert::Style::Critical);
    alert->setMessageText(message);
    alert->addButtonWithTitle(QStringLiteral("确定"));
    // The handler keeps the alert alive while its box is up; it runs once however the box goes.
    auto keep = std::make_shared<std::shared_ptr<qx::ui::Alert>>(alert);
    // The handler reaches the alert through a pointer to a pointer, which lets it give up its hold
    // although its own captures are const.
    alert->beginSheetModalForWindow(window, [keep, closed](qx::ui::ModalResponse) {
        if (closed) closed();
        // Released after the box's own handling has finished.
        auto release = std::move(*keep);
        // The queued call carries the last hold taken from keep into a later turn of the event
        // loop, so the alert is not destroyed while its handler is still running.
        QMetaObject::invokeMethod(
            qApp, [release] {}, Qt::QueuedConnection);
    });
    // The look of the program's sheets: white panel, theme-coloured confirm button.
    if (QMessageBox* box = alert->messageBox()) {
        QXSheetStyle::styleSheetWindow(box);
        for (QAbstractButton* button : box->buttons())
            if (auto* push = qobject_cast<QPushButton*>(button)) {
                QXSheetStyle::styleConfirmButton(push);
                push->setMinimumSize(88, 30);
            }
    }
}

// Null when the application has no delegate; the alerts then fall back to the editor's own window.
QWidget* homeWindow() {
    auto delegate = qx::ui::Application::delegate();
    return delegate ? delegate->homeWindow() : nullptr;
}
} // namespace

namespace rte {
// Qt gives paragraph breaks in a selection as U+2029. The swap is one character for one, so
// lengths still agree with RTERange.
QString selectedText(const QTextCursor& cursor) {
    QString text = cursor.selectedText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

QString normalizedBreaks(QString text) {
    // Ordinary keystrokes leave here without any replacing.
    if (!text.contains(QLatin1Char('\r')) && !text.contains(QChar::ParagraphSeparator)) return text;
    // The pair must go first: if single "\r" were replaced before it, "a\r\nb" would end up with
    // two breaks instead of one.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

// Counts UTF-16 units, so "a b" gives 2 and a character outside the basic plane counts twice.
std::int64_t nonBlankCount(const QString& text) {
    std::int64_t count = 0;
    for (QChar c : text)
        if (!c.isSpace()) ++count;
    return count;
}

// Accepts any range and clamps it to the text. In a text of 5 characters, location 3 with length
// 10 selects 3 to 5, and location 9 gives an empty cursor at 5. The end is held at or after the
// start, so a negative length selects nothing.
QTextCursor cursorFor(QTextDocument* document, RTERange range) {
    const int length = document->characterCount() - 1;
    QTextCursor cursor(document);
    const int start = int(std::clamp<std::int64_t>(range.location, 0, length));
    cursor.setPosition(start);
    cursor.setPosition(int(std::clamp<std::int64_t>(range.end(), start, length)),
                       QTextCursor::KeepAnchor);
    return cursor;
}

// A paragraph break answers with the next paragraph's format, the same rule spansIn follows. The
// end of the last paragraph gives that paragraph's own format, and an index outside the text gives
// a default one.
QTextCharFormat formatAt(const QTextDocument* document, int index) {
    const QTextBlock block = document->findBlock(index);
    if (!block.isValid()) return {};
    if (index == block.position() + block.length() - 1)
        return block.next().isValid() ? block.next().charFormat() : block.charFormat();
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (index >= fragment.position() && index < fragment.position() + fragment.length())
            return fragment.charFormat();
    }
    return block.charFormat();
}
} // namespace rte

bool RichTextEditor::pictureAlertShown() {
    return pictureAlertFlag();
}

// The count stops at the limit: with 3 levels, a fourth step leaves it at 3. A new step also makes
// redo impossible, hence the zero.
void RichTextEditor::recordUndoStep() {
    undoable_ = std::min(undoable_ + 1, undoLevels());
    redoable_ = 0;
}

// Ending the run as well keeps the next keystroke from joining a step that is no longer counted.
void RichTextEditor::resetUndoSteps() {
    undoable_ = 0;
    redoable_ = 0;
    undoRun_.end();
}

// Must be asked before the edit, since it compares the range with the caret as it stands. With the
// caret at 5, typing at 5 is an insert, and removing 4 to 5 or 5 to 6 is a delete. Pastes and
// edits over a selection are Other.
RTEUndoRun::Kind RichTextEditor::runKindOf(const RTEEdit& edit) const {
    // Only what a key does at the caret runs on: typing there, deleting next to it.
    const QTextCursor caret = textCursor();
    if (caret.hasSelection()) return RTEUndoRun::Kind::Other;
    const std::int64_t at = caret.position();
    if (edit.check == RTEEdit::Check::Typing && edit.range.length == 0 &&
        edit.range.location == at && !edit.replacement.isEmpty())
        return RTEUndoRun::Kind::Insert;
    if (edit.check == RTEEdit::Check::None && edit.replacement.isEmpty() && edit.range.length > 0 &&
        (edit.range.end() == at || edit.range.location == at))
        return RTEUndoRun::Kind::Delete;
    return RTEUndoRun::Kind::Other;
}

// The data source wins whenever it gives a number, even 0; the step count then stays at 0 and undo
// does nothing.
std::uint64_t RichTextEditor::undoLevels() const {
    if (rteDataSource)
        if (auto fromSource = rteDataSource->levelsOfUndo()) return *fromSource;
    return levelsOfUndo;
}

// Returns whether the edit may go on. The strings, the flag and the announcements are in place
// before the delegate is asked, so it can rely on them while answering.
bool RichTextEditor::shouldChangeText(RTERange range, const QString& replacement) {
    latestReplacementString = replacement;
    latestStringReplaced = range.length > 0 && rangeExists(range)
                               ? rte::selectedText(rte::cursorFor(document(), range))
                               : QString();
    // Matches a lone break only; longer text with breaks in it takes the other branch. The list
    // state has to be read now, while the caret is still in the old paragraph.
    if (replacement == QStringLiteral("\n")) {
        sendDelegatePreviewChangeOfType(RichTextEditorPreviewChangeEnter);
        inBulletedList = isInBulletedList();
    } else {
        // Only a line break just typed in a list continues it.
        inBulletedList = false;
    }
    if (replacement == QStringLiteral(" "))
        sendDelegatePreviewChangeOfType(RichTextEditorPreviewChangeSpace);
    if (textDelegate_)
        if (auto answer = textDelegate_->shouldChangeTextInRange(this, range, replacement))
            return *answer;
    return true;
}

bool RichTextEditor::passesLengthCheck(const RTEEdit& edit, const QString& replaced) const {
    if (edit.check == RTEEdit::Check::None) return true;
    // Typed text counts its non-blank characters, pasted text all of them; the result counts,
    // so replacing text at the limit with as much new text is allowed.
    const std::int64_t added = edit.check == RTEEdit::Check::Typing
                                   ? rte::nonBlankCount(edit.replacement)
                                   : std::int64_t(edit.replacement.size());
    // Blanks typed on their own pass even when the note is full, as does an empty replacement.
    if (added == 0) return true;
    // With a limit of 100 and 100 non-blank characters, replacing 5 of them by 5 typed ones gives
    // 100 and passes, while 6 give 101 and fail. A pasted "a b" adds 3 here, a typed one 2.
    const std::int64_t result = nonBlankLength() - rte::nonBlankCount(replaced) + added;
    return result <= effectiveMaxLength();
}

// Returns false with the text untouched when the editor is read-only, the length check fails or
// the delegate refuses. Length comes before the delegate, so the screen is not asked about an edit
// that cannot happen.
bool RichTextEditor::performEdit(const RTEEdit& edit) {
    if (isReadOnly()) return false;
    // Read before the removal, because the length check must subtract what the edit takes away.
    const QString replaced = rte::selectedText(rte::cursorFor(document(), edit.range));
    if (!passesLengthCheck(edit, replaced)) {
        beep();
        showLengthAlert(edit.check == RTEEdit::Check::Paste);
        return false;
    }
    if (!shouldChangeText(edit.range, edit.replacement)) return false;
    // Kind and time are fixed before the text changes: runKindOf needs the old caret, and the same
    // values go to joins before the edit and to record after it.
    const RTEUndoRun::Kind kind = runKindOf(edit);
    const auto now = qx::dispatch::Clock::current()->now();
    {
        RTEEditScope scope(this, undoRun_.joins(kind, edit.range, edit.replacement, now));
        QTextCursor cursor = rte::cursorFor(document(), edit.range);
        cursor.removeSelectedText();
        // An edit without an insert function is a plain removal.
        if (edit.insert) edit.insert(cursor);
        // The editor's own caret usually moved along with the insertion already.
        const QTextCursor caret = textCursor();
        // Sets the cursor only where it differs, sparing the usual keystroke a needless cursor
        // change.
        if (caret.hasSelection() || caret.position() != cursor.position()) setTextCursor(cursor);
        // Runs inside the scope, so one undo takes back the list changes together with the edit
        // that caused them.
        if (edit.upkeep) runListUpkeep();
    }
    undoRun_.record(kind, edit.range, edit.replacement, now);
    afterEdit();
    return true;
}

// Shared ending of edits, undo and redo. The saved caret and selection are brought up to date
// before the delegates are called, so code they run finds current values. The selection is
// reported first, the text change last.
void RichTextEditor::afterEdit() {
    justDeletedBackward = false;
    ensureCursorVisible();
    previousCursorPosition = std::uint64_t(textCursor().selectionStart());
    lastSelection_ = selectedRange();
    sendDelegateTypingAttrsUpdate();
    if (textDelegate_) textDelegate_->textViewDidChangeSelection(this);
    sendDelegateTVChanged();
}

void RichTextEditor::insertPlainText(QTextCursor& cursor, const QString& text,
                                     const QTextCharFormat& format) {
    // Typed text never takes a picture's or a kept entry's format.
    QTextCharFormat clean = format;
    if (clean.isImageFormat() || clean.objectType() != QTextFormat::NoObject) {
        // Clearing the object type alone would leave the picture's name and size, or the entry's
        // data, attached to ordinary text.
        clean.setObjectType(QTextFormat::NoObject);
        for (int property : {int(QTextFormat::ImageName), int(QTextFormat::ImageWidth),
                             int(QTextFormat::ImageHeight), RTENoteBody::kInertEntryProperty,
                             RTENoteBody::kExtraKeysProperty})
            clean.clearProperty(property);
    }
    // One piece of typed text (the usual keystroke) needs no splitting.
    const QStringList parts =
        text.contains(QLatin1Char('\n')) ? text.split(QLatin1Char('\n')) : QStringList{text};
    for (int i = 0; i < parts.size(); ++i) {
        // Each break opens a paragraph with the current one's block format, so indentation and
        // alignment carry on. "a\n\nb" splits into "a", "" and "b": two new blocks, and the empty
        // middle part inserts no text.
        if (i > 0) cursor.insertBlock(cursor.blockFormat(), clean);
        if (parts[i].isEmpty()) continue;
        // The cursor's own format needs no lookup in the document's format table.
        if (cursor.charFormat() == clean)
            cursor.insertText(parts[i]);
        else
            cursor.insertText(parts[i], clean);
    }
}

// Wraps a plain replacement as an RTEEdit and sends it through performEdit; empty text makes it a
// deletion. lengthCheck carries an RTEEdit::Check value as an int.
bool RichTextEditor::editText(RTERange range, const QString& text, int lengthCheck) {
    RTEEdit edit;
    edit.range = range;
    // Normalized once here, so the length check, the delegate and the insertion all see the same
    // text.
    edit.replacement = rte::normalizedBreaks(text);
    edit.check = RTEEdit::Check(lengthCheck);
    // Copied before the edit, because removing the old text moves the caret and could change the
    // format found there.
    const QTextCharFormat typing = typingAttributes();
    edit.insert = [this, typing, replacement = edit.replacement](QTextCursor& cursor) {
        insertPlainText(cursor, replacement, typing);
    };
    return performEdit(edit);
}

// True means the command is done and the caller must stop; false leaves the plain action to the
// caller. Any answer from the delegate ends the method, so the list handling and the delete
// announcement below do not run.
bool RichTextEditor::doCommand(const std::string& selector) {
    if (textDelegate_)
        if (auto answer = textDelegate_->doCommandBySelector(this, selector)) return *answer;
    // Tab indents only an empty list item; elsewhere the method falls through to false.
    if (selector == "insertTab:" && isInEmptyBulletedListItem()) {
        userSelectedIncreaseIndent();
        return true;
    }
    if (selector == "insertBacktab:" && isInEmptyBulletedListItem()) {
        userSelectedDecreaseIndent();
        return true;
    }
    if (selector == "deleteForward:" || selector == "deleteBackward:")
        sendDelegatePreviewChangeOfType(RichTextEditorPreviewChangeDelete);
    return false;
}

void RichTextEditor::deleteBackward() {
    if (doCommand("deleteBackward:")) return;
    // Set after doCommand, so a command handled elsewhere does not leave the flag up. It stays up
    // during the edit until afterEdit clears it.
    justDeletedBackward = true;
    deleteByMove(QTextCursor::PreviousCharacter, true);
}

void RichTextEditor::deleteForward() {
    if (doCommand("deleteForward:")) return;
    deleteByMove(QTextCursor::NextCharacter, false);
}

// Without a selection it extends the cursor by one move; an existing selection is deleted as it
// is. At the edge of the document the move fails, the range is empty and no edit happens. The flag
// is then cleared here, since afterEdit has not run.
void RichTextEditor::deleteByMove(int moveOperation, bool) {
    QTextCursor cursor = textCursor();
    if (!cursor.hasSelection())
        cursor.movePosition(QTextCursor::MoveOperation(moveOperation), QTextCursor::KeepAnchor);
    const RTERange range{cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart()};
    if (range.length == 0 || !editText(range, QString(), int(RTEEdit::Check::None)))
        justDeletedBackward = false;
}

void RichTextEditor::deleteSelection() {
    if (hasSelection()) editText(selectedRange(), QString(), int(RTEEdit::Check::None));
}

// A delegate that handles undo itself takes over completely, and the counters stay as they are.
void RichTextEditor::undo() {
    if (rteDelegate && rteDelegate->handlesUndoRedoForText())
        return rteDelegate->userPerformedUndo();
    // Text still being composed is committed first, so it is part of the document before the
    // history steps back.
    commitPendingInput();
    undoRun_.end();
    // Both limits must allow the step. With 3 levels and 5 separate edits, undo stops after three
    // although the document may still hold more.
    if (undoable_ == 0 || document()->availableUndoSteps() <= 0) return;
    --undoable_;
    ++redoable_;
    stepHistory(true);
}

// Moves one step from the redo count back to the undo count, capped like a fresh step. Ending the
// run keeps the next typing apart from the restored text.
void RichTextEditor::redo() {
    if (rteDelegate && rteDelegate->handlesUndoRedoForText())
        return rteDelegate->userPerformedRedo();
    undoRun_.end();
    if (redoable_ == 0 || document()->availableRedoSteps() <= 0) return;
    --redoable_;
    undoable_ = std::min(undoable_ + 1, undoLevels());
    stepHistory(false);
}

void RichTextEditor::stepHistory(bool back) {
    // The document's own undo and redo, counted as the editor's changes.
    QTextCursor cursor = textCursor();
    // Where the step changed the text: an undo leaves the caret at its end (where the undone
    // word was, or after the text a deletion took), as editors do. The document alone puts it
    // where its edit block's cursor began.
    std::optional<int> changedEnd;
    // The slot writes to a local variable by reference, so it must be disconnected before this
    // method returns. Undoing a word typed at 10 adds nothing there and gives 10; undoing the
    // deletion of 4 characters at 10 gives 14.
    const auto watch = QObject::connect(
        document(), &QTextDocument::contentsChange, this,
        [&changedEnd](int position, int, int added) { changedEnd = position + added; });
    ++editDepth_;
    if (back)
        document()->undo(&cursor);
    else
        document()->redo(&cursor);
    --editDepth_;
    QObject::disconnect(watch);
    // Clamped to the last position a cursor can take. A redo keeps the position the document gave
    // it.
    if (back && changedEnd)
        cursor.setPosition(std::clamp(*changedEnd, 0, document()->characterCount() - 1));
    setTextCursor(cursor);
    afterEdit();
}

void RichTextEditor::cut() {
    sendDelegatePreviewChangeOfType(RichTextEditorPreviewChangeCut);
    if (!hasSelection() || isReadOnly()) return;
    // Copies before the deletion, while the selection still holds the text.
    copy();
    editText(selectedRange(), QString(), int(RTEEdit::Check::None));
}

// Works in a read-only editor too. Without a selection the clipboard keeps its contents; otherwise
// it takes ownership of the new data.
void RichTextEditor::copy() {
    if (!hasSelection()) return;
    QGuiApplication::clipboard()->setMimeData(createMimeDataFromSelection());
}

void RichTextEditor::commitPendingInput() {
    if (preedit_.isEmpty()) return;
    // Taken out and cleared before the edit, so a nested call finds nothing left to commit. If the
    // edit is refused, the composed text is gone.
    const QString text = preedit_;
    preedit_.clear();
    // Removes the composition from the layout, or it would show next to the committed text.
    textCursor().block().layout()->setPreeditArea(-1, QString());
    editText(selectedRange(), text, int(RTEEdit::Check::Typing));
    // Resets the input method last, so it lets go of the composition that has just been committed.
    if (QGuiApplication::inputMethod()) QGuiApplication::inputMethod()->reset();
}

// A refused paste shows its alert over the key window, refused typing over the home window; either
// falls back to the editor's own window.
void RichTextEditor::showLengthAlert(bool onKeyWindow) {
    QWidget* window = onKeyWindow ? qx::ui::KeyWindow::keyWindow() : homeWindow();
    showAlert(QStringLiteral("最多输入%1字").arg(effectiveMaxLength()),
              window ? window : this->window());
}

void RichTextEditor::showPictureAlert() {
    // While one alert is up, further refusals from any editor add no second one. The flag is
    // raised before the alert is shown.
    if (pictureAlertFlag()) return;
    pictureAlertFlag() = true;
    QWidget* window = homeWindow();
    // The flag clears however the alert goes: its button, its close box or its window.
    showAlert(QStringLiteral("便签中插入图片不能超过%1张").arg(imageCount),
              window ? window : this->window(), [] { pictureAlertFlag() = false; });
}

// True means refused, with the user already told. With a limit of 9 and 8 pictures, adding 1
// passes and adding 2 is refused. A note already at the limit refuses even when adding is 0.
bool RichTextEditor::refuseForPictureLimit(std::int64_t adding) {
    const std::int64_t n = pictureCount();
    if (n < imageCount && n + adding <= imageCount) return false;
    showPictureAlert();
    return true;
}
