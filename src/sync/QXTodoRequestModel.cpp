#include "sync/QXTodoRequestModel.h"

#include "sync/QXNoteRequests.h"
#include "sync/QXNoteWithItemsRequest.h"
#include "sync/QXTodoTraits.h"

namespace {
using Notes = QXNoteRequests<QXTodoNoteTraits>;

void fieldEdit(const char* subPath, const char* key, const QXTodoRequestModel::NotePtr& note,
               const std::string& value, QXTodoRequestModel::ReplyBlock completeBlock) {
    if (!note) return completeBlock ? completeBlock(false, qx::Value()) : void();
    qx::Dictionary body;
    QXRecordRequest::setText(body, "note_id", note->note_id);
    QXRecordRequest::setText(body, key, value);
    Notes::put(subPath, note->note_id, std::move(body), std::move(completeBlock));
}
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
    fieldEdit("/title", "title", note, note ? note->title : std::string(),
              std::move(completeBlock));
}

void QXTodoRequestModel::loadTodoThemeUpdateTodoModel(NotePtr note, ReplyBlock completeBlock) {
    fieldEdit("/theme", "theme", note, note ? note->theme : std::string(),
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
    QXNoteWithItemsRequest<QXTodoNoteTraits>::create(std::move(note), std::move(chunksArray),
                                                     std::move(completeBlock));
}
