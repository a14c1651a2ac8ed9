#include "screens/notes/QXGoneNoteKeeper.h"

#include "model/QXCommonModel.h"
#include "model/QXDate.h"
#include "model/QXRecycleModel.h"
#include "screens/notes/editor/RTEPictureStore.h"
#include "sync/QXNoteRows.h"

#include <memory>

std::optional<QXGoneNoteKeeper::Gone> QXGoneNoteKeeper::lookUp(const std::string& noteId) {
    if (noteId.empty()) return std::nullopt;
    const DBWhere byId = QXNoteRows::byNoteId(noteId);
    if (const auto note = QXCommonModel::searchSingleWithWhere(byId))
        return Gone{note->title, note->theme, note->privacy};
    if (const auto record = QXRecycleModel::searchSingleWithWhere(byId))
        return Gone{record->title, record->theme, record->privacy};
    return std::nullopt;
}

bool QXGoneNoteKeeper::holdsAnything(const std::string& body) {
    QXCommonModel typed;
    typed.setContent(body);
    return !typed.content_text.empty() || !typed.picture_array.empty();
}

std::string QXGoneNoteKeeper::keep(const std::string& body, const Gone& gone,
                                   QXCommonRequestModel::NoteBlock done) {
    auto note = std::make_shared<QXCommonModel>();
    note->title = gone.title;
    note->theme = gone.theme.empty() ? "theme1" : gone.theme;
    // A private note's typing stays locked in the note that keeps it, here and on every
    // device the create reaches.
    note->privacy = gone.privacy == "on" ? "on" : "off";
    note->top = "off";
    note->setContent(body);
    const std::int64_t now = QXDate::nowMicrosecondsTimeInterval();
    note->create_at = now;
    note->update_at = now;
    note->local_at = now;
    note->delete_at = 0;
    // The create stores the row (pending, under a temporary id) before its request leaves.
    QXCommonRequestModel::loadCommonCreateModel(note, std::move(done));
    const std::string id = note->note_id;
    if (id.empty() || QXCommonModel::rowCountWithWhere(QXNoteRows::byNoteId(id)) == 0) return {};
    // Pictures put in before the note went are in the local store only: they go up with it.
    if (!note->picture_array.empty()) RTEPictureStore::shared().uploadKeys(note->picture_array, {});
    return id;
}
