/*
 * Serves the item rows to a view and works out their text, colour and open mark on request, from
 * rows_, openedId_ and now_. Each of the three setters replaces one of these and tells the view:
 * new rows reset it, while the other two announce changed data for the rows already there.
 */
#include "screens/notes/QXTimelineItemModel.h"

#include <QSize>

#include <algorithm>

int QXTimelineItemModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant QXTimelineItemModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
    const QXTimelineItemRow& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return QXTimelineRemindText::contentLine(row.content_text);
    case Qt::SizeHintRole:
        return QSize(0, kRowHeight);
    case ChunkIdRole:
        return QString::fromStdString(row.chunk_id);
    case TimeTextRole:
        return QXTimelineRemindText::title(row.remind);
    case TextColorRole:
        return QXTimelineRemindText::contentColor(row.remind, now_);
    case OpenedRole:
        // With no item open, the empty check keeps a row whose own id is empty from being marked.
        return !openedId_.empty() && row.chunk_id == openedId_;
    default:
        return {};
    }
}

void QXTimelineItemModel::setRows(std::vector<QXTimelineItemRow> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

std::optional<int> QXTimelineItemModel::rowOfId(const std::string& chunkId) const {
    const auto found = std::find_if(rows_.begin(), rows_.end(), [&](const QXTimelineItemRow& row) {
        return row.chunk_id == chunkId;
    });
    if (chunkId.empty() || found == rows_.end()) return std::nullopt;
    return static_cast<int>(found - rows_.begin());
}

void QXTimelineItemModel::setOpenedId(std::string chunkId) {
    openedId_ = std::move(chunkId);
    // The row losing the mark and the one gaining it both change, so the whole range is announced;
    // an empty list has no valid first or last index.
    if (!rows_.empty()) emit dataChanged(index(0), index(rowCount() - 1));
}

void QXTimelineItemModel::setNow(std::int64_t nowSeconds) {
    now_ = nowSeconds;
    if (!rows_.empty()) emit dataChanged(index(0), index(rowCount() - 1));
}
