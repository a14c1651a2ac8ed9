#pragma once
#include "screens/notes/QXNoteListRow.h"

#include <QAbstractListModel>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The rows of a note list column: one snapshot per note, in display order, and the id of the
// note open in the screen. Rows are found by note id, never kept by index, so a refresh between
// a right click and the chosen entry cannot make an action hit another note.
//
// Rows follow their notes' re-keys: every create answered (QXNoteRekeys), by the column's own
// request or by a push, gives the row listed under the temporary id the server id, in its place,
// and the open id follows. Rows read before an answer and set after it take the server id as
// they are set, and an id taken before the answer finds the row (QXCurrentNoteId).
class QXNoteListModel : public QAbstractListModel {
public:
    enum Role { NoteIdRole = Qt::UserRole + 1, ThemeRole, MarkRole, OpenedRole };

    explicit QXNoteListModel(QXNoteKind kind, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    QXNoteKind kind() const { return kind_; }
    const std::vector<QXNoteListRow>& rows() const { return rows_; }
    // Rows of notes re-keyed since they were read take the server id; a note listed under both
    // ids keeps one row.
    void setRows(std::vector<QXNoteListRow> rows);

    // The row of the note `noteId` names now (a temporary id finds the re-keyed note).
    std::optional<int> rowOfId(const std::string& noteId) const;
    const QXNoteListRow* rowWithId(const std::string& noteId) const;
    // Replaces the row of the same note; false (nothing changes) when the note is not listed.
    bool replace(const QXNoteListRow& row);
    // Removes the note's row; false when it is not listed.
    bool remove(const std::string& noteId);
    // Puts the row at `index` (taken out of its old place first); an index past the end appends.
    // Taken by value: the row may be one of the listed rows, which the removal moves.
    void place(QXNoteListRow row, int index);

    const std::string& openedId() const { return openedId_; }
    void setOpenedId(std::string noteId);

    // Called after a re-key moved a row or the open id (the column puts its selection back).
    std::function<void()> rekeyed;

private:
    // The one handler of re-keys: the row under `oldId` takes `newId` in its place (one row
    // when both are listed), and the open id follows.
    void noteRekeyed(const std::string& oldId, const std::string& newId);
    void rowChanged(int row);

    QXNoteKind kind_;
    std::vector<QXNoteListRow> rows_;
    std::string openedId_;
    std::shared_ptr<void> rekeys_;
};
