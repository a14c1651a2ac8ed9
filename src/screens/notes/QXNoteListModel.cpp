/*
 * Holds the rows of a note list and the id of the open note, and keeps both valid while ids
 * change. A note can be listed under a temporary id until its create is answered; lookups
 * translate the id they are given, and the re-key listener rewrites the stored ones. Changes to
 * the rows are wrapped in the matching model signals, so attached views stay in step.
 */
#include "screens/notes/QXNoteListModel.h"

#include "sync/QXCurrentNoteId.h"
#include "sync/QXNoteRekeys.h"

#include <QSize>

#include <algorithm>
#include <set>

QXNoteListModel::QXNoteListModel(QXNoteKind kind, QObject* parent)
    : QAbstractListModel(parent), kind_(kind) {
    // Re-keys of other note kinds arrive here too and are dropped by type. The callback captures
    // this model, so the subscription must not outlive it.
    rekeys_ = QXNoteRekeys::listen([this](const QXNoteRekey& rekey) {
        if (rekey.noteType == QXNoteKindTexts::of(kind_).noteType)
            noteRekeyed(rekey.oldId, rekey.newId);
    });
}

int QXNoteListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: rows have no children, so a valid parent has to answer zero.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant QXNoteListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
    const QXNoteListRow& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return QString::fromStdString(row.rowName(kind_));
    case Qt::SizeHintRole:
        return QSize(0, 40);
    case NoteIdRole:
        return QString::fromStdString(row.note_id);
    case ThemeRole:
        return QString::fromStdString(row.theme);
    case MarkRole:
        return QString::fromStdString(row.markImage());
    case OpenedRole:
        // An empty open id means no note is open, and must not match a row whose own id is empty.
        return !openedId_.empty() && row.note_id == openedId_;
    default:
        return {};
    }
}

void QXNoteListModel::setRows(std::vector<QXNoteListRow> rows) {
    // Only a note still waiting for its create when it was read can have been re-keyed since.
    std::set<std::string> listed;
    std::erase_if(rows, [&](QXNoteListRow& row) {
        if (row.isLocal) {
            if (std::string current = QXCurrentNoteId::of(row.note_id); current != row.note_id) {
                row.note_id = std::move(current);
                row.isLocal = false;
            }
        }
        // Runs after the id was brought up to date, so a temporary row and its server twin count
        // as duplicates; the first one stays.
        return !listed.insert(row.note_id).second;
    });
    // A reset clears the selection and current index of attached views, so the open row has to be
    // selected again afterwards.
    beginResetModel();
    rows_ = std::move(rows);
    openedId_ = QXCurrentNoteId::of(openedId_);
    endResetModel();
}

std::optional<int> QXNoteListModel::rowOfId(const std::string& noteId) const {
    if (noteId.empty()) return std::nullopt;
    const std::string current = QXCurrentNoteId::of(noteId);
    const auto found = std::find_if(rows_.begin(), rows_.end(), [&](const QXNoteListRow& row) {
        return row.note_id == current;
    });
    if (found == rows_.end()) return std::nullopt;
    return static_cast<int>(found - rows_.begin());
}

// The pointer leads into the row storage: use it before the rows are next replaced, placed or
// removed.
const QXNoteListRow* QXNoteListModel::rowWithId(const std::string& noteId) const {
    const auto row = rowOfId(noteId);
    return row ? &rows_[static_cast<std::size_t>(*row)] : nullptr;
}

bool QXNoteListModel::replace(const QXNoteListRow& row) {
    const auto index = rowOfId(row.note_id);
    if (!index) return false;
    rows_[static_cast<std::size_t>(*index)] = row;
    rowChanged(*index);
    return true;
}

bool QXNoteListModel::remove(const std::string& noteId) {
    const auto index = rowOfId(noteId);
    if (!index) return false;
    beginRemoveRows({}, *index, *index);
    rows_.erase(rows_.begin() + *index);
    endRemoveRows();
    return true;
}

void QXNoteListModel::place(QXNoteListRow row, int index) {
    // Removing first makes the index count in the list without this note: placing A at 2 in A, B,
    // C gives B, C, A. An index out of range is clamped to the nearest end.
    remove(row.note_id);
    const int at = std::clamp(index, 0, static_cast<int>(rows_.size()));
    beginInsertRows({}, at, at);
    rows_.insert(rows_.begin() + at, std::move(row));
    endInsertRows();
}

void QXNoteListModel::setOpenedId(std::string noteId) {
    // The old row is looked up before the id is overwritten, as it must be repainted to lose its
    // open look.
    const auto before = rowOfId(openedId_);
    openedId_ = QXCurrentNoteId::of(noteId);
    if (before) rowChanged(*before);
    if (const auto now = rowOfId(openedId_)) rowChanged(*now);
}

void QXNoteListModel::noteRekeyed(const std::string& oldId, const std::string& newId) {
    const bool wasOpen = openedId_ == oldId;
    if (wasOpen) openedId_ = newId;
    const auto found = std::find_if(rows_.begin(), rows_.end(),
                                    [&](const QXNoteListRow& row) { return row.note_id == oldId; });
    if (found != rows_.end()) {
        const int index = static_cast<int>(found - rows_.begin());
        const bool listedTwice = std::any_of(rows_.begin(), rows_.end(),
                                             [&](const auto& row) { return row.note_id == newId; });
        if (listedTwice) {
            // A list read while the create was out holds both: one row is enough.
            beginRemoveRows({}, index, index);
            rows_.erase(found);
            endRemoveRows();
        } else {
            // Changed in place, so the row keeps its position and views keep their selection.
            found->note_id = newId;
            found->isLocal = false;
            rowChanged(index);
        }
    } else if (!wasOpen) {
        return;
    }
    // When the temporary row was dropped, the surviving row has just become the open one and needs
    // its own repaint.
    if (const auto open = rowOfId(openedId_)) rowChanged(*open);
    // Called last, when rows and open id already agree on the new id.
    if (rekeyed) rekeyed();
}

void QXNoteListModel::rowChanged(int row) {
    emit dataChanged(index(row), index(row));
}
