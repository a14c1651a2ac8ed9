#pragma once
#include "screens/notes/QXTimelineRemindText.h"

#include <QAbstractListModel>

#include <optional>
#include <string>
#include <vector>

// A timeline item as its row shows it: its id, one line of text and its reminder.
struct QXTimelineItemRow {
    std::string chunk_id;
    std::string content_text;
    QXTimelineRemind remind;

    template <class Item> static QXTimelineItemRow of(const Item& item) {
        return {item.chunk_id, item.content_text, QXTimelineRemind::of(item)};
    }
};

// The items of the open timeline note, latest reminder first, and the id of the open item. Rows
// are found by chunk id, so a reload between a click and its action cannot switch items. A
// locked note's items are never put here (the screen gives an empty list).
class QXTimelineItemModel : public QAbstractListModel {
public:
    enum Role { ChunkIdRole = Qt::UserRole + 1, TimeTextRole, TextColorRole, OpenedRole };
    static constexpr int kRowHeight = 65;

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    void setRows(std::vector<QXTimelineItemRow> rows);
    const std::vector<QXTimelineItemRow>& rows() const { return rows_; }
    std::optional<int> rowOfId(const std::string& chunkId) const;
    void setOpenedId(std::string chunkId);
    const std::string& openedId() const { return openedId_; }
    // The time the grey colour of past reminders is measured against (seconds since 1970).
    void setNow(std::int64_t nowSeconds);

private:
    std::vector<QXTimelineItemRow> rows_;
    std::string openedId_;
    std::int64_t now_ = 0;
};
