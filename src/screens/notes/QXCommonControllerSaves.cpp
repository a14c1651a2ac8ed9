// The common notes screen's saves: the autosave and the journal of the open note, the store
// of its body and what follows it (a note re-keyed by the push, a note gone meanwhile).
#include "screens/notes/QXCommonController.h"

#include "model/QXCommonModel.h"
#include "model/QXCommonRecordModel.h"
#include "model/QXDate.h"
#include "platform/dispatch/Queue.h"
#include "platform/ui/Alert.h"
#include "screens/notes/QXCommonNoteQuery.h"
#include "screens/notes/QXCommonNoteSaver.h"
#include "screens/notes/QXGoneNoteKeeper.h"
#include "screens/notes/QXNoteListModel.h"
#include "screens/notes/editor/RTENoteBody.h"
#include "sync/QXRecordStore.h"

void QXCommonController::textDidChange(RichTextEditor*) {
    if (!editorHoldsNote_) return;
    autosave_.textDidChange();
    // The autosave may have saved this change at once: nothing left to journal then.
    if (autosave_.hasPendingChange()) journal_.textDidChange();
}

std::optional<QXTypingJournal::Entry> QXCommonController::journalEntry() const {
    if (!textView_ || !editorHoldsNote_ || openId_.empty() || !autosave_.hasPendingChange())
        return std::nullopt;
    // The body as the styled writer makes it, without the save's picture uploads: a journal
    // sends nothing. Under the server id once the push gave the note one.
    return QXTypingJournal::Entry{
        .note_id = QXCurrentNoteId::of(openId_),
        .body = RTENoteBody::write(*textView_->document(), RTEBodyFlavour::Styled, nullptr),
        .base_digest = QXTypingJournal::bodyDigest(shownBody_),
        .privacy = openPrivacy_ == "on" ? "on" : "off"};
}

void QXCommonController::noteRekeyed(const QXNoteRekey& rekey) {
    // A note created on the server while open keeps its editor: it is saved and journaled under
    // its server id from now on. The list column follows its own rows.
    if (rekey.noteType != QXNoteKindTexts::of(QXNoteKind::Common).noteType) return;
    if (openId_ == rekey.oldId) openId_ = rekey.newId;
}

void QXCommonController::textViewEditingDidComplete() {
    autosave_.saveNow();
}

void QXCommonController::textViewDidResignFirstResponder(RichTextEditor*) {
    autosave_.saveNow();
}

void QXCommonController::saveCommonDataCommonModel() {
    storeBody(true);
}

void QXCommonController::storePendingEditsLocally() {
    if (!autosave_.hasPendingChange()) return;
    autosave_.discard();
    storeBody(false);
}

void QXCommonController::storeBody(bool send) {
    if (!textView_ || !editorHoldsNote_ || openId_.empty()) return;
    const std::string noteId = openId_;
    keepUnreadableBody();
    const std::string body = textView_->saveBody(RTEBodyFlavour::Styled);
    // A save that creates a never-synced note re-keys it where it is open (noteRekeyed).
    const auto outcome = send ? QXCommonNoteSaver::save(noteId, body)
                              : QXCommonNoteSaver::storeLocally(noteId, body);
    bodyStored(noteId, body, outcome);
}

void QXCommonController::bodyStored(const std::string& noteId, const std::string& body,
                                    QXCommonNoteSaver::Outcome outcome) {
    using Outcome = QXCommonNoteSaver::Outcome;
    switch (outcome) {
    case Outcome::Saved:
        // The stored note holds the text now: the journal has done its part.
        shownBody_ = body;
        journal_.clear();
        renameUntitledRow();
        break;
    case Outcome::Unchanged:
        // The stored bytes stay, in whatever layout their writer chose: they are what the
        // editor started from, and what the journal compares with.
        if (const auto note = QXCommonNoteQuery::storedNote(noteId)) shownBody_ = note->content();
        journal_.clear();
        break;
    case Outcome::Gone:
        keepTypingOfGoneNote(noteId, body);
        break;
    case Outcome::Failed:
        // Not stored: the change stays pending (the editor is not reloaded over it, the next
        // save tries again) and the journal keeps it for the next start.
        autosave_.textDidChange();
        break;
    }
}

void QXCommonController::keepTypingOfGoneNote(const std::string& noteId, const std::string& body) {
    if (!QXGoneNoteKeeper::holdsAnything(body)) {
        journal_.clear();
        return;
    }
    // What is known of the gone note: its row in the list, else what is stored of it, else
    // its privacy as the editor showed it.
    QXGoneNoteKeeper::Gone gone =
        QXGoneNoteKeeper::lookUp(noteId).value_or(QXGoneNoteKeeper::Gone{{}, {}, openPrivacy_});
    if (const QXNoteListRow* row =
            menubarView_ ? menubarView_->model()->rowWithId(noteId) : nullptr)
        gone = {row->title, row->theme, row->privacy};
    const std::string kept = QXGoneNoteKeeper::keep(body, gone, {});
    if (kept.empty()) {
        // Not stored: the journal keeps the typing for the next start, and the change stays
        // pending.
        autosave_.textDidChange();
        return;
    }
    journal_.clear();
    // The editor holds the new note now: the same text, nothing to reload.
    openId_ = kept;
    shownBody_ = body;
    // A private note's typing is in a new private note, which no password opened yet: it is
    // shown locked, its text out of the editor.
    if (gone.privacy == "on") setupCommonTextViewDataCommonModel(openId_);
    showAlert(QXGoneNoteKeeper::kKeptMessage);
    // Its row joins the list on the next turn (a re-query under way lists it anyway).
    std::weak_ptr<Anchor> weak = anchor_;
    qx::dispatch::Queue::main()->async([weak] {
        if (auto anchor = weak.lock(); anchor && anchor->controller) anchor->controller->relist();
    });
}

void QXCommonController::relist() {
    if (!menubarView_) return;
    menubarView_->setListArray(QXCommonNoteQuery::rows(folder_));
    menubarView_->setOpenedId(openId_);
}

void QXCommonController::showAlert(const char* message) {
    alert_ = std::make_unique<qx::ui::Alert>();
    alert_->setAlertStyle(qx::ui::Alert::Style::Critical);
    alert_->setMessageText(QString::fromUtf8(message));
    alert_->addButtonWithTitle(QStringLiteral("确定"));
    alert_->beginSheetModalForWindow(isViewLoaded() ? view()->window() : nullptr, {});
}

void QXCommonController::keepUnreadableBody() {
    // A body the editor could not read is replaced only by the user's edit; it stays in the
    // note's backups, so the history can give it back.
    if (!bodyUnreadable_) return;
    bodyUnreadable_ = false;
    if (const auto note = QXCommonNoteQuery::storedNote(openId_))
        QXCommonRecordModel::storeBackup(note->kv_JSONObject(),
                                         QXDate::nowMicrosecondsTimeInterval() - 1);
}

void QXCommonController::renameUntitledRow() {
    // An untitled note is named by its text: its row and title follow what was saved.
    const QXNoteListRow* row = menubarView_ ? menubarView_->model()->rowWithId(openId_) : nullptr;
    if (!row || !row->title.empty()) return;
    if (const auto note = QXCommonNoteQuery::storedNote(openId_)) {
        menubarView_->model()->replace(QXNoteListRow::of(*note));
        showTitle(*note);
    }
}
