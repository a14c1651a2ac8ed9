#pragma once
#include "screens/notes/QXNoteListRow.h"

#include <QAbstractListModel>

#include <optional>
#include <string>
#include <vector>

// The rows of a note list column: one snapshot per note, in display order, and the id of the
// note open in the screen. Rows are found by note id, never kept by index, so a refresh between
// a right click and the chosen entry cannot make an action hit another note.
class QXNoteListModel : public QAbstractListModel {
public:
    enum Role { NoteIdRole = Qt::UserRole + 1, ThemeRole, MarkRole, OpenedRole };

    explicit QXNoteListModel(QXNoteKind kind, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    QXNoteKind kind() const { return kind_; }
    const std::vector<QXNoteListRow>& rows() const { return rows_; }
    void setRows(std::vector<QXNoteListRow> rows);

    std::optional<int> rowOfId(const std::string& noteId) const;
    const QXNoteListRow* rowWithId(const std::string& noteId) const;
    // Replaces the row of the same note; false (nothing changes) when the note is not listed.
    bool replace(const QXNoteListRow& row);
    // The row listed under `oldId` now stands for `row` (a note re-keyed: its temporary id
    // replaced by the server's), in its place; a row already listed under the new id goes, so
    // the note has one row. The open note follows. False when `oldId` is not listed.
    bool rekey(const std::string& oldId, const QXNoteListRow& row);
    // Removes the note's row; false when it is not listed.
    bool remove(const std::string& noteId);
    // Puts the row at `index` (taken out of its old place first); an index past the end appends.
    // Taken by value: the row may be one of the listed rows, which the removal moves.
    void place(QXNoteListRow row, int index);

    const std::string& openedId() const { return openedId_; }
    void setOpenedId(std::string noteId);

    // Rows of notes the server re-keyed since they were listed (a create answered) take the
    // note's server id, and the open id follows; a row already listed under the server id
    // stays the only one. True when a row changed.
    bool followReplacedIds();

private:
    void rowChanged(int row);

    QXNoteKind kind_;
    std::vector<QXNoteListRow> rows_;
    std::string openedId_;
};
