/*
 * Passes the note requests on to shared templates, which QXTodoNoteTraits ties to to-do notes.
 * Most calls hand over the note and its completion unchanged, and no state is kept here. Title and
 * theme changes also pass a small function that says which field to copy onto the stored row.
 * Creating a note together with its items takes a template of its own, since it needs the traits
 * of both.
 */
#include "sync/QXTodoRequestModel.h"

#include "sync/QXNoteDeleteSettle.h"
#include "sync/QXNoteRequests.h"
#include "sync/QXNoteWithItemsRequest.h"
#include "sync/QXTodoTraits.h"

namespace {
using Notes = QXNoteRequests<QXTodoNoteTraits>;
} // namespace

void QXTodoRequestModel::loadTodoNote_id(const std::string& noteId, FetchNoteBlock completeBlock) {
    Notes::fetch(noteId, std::move(completeBlock));
}

void QXTodoRequestModel::loadTodoCreateTodoModel(NotePtr note, NoteBlock completeBlock) {
    Notes::create(std::move(note), std::move(completeBlock));
}

void QXTodoRequestModel::loadTodoUpdateTodoModel(NotePtr note, NoteBlock completeBlock) {
    Notes::update(std::move(note), std::move(completeBlock));
}

void QXTodoRequestModel::loadTodoTitleUpdateTodoModel(NotePtr note, ReplyBlock completeBlock) {
    // Only the title crosses from the caller's copy (`from`) to the stored note (`row`), so an
    // outdated copy cannot undo other changes to the note.
    Notes::updateFields(
        note, [](QXTodoModel& row, const QXTodoModel& from) { row.title = from.title; },
        std::move(completeBlock));
}

void QXTodoRequestModel::loadTodoThemeUpdateTodoModel(NotePtr note, ReplyBlock completeBlock) {
    // As for the title: the theme alone is copied, and the rest of the stored note stays.
    Notes::updateFields(
        note, [](QXTodoModel& row, const QXTodoModel& from) { row.theme = from.theme; },
        std::move(completeBlock));
}

void QXTodoRequestModel::loadTodoTopUpdateTodoModel(NotePtr note, NoteBlock completeBlock) {
    Notes::top(std::move(note), std::move(completeBlock));
}

void QXTodoRequestModel::loadTodoPrivacyUpdateTodoModel(NotePtr note, NoteBlock completeBlock) {
    Notes::privacy(std::move(note), std::move(completeBlock));
}

void QXTodoRequestModel::loadTodoTeamUpdateTodoModel(NotePtr note, NoteBlock completeBlock) {
    Notes::team(std::move(note), std::move(completeBlock));
}

void QXTodoRequestModel::loadTodoNotTeamUpdateTodoModel(NotePtr note, NoteBlock completeBlock) {
    Notes::nonTeam(std::move(note), std::move(completeBlock));
}

void QXTodoRequestModel::loadTodoDeleteTodoModel(NotePtr note, ReplyBlock completeBlock) {
    Notes::remove(std::move(note), std::move(completeBlock));
}

void QXTodoRequestModel::loadTodoAndChunksCreateTodoModel(NotePtr note,
                                                          std::vector<ItemPtr> chunksArray,
                                                          NoteBlock completeBlock) {
    // The item traits are needed as well, because each item is created by its own request after
    // the note's.
    QXNoteWithItemsRequest<QXTodoNoteTraits, QXTodoItemTraits>::create(
        std::move(note), std::move(chunksArray), std::move(completeBlock));
}

void QXTodoRequestModel::settleNoteDeletes(SyncBlock completeBlock) {
    // Concerns notes only; items with an unanswered delete are settled in
    // loadSncLocalDispatchTodoChunksCompleteBlock.
    QXNoteDeleteSettle<QXTodoNoteTraits>::settle(std::move(completeBlock));
}

bool QXTodoRequestModel::storeFiledNoteDelete(const std::string& noteId,
                                              const std::string& folderId,
                                              std::function<void()>& send) {
    return Notes::storeFiledRemoval(noteId, folderId, send);
}
