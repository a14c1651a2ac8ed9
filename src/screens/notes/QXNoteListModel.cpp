#include "screens/notes/QXNoteListModel.h"

#include "sync/QXCurrentNoteId.h"

#include <QSize>

#include <algorithm>

QXNoteListModel::QXNoteListModel(QXNoteKind kind, QObject* parent)
    : QAbstractListModel(parent), kind_(kind) {}

int QXNoteListModel::rowCount(const QModelIndex& parent) const {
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
        return !openedId_.empty() && row.note_id == openedId_;
    default:
        return {};
    }
}

void QXNoteListModel::setRows(std::vector<QXNoteListRow> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

std::optional<int> QXNoteListModel::rowOfId(const std::string& noteId) const {
    const auto found = std::find_if(rows_.begin(), rows_.end(), [&](const QXNoteListRow& row) {
        return row.note_id == noteId;
    });
    if (noteId.empty() || found == rows_.end()) return std::nullopt;
    return static_cast<int>(found - rows_.begin());
}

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

bool QXNoteListModel::rekey(const std::string& oldId, const QXNoteListRow& row) {
    if (!rowOfId(oldId)) return false;
    if (oldId != row.note_id) remove(row.note_id);
    const int index = *rowOfId(oldId);
    rows_[static_cast<std::size_t>(index)] = row;
    if (openedId_ == oldId) openedId_ = row.note_id;
    rowChanged(index);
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
    remove(row.note_id);
    const int at = std::clamp(index, 0, static_cast<int>(rows_.size()));
    beginInsertRows({}, at, at);
    rows_.insert(rows_.begin() + at, std::move(row));
    endInsertRows();
}

void QXNoteListModel::setOpenedId(std::string noteId) {
    const auto before = rowOfId(openedId_);
    openedId_ = std::move(noteId);
    if (before) rowChanged(*before);
    if (const auto now = rowOfId(openedId_)) rowChanged(*now);
}

bool QXNoteListModel::followReplacedIds() {
    bool changed = false;
    // Only a note still waiting for its create can have been re-keyed.
    for (std::size_t i = 0; i < rows_.size();) {
        QXNoteListRow& row = rows_[i];
        const std::string current = row.isLocal ? QXCurrentNoteId::of(row.note_id) : row.note_id;
        if (current == row.note_id) {
            ++i;
            continue;
        }
        changed = true;
        const std::string old = row.note_id;
        if (openedId_ == old) openedId_ = current;
        if (rowOfId(current)) {
            // Listed twice (a list read while the create was out): one row is enough.
            beginRemoveRows({}, int(i), int(i));
            rows_.erase(rows_.begin() + std::ptrdiff_t(i));
            endRemoveRows();
            continue;
        }
        row.note_id = current;
        row.isLocal = false;
        rowChanged(int(i));
        ++i;
    }
    if (const auto open = changed ? rowOfId(openedId_) : std::nullopt) rowChanged(*open);
    return changed;
}

void QXNoteListModel::rowChanged(int row) {
    emit dataChanged(index(row), index(row));
}
