// The item editor: showing an item, the 5-second autosave, saving, the date line, the repeat
// button and the privacy covers.
#include "screens/todo/QXTodoController.h"

#include "model/QXDate.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Queue.h"
#include "screens/notes/QXGoneNoteKeeper.h"
#include "screens/notes/QXPrivacyCover.h"
#include "screens/notes/editor/RTENoteBody.h"
#include "screens/notes/editor/RichTextEditor.h"
#include "screens/todo/QXTodoAddField.h"
#include "screens/todo/QXTodoChunksTableModel.h"
#include "screens/todo/QXTodoMenubarView.h"
#include "screens/todo/QXTodoRepeatButton.h"
#include "screens/todo/QXTodoRepeatPopover.h"
#include "screens/todo/QXTodoTypingRecovery.h"
#include "sync/QXChangeCount.h"
#include "sync/QXCurrentNoteId.h"
#include "sync/QXItemConflictCopy.h"
#include "sync/QXNoteRows.h"
#include "sync/QXTodoRequestModel.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>

#include <chrono>
#include <optional>

namespace {

double clockSeconds() {
    using namespace std::chrono;
    return duration<double>(qx::dispatch::Clock::current()->now().time_since_epoch()).count();
}

std::optional<qx::Date> dateOfMicros(std::int64_t micros) {
    return qx::Date::fromTimeIntervalSince1970(double(micros / 1000000));
}

std::string displayDate(std::optional<qx::Date> date, bool withTime) {
    return date ? QXDate::calculationTimeDaysFromDisplayDateIsHour(*date, withTime) : std::string();
}

} // namespace

std::string QXTodoController::timeText(const QXTodoChunksModel& item) {
    if (item.done == "on" || item.closed == "on") {
        std::optional<qx::Date> start;
        if (!item.constant_at.empty())
            start = QXDate::dateWithString(item.constant_at.substr(0, 10), QXDate::ymdFormat());
        if (!start) start = dateOfMicros(item.create_at);
        return "开始:" + displayDate(start, false) + "   " + (item.done == "on" ? "完成" : "放弃") +
               ":" + displayDate(dateOfMicros(item.done_at), true) + " ";
    }
    return " 创建:" + displayDate(dateOfMicros(item.create_at), false) + " ";
}

void QXTodoController::refreshCovers() {
    const bool locked = isLocked();
    // A smart list is no note: nothing to cover. Covering another note (or none) drops an
    // entry that waited for a password.
    const NotePtr note = todoModel_ && !isSmartList() ? todoModel_ : nullptr;
    privacyView_->coverNote(note ? note->note_id : std::string(), note ? note->privacy : "off",
                            note ? note->theme : std::string());
    leftPrivacyView_->setVisible(locked);
    if (locked) leftPrivacyView_->raise();
    addTF_->setEnabled(!locked && !isSmartList() && todoModel_);
}

void QXTodoController::setupTodoChunkTextViewDataChunkModel(const ItemPtr& item) {
    // What was typed for the item shown before is stored first, never lost to the refill.
    textViewEditingDidComplete();
    refreshCovers();
    // A locked note's body stays out of the editor until its password is given.
    const ItemPtr shown = isLocked() ? nullptr : item;
    // The same item with the body the editor holds (a reload after a sync or a save): the text,
    // the caret and the undo steps stay as they are.
    const bool sameBody = shown && editorItem_ && shown->chunk_id == editorItem_->chunk_id &&
                          QXCurrentNoteId::same(shown->note_id, editorItem_->note_id) &&
                          shown->content() == editorBody_ && !textView_->isReadOnly();
    if (!sameBody) holdTypingOfDeletedItem();
    // Typing held for this item (its delete is still out) comes back into the editor, pending.
    std::optional<HeldTyping> held;
    if (const auto it = shown ? heldTyping_.find(shown->chunk_id) : heldTyping_.end();
        it != heldTyping_.end() &&
        QXCurrentNoteId::same(it->second.item->note_id, shown->note_id)) {
        held = std::move(it->second);
        heldTyping_.erase(it);
    }
    editorItem_ = shown;
    filling_ = true;
    if (!shown) {
        editorBody_.clear();
        textView_->setReadOnly(true);
        timeLab_->hide();
        repeatBtn_->hide();
        textView_->clearText();
        filling_ = false;
        return;
    }
    timeLab_->show();
    repeatBtn_->show();
    timeLab_->setText(QString::fromStdString(timeText(*shown)));
    if (shown->closed == "on") {
        repeatBtn_->setPlainText(QStringLiteral("已放弃"));
    } else if (shown->done == "on") {
        repeatBtn_->setPlainText(QStringLiteral("已完成"));
    } else if (!shown->constant_pattern.empty()) {
        // The rule in the colours of its runs, as the rows show it.
        repeatBtn_->setPieces(QXTodoChunksTableModel::piecesOf(
            QXTodoRequestModel::compositionRepeatTextFromChunkModel(*shown, true)));
    } else {
        repeatBtn_->setPlainText(QStringLiteral("设置日期"));
    }
    textView_->setReadOnly(false);
    if (!sameBody) {
        textView_->clearText();
        // A body that is not one leaves the editor empty; nothing is written until the user
        // types.
        textView_->loadBody(held ? held->body : shown->content(), RTEBodyFlavour::Plain);
        editorBody_ = held ? held->base : shown->content();
        if (held) lastTextChangeTime_ = clockSeconds();
    }
    filling_ = false;
}

bool QXTodoController::isBeingDeleted(const ItemPtr& item) const {
    return item && deletingChunkIds_.count(item->chunk_id) > 0;
}

void QXTodoController::holdTypingOfDeletedItem() {
    if (lastTextChangeTime_ <= 0 || !isBeingDeleted(editorItem_) || !textView_) return;
    heldTyping_[editorItem_->chunk_id] = {editorItem_, textView_->saveBody(RTEBodyFlavour::Plain),
                                          editorBody_};
    lastTextChangeTime_ = 0;
    ++timerGeneration_;
}

void QXTodoController::saveTypingAfterFailedDelete(const std::string& chunkId) {
    if (editorItem_ && editorItem_->chunk_id == chunkId) {
        // Still in the editor: saved now, not when the item is left.
        textViewEditingDidComplete();
        return;
    }
    const auto it = heldTyping_.find(chunkId);
    if (it == heldTyping_.end()) return;
    const HeldTyping held = std::move(it->second);
    heldTyping_.erase(it);
    saveTyping(held.item, held.body, held.base, false);
}

void QXTodoController::storeTypingOfItemBeingDeleted(const std::string& chunkId) {
    std::optional<HeldTyping> typing;
    if (editorItem_ && editorItem_->chunk_id == chunkId && lastTextChangeTime_ > 0 && textView_) {
        typing = HeldTyping{editorItem_, textView_->saveBody(RTEBodyFlavour::Plain), editorBody_};
        lastTextChangeTime_ = 0;
        ++timerGeneration_;
        editorBody_ = typing->body;
        // Stored on the row below: the journal has done its part.
        journal_.clear();
    } else if (const auto it = heldTyping_.find(chunkId); it != heldTyping_.end()) {
        typing = std::move(it->second);
        heldTyping_.erase(it);
    }
    if (!typing) return;
    // Onto the row as stored (marked by the delete), nothing sent: the delete's outcome
    // decides whether it stands (and is pushed) or goes with the item. A row already gone
    // took the typing with it, as the user asked.
    ItemPtr stored = storedRecordOf(*typing->item);
    if (!stored || stored->content() == typing->body) return;
    stored->setContent(typing->body);
    // A changed item keeps update_at, the server's stamp of the version the edit started from.
    QXChangeCount::store(*stored, QXRecordStore::byItemKey(stored->note_id, stored->chunk_id));
}

void QXTodoController::textDidChange(RichTextEditor*) {
    if (filling_ || !editorItem_) return;
    const double now = clockSeconds();
    if (lastTextChangeTime_ > 0 && now - lastTextChangeTime_ > kAutosaveSeconds) {
        ++timerGeneration_;
        textViewEditingDidComplete();
    } else {
        scheduleSave();
    }
    lastTextChangeTime_ = now;
    journal_.textDidChange();
}

void QXTodoController::scheduleSave() {
    const std::uint64_t mine = ++timerGeneration_;
    std::weak_ptr<bool> alive = alive_;
    qx::dispatch::after(std::chrono::milliseconds(std::int64_t(kAutosaveSeconds * 1000)),
                        qx::dispatch::Queue::main(), [this, alive, mine] {
                            if (!alive.lock() || mine != timerGeneration_) return;
                            textViewEditingDidComplete();
                        });
}

void QXTodoController::textViewEditingDidComplete() {
    if (lastTextChangeTime_ <= 0) return;
    // An item whose delete is on its way keeps its typing until the answer.
    if (isBeingDeleted(editorItem_)) return;
    lastTextChangeTime_ = 0;
    ++timerGeneration_;
    updateTodoChunkData();
}

void QXTodoController::textViewDidResignFirstResponder(RichTextEditor*) {
    textViewEditingDidComplete();
}

QXTodoController::ItemPtr QXTodoController::storedRecordOf(QXTodoChunksModel& item) {
    item.note_id = QXCurrentNoteId::of(item.note_id);
    if (ItemPtr stored = QXTodoChunksModel::searchSingleWithWhere(
            QXNoteRows::byItemKey(item.note_id, item.chunk_id)))
        return stored;
    // Only an item whose create had not answered when it was read can have been re-keyed.
    if (!item.isLocal || item.create_at == 0) return nullptr;
    const auto found = QXTodoChunksModel::searchWithWhere(
        QXNoteRows::answeredItemMadeAt(item.note_id, item.create_at));
    if (found.size() != 1) return nullptr;
    item.chunk_id = found.front()->chunk_id;
    item.isLocal = 0;
    return found.front();
}

void QXTodoController::followCreatedItem(const std::string& temporaryId,
                                         const QXTodoChunksModel& made) {
    for (const ItemPtr& held : {chunkModel_, editorItem_})
        if (held && held->chunk_id == temporaryId &&
            QXCurrentNoteId::same(held->note_id, made.note_id)) {
            held->note_id = made.note_id;
            held->chunk_id = made.chunk_id;
            held->isLocal = made.isLocal;
        }
}

void QXTodoController::updateTodoChunkData() {
    if (!editorItem_ || !textView_ || !view_) return;
    // The item holds the text now (or a copy beside it does, or the user was given it with the
    // refusal of a gone item): the journal has done its part.
    journal_.clear();
    saveTyping(editorItem_, textView_->saveBody(RTEBodyFlavour::Plain), editorBody_, true);
}

std::optional<QXTypingJournal::Entry> QXTodoController::journalEntry() const {
    if (lastTextChangeTime_ <= 0 || !editorItem_ || !textView_) return std::nullopt;
    const std::string noteId = QXCurrentNoteId::of(editorItem_->note_id);
    // The privacy stays unknown (empty) when the note is no longer stored.
    const auto note = QXTodoModel::searchSingleWithWhere(QXNoteRows::byNoteId(noteId));
    // The body as the plain writer makes it, without the save's picture uploads: a journal
    // sends nothing.
    return QXTypingJournal::Entry{
        .note_id = noteId,
        .body = RTENoteBody::write(*textView_->document(), RTEBodyFlavour::Plain, nullptr),
        .base_digest = QXTypingJournal::bodyDigest(editorBody_),
        .privacy = note ? (note->privacy == "on" ? "on" : "off") : "",
        .chunk_id = editorItem_->chunk_id,
        .create_at = editorItem_->create_at};
}

void QXTodoController::recoverJournal() {
    // Typing a killed run journaled but never saved is stored now, before the notes are read,
    // and its item is opened. Typing of a note gone since is in a new note: the user is told.
    const auto recovery = QXTodoTypingRecovery::recover();
    if (!recovery.chunk_id.empty()) {
        if (auto note = QXNoteRows::liveNote<QXTodoModel>(recovery.note_id))
            todoModel_ = std::move(note);
        chunkModel_ = QXTodoChunksModel::searchSingleWithWhere(
            QXNoteRows::byItemKey(recovery.note_id, recovery.chunk_id));
    }
    if (recovery.keptAsNewNote.empty()) return;
    std::weak_ptr<bool> alive = alive_;
    qx::dispatch::Queue::main()->async([this, alive] {
        if (alive.lock() && view_) showAlert(QXGoneNoteKeeper::kKeptMessage);
    });
}

void QXTodoController::saveTyping(const ItemPtr& item, const std::string& body,
                                  const std::string& base, bool shown) {
    // Only the body goes onto the row as stored now: a flag, date or pin changed meanwhile
    // (a check, the repeat editor, a pull) is kept. An item of a note whose create answered
    // since it was read moved with the note to the note's server id.
    const std::string shownId = item->chunk_id;
    ItemPtr stored = storedRecordOf(*item);
    if (!stored) {
        // Deleted meanwhile (the item, or its note with a folder): never brought back by a
        // save, and never dropped without a word.
        if (shown) editorBody_ = body;
        refuseEditOfGone(item->note_id, body);
        return;
    }
    if (stored->content() == body) {
        if (shown) editorBody_ = body;
        return;
    }
    // The row took another text since the typing's base was filled or saved (another device's,
    // pulled, or fetched after a refused save): the typing, edited from the older text, must
    // not erase it.
    if (stored->content() != base) return keepTypingBeside(*stored, body, shown);
    if (shown) editorBody_ = body;
    stored->setContent(body);
    item->setContent(body);
    chunksModel_->replace(*item);
    // Its create answered since the row was listed: the list shows it under its server id.
    if (item->chunk_id != shownId) loadTodoLocalCompleteBlock();
    std::weak_ptr<bool> alive = alive_;
    QXTodoRequestModel::loadTodoChunkUpdateChunkModel(
        stored, [this, alive, body, sentId = stored->chunk_id](bool, ItemPtr saved) {
            if (!alive.lock() || !saved || !view_) return;
            // Refused as stale: the row holds the other device's text now and the typing is a
            // copy beside it. The editor and the list show what is stored (typing made meanwhile
            // is kept the same way first). An item still local was created by this save: its
            // row is listed under the server's id.
            if (saved->chunk_id != sentId) followCreatedItem(sentId, *saved);
            if (saved->content() != body || saved->chunk_id != sentId)
                return loadTodoLocalCompleteBlock();
            // The row shows the stored text (an id given by the server included).
            const auto at = chunksModel_->rowOfId(saved->chunk_id);
            if (const RowPtr listed = at ? chunksModel_->itemAt(*at) : nullptr) {
                auto shown = std::make_shared<QXTodoChunkRow>(*listed);
                shown->content_text = saved->content_text;
                chunksModel_->replace(RowPtr(std::move(shown)));
            }
            if (editorItem_ && editorItem_ != saved && editorItem_->chunk_id == saved->chunk_id &&
                QXCurrentNoteId::same(editorItem_->note_id, saved->note_id) &&
                editorItem_->content() != saved->content())
                editorItem_->setContent(saved->content());
            if (tableView_) tableView_->viewport()->update();
        });
}

void QXTodoController::keepTypingBeside(const QXTodoChunksModel& stored, const std::string& body,
                                        bool shown) {
    // The typed text becomes a new item right after the stored one, as a refused update's does;
    // the editor goes on with the stored text.
    auto copy = QXItemConflictCopy::copyOf(stored);
    copy->setContent(body);
    std::weak_ptr<bool> alive = alive_;
    QXTodoRequestModel::loadTodoChunkCreateChunkModel(copy, [this, alive](bool, const ItemPtr&) {
        if (alive.lock() && view_) loadTodoLocalCompleteBlock();
    });
    if (shown && editorItem_) editorItem_->setContent(stored.content());
    // The pending row of the copy is listed, and the editor refilled, now.
    loadTodoLocalCompleteBlock();
}

void QXTodoController::refuseEditOfGone(const std::string& noteId, const std::string& body) {
    // The typed text goes to the clipboard, so it can be put elsewhere.
    QXTodoChunksModel typed;
    typed.setContent(body);
    if (!typed.content_text.empty())
        QApplication::clipboard()->setText(QString::fromStdString(typed.content_text));
    showAlert(noteIsStored(noteId) ? kItemGoneMessage : kNoteGoneMessage);
    // What is shown follows what is stored.
    searchTodoData();
}

void QXTodoController::todoRepeatEvent() {
    if (!chunkModel_ || chunkModel_->done == "on" || chunkModel_->closed == "on" || isLocked())
        return;
    repeatPopover().showForChunkModel(chunkModel_, repeatBtn_);
}

void QXTodoController::focusUnlockedNote() {
    // As on the other tabs, the keyboard is in the note its password opened: the open item's
    // editor with the caret at its end, else (no item yet) the add field.
    if (!view_ || !view_->isVisible() || isLocked()) return;
    if (editorItem_ && !textView_->isReadOnly()) {
        textView_->setFocus(Qt::OtherFocusReason);
        textView_->moveCursor(QTextCursor::End);
    } else if (addTF_->isEnabled() && addView_->isVisible()) {
        addTF_->setFocus(Qt::OtherFocusReason);
    }
}

void QXTodoController::unlockNote(const std::string& noteId, std::function<void()> then) {
    if (!view_) return;
    const auto opened = [&] {
        return todoModel_ && QXCurrentNoteId::same(todoModel_->note_id, noteId);
    };
    // The password is asked on the note's own cover: the note opens as a click on its row
    // opens it (what was typed for the item shown is saved first).
    if (!opened()) menubarView_->openNote(noteId);
    if (!opened()) return;
    if (!isLocked()) {
        if (then) then();
        return;
    }
    privacyView_->askPassword(todoModel_->note_id, std::move(then));
}

void QXTodoController::privacyEvent(const std::string& typed) {
    privacyView_->privacyTF()->setText(QString::fromStdString(typed));
    privacyView_->privacyEvent();
}
