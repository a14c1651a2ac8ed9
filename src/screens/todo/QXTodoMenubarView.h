#pragma once
#include "model/QXFolderModel.h"
#include "model/QXTodoModel.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QXNoteListColumn;
class QXTodoMenubarHeaderView;

// The to-do list column: the note list column of the to-do kind (folder button, "+", rows and
// row menu) with the smart-list header between its bar and its rows. It reports to the screen
// through `todoMenubarBlock(note, code)`: 1 a note was chosen (null: none is left), 2 the list
// must be searched again, 3 a smart list was chosen (its placeholder note), 101 share the note,
// 102 open the note's history (its backups).
class QXTodoMenubarView : public QWidget {
public:
    enum Code { kOpen = 1, kMoved = 2, kSmartList = 3, kShare = 101, kHistory = 102 };
    using NotePtr = std::shared_ptr<QXTodoModel>;
    using FolderPtr = std::shared_ptr<QXFolderModel>;

    explicit QXTodoMenubarView(QWidget* parent = nullptr);

    std::function<void(const NotePtr& note, int code)> todoMenubarBlock;
    std::function<void(QWidget* sender)> todoFolderBlock;
    // A note made with "+" (stored, now the column's open note): the screen opens it with the
    // keyboard in its add field.
    std::function<void(const NotePtr& note)> todoCreatedBlock;
    // A listed note's title, colour, privacy or team changed (the note as stored now).
    std::function<void(const NotePtr& note)> todoChangedBlock;
    // Called before a row action changes or removes a note (the screen saves its edits first).
    std::function<void(const std::string& noteId)> willChangeNote;

    void setFolderModel(const FolderPtr& folder);
    // The open note (a note of the list, a smart-list placeholder, or null).
    void setTodoModel(const NotePtr& note);
    void setListArray(std::vector<NotePtr> notes);
    // Opens the listed note as a click on its row does (reported with kOpen); an unlisted
    // note does nothing.
    void openNote(const std::string& noteId);

    QXTodoMenubarHeaderView* headerView() const { return headerView_; }
    QXNoteListColumn* column() const { return column_; }
    const std::vector<NotePtr>& listArray() const { return notes_; }

private:
    void noteCreated(const std::string& noteId);
    void noteChanged(const std::string& noteId);
    void smartListChosen(const std::string& listId, const std::string& title);
    NotePtr noteWithId(const std::string& noteId) const;

    QXNoteListColumn* column_;
    QXTodoMenubarHeaderView* headerView_;
    std::vector<NotePtr> notes_;
};
