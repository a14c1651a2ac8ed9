/*
 * Passes note requests on to `inner_` and listens in on some of the answers. For a change of
 * title, colour, privacy or team, the caller's block is wrapped by `reporting`, so one answer
 * reaches first the caller and then `changed_`. The other requests, and the pinned count, go
 * through as they are. The object keeps no state about notes; it holds only the shared `inner_`
 * and the report block.
 */
#include "screens/todo/QXTodoMenubarActions.h"

QXTodoMenubarActions::QXTodoMenubarActions(std::shared_ptr<QXNoteListActions> inner,
                                           RowReport changed)
    : inner_(std::move(inner)), changed_(std::move(changed)) {}

// Both blocks are held by value in the returned block, so an answer that arrives after this object
// is gone still finds them. The report depends on the row and not on `ok`: an answer with `ok`
// false that carries a row is reported too, while one without a row reaches only `done`. Either
// block may be empty.
QXNoteListActions::RowBlock QXTodoMenubarActions::reporting(RowBlock done, RowReport report) {
    return [done = std::move(done), report = std::move(report)](bool ok,
                                                                std::optional<QXNoteListRow> row) {
        // `row` is passed on as a copy here, not moved, because the report below still reads it.
        if (done) done(ok, row);
        if (row && report) report(*row);
    };
}

void QXTodoMenubarActions::rename(const std::string& noteId, const std::string& title,
                                  RowBlock done) {
    inner_->rename(noteId, title, reporting(std::move(done), changed_));
}

void QXTodoMenubarActions::setTheme(const std::string& noteId, const std::string& theme,
                                    RowBlock done) {
    inner_->setTheme(noteId, theme, reporting(std::move(done), changed_));
}

// Pinning is not among the changes the screen is told of, so `done` is handed on unwrapped.
void QXTodoMenubarActions::setPinned(const std::string& noteId, bool pinned, RowBlock done) {
    inner_->setPinned(noteId, pinned, std::move(done));
}

void QXTodoMenubarActions::togglePrivacy(const std::string& noteId, RowBlock done) {
    inner_->togglePrivacy(noteId, reporting(std::move(done), changed_));
}

void QXTodoMenubarActions::makeTeam(const std::string& noteId, RowBlock done) {
    inner_->makeTeam(noteId, reporting(std::move(done), changed_));
}

void QXTodoMenubarActions::endTeam(const std::string& noteId, RowBlock done) {
    inner_->endTeam(noteId, reporting(std::move(done), changed_));
}

void QXTodoMenubarActions::copyTeamCode(const std::string& noteId) {
    inner_->copyTeamCode(noteId);
}

void QXTodoMenubarActions::resetTeamCode(const std::string& noteId) {
    inner_->resetTeamCode(noteId);
}

void QXTodoMenubarActions::remove(const std::string& noteId, DoneBlock done) {
    inner_->remove(noteId, std::move(done));
}

void QXTodoMenubarActions::moveToFolder(const std::string& noteId, const QXNoteListFolder& folder,
                                        DoneBlock done) {
    inner_->moveToFolder(noteId, folder, std::move(done));
}

std::optional<QXNoteListRow>
QXTodoMenubarActions::create(const std::string& title,
                             const std::optional<QXNoteListFolder>& folder, RowBlock answered) {
    return inner_->create(title, folder, std::move(answered));
}

int QXTodoMenubarActions::pinnedCount() {
    return inner_->pinnedCount();
}
