#include "screens/todo/QXTodoMenubarView.h"

#include "screens/notes/QXNoteListColumn.h"
#include "screens/notes/QXNoteListRequestActions.h"
#include "screens/todo/QXTodoMenubarHeaderView.h"
#include "sync/QXNoteRows.h"

#include <QBoxLayout>
#include <QVBoxLayout>

QXTodoMenubarView::QXTodoMenubarView(QWidget* parent)
    : QWidget(parent), column_(new QXNoteListColumn(
                           QXNoteKind::Todo, std::make_shared<QXTodoNoteListActions>(), this)),
      headerView_(new QXTodoMenubarHeaderView(column_)) {
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->addWidget(column_);
    // The smart lists stand between the column's bar and its rows, where a table's header
    // would be, and do not scroll with the rows.
    if (auto* layout = qobject_cast<QBoxLayout*>(column_->layout()))
        layout->insertWidget(1, headerView_);
    headerView_->todoMenubarHeaderBlock = [this](const std::string& listId,
                                                 const std::string& title) {
        smartListChosen(listId, title);
    };
    column_->menubarBlock = [this](const std::optional<QXNoteListRow>& row, int code) {
        NotePtr note = row ? noteWithId(row->note_id) : nullptr;
        if (row && !note) {
            // A row made by the column itself (a new note): its stored record.
            note = QXTodoModel::searchSingleWithWhere(QXNoteRows::byNoteId(row->note_id));
        }
        if (todoMenubarBlock) todoMenubarBlock(note, code);
        if (code == kOpen) headerView_->todoMenubarCellBackgroundColor();
    };
    column_->folderBlock = [this](QWidget* sender) {
        if (todoFolderBlock) todoFolderBlock(sender);
    };
    // A rename, colour, privacy or team change: the open note's title, colour and covers follow
    // at once.
    column_->rowDidChange = [this](const QXNoteListRow& row) { noteChanged(row.note_id); };
    column_->willChangeNote = [this](const std::string& noteId) {
        if (willChangeNote) willChangeNote(noteId);
    };
    // A note made with "+" has opened: the screen readies it for typing.
    column_->noteCreated = [this](const std::string& noteId) { noteCreated(noteId); };
}

void QXTodoMenubarView::smartListChosen(const std::string& listId, const std::string& title) {
    auto placeholder = std::make_shared<QXTodoModel>();
    placeholder->note_id = listId;
    placeholder->title = title;
    if (todoMenubarBlock) todoMenubarBlock(placeholder, kSmartList);
    // No row has the placeholder's id: every note row shows unchosen.
    column_->setOpenedId(listId);
}

namespace {
QXTodoMenubarView::NotePtr storedNote(const std::string& noteId) {
    return QXNoteRows::liveNote<QXTodoModel>(noteId);
}
} // namespace

void QXTodoMenubarView::noteCreated(const std::string& noteId) {
    const NotePtr note = storedNote(noteId);
    if (!note) return;
    // The new note is the open one: its row chosen, no smart list.
    column_->setOpenedId(noteId);
    headerView_->todoMenubarCellBackgroundColor();
    if (todoCreatedBlock) todoCreatedBlock(note);
}

void QXTodoMenubarView::noteChanged(const std::string& noteId) {
    const NotePtr note = storedNote(noteId);
    if (!note) return;
    for (NotePtr& listed : notes_)
        if (QXCurrentNoteId::same(listed->note_id, noteId)) listed = note;
    if (todoChangedBlock) todoChangedBlock(note);
}

QXTodoMenubarView::NotePtr QXTodoMenubarView::noteWithId(const std::string& noteId) const {
    for (const NotePtr& note : notes_)
        if (note->note_id == noteId) return note;
    return nullptr;
}

void QXTodoMenubarView::setFolderModel(const FolderPtr& folder) {
    if (!folder) return column_->setFolderModel(std::nullopt);
    column_->setFolderModel(
        QXNoteListFolder{folder->parent_folder_id, folder->folder_id, folder->folder_name});
}

void QXTodoMenubarView::setTodoModel(const NotePtr& note) {
    column_->setOpenedId(note ? note->note_id : std::string());
}

void QXTodoMenubarView::openNote(const std::string& noteId) {
    const QXNoteListRow* listed = column_->model()->rowWithId(noteId);
    if (!listed || !column_->menubarBlock) return;
    const QXNoteListRow row = *listed;
    column_->setOpenedId(row.note_id);
    column_->menubarBlock(row, kOpen);
}

void QXTodoMenubarView::setListArray(std::vector<NotePtr> notes) {
    notes_ = std::move(notes);
    std::vector<QXNoteListRow> rows;
    rows.reserve(notes_.size());
    for (const NotePtr& note : notes_)
        rows.push_back(QXNoteListRow::of(*note));
    column_->setListArray(std::move(rows));
}
