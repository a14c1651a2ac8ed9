#pragma once
#include "model/QXStyledText.h"
#include "screens/todo/QXTodoChunkRow.h"

#include <QAbstractTableModel>
#include <QColor>

#include <memory>
#include <optional>
#include <string>
#include <vector>

// The item table's rows: `chunksArray` of the to-do screen, in display order (what each row
// shows, not the full records), and the id of the open item. One column; every row is painted by
// QXTodoChunksDelegate (no widget per row). Rows are found by chunk id, so a reload between a click
// and its action never moves another item. Main thread only.
class QXTodoChunksTableModel : public QAbstractTableModel {
public:
    using RowPtr = std::shared_ptr<const QXTodoChunkRow>;
    enum Role { ChunkIdRole = Qt::UserRole + 1, CheckImageRole, OpenedRole, RepeatRole };
    // One coloured piece of the repeat text.
    struct Piece {
        QString text;
        QColor color;
    };

    using QAbstractTableModel::QAbstractTableModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const std::vector<RowPtr>& chunksArray() const { return rows_; }
    void setChunksArray(std::vector<RowPtr> rows);
    RowPtr itemAt(int row) const;
    std::optional<int> rowOfId(const std::string& chunkId) const;
    // Replaces the row of the same item (by chunk id); false when it is not listed.
    bool replace(const RowPtr& item);
    bool replace(const QXTodoChunksModel& item) { return replace(QXTodoChunkRow::of(item)); }
    // Moves or inserts the item to `index` (an index past the end appends).
    void place(const RowPtr& item, int index);
    void place(const QXTodoChunksModel& item, int index) { place(QXTodoChunkRow::of(item), index); }
    bool remove(const std::string& chunkId);

    const std::string& openedId() const { return openedId_; }
    void setOpenedId(std::string chunkId);

    // What a row shows: the text without line feeds, the check image's name, and the repeat
    // text (none for a finished item or one without rule).
    static QString rowText(const QXTodoChunkRow& item);
    static const char* checkImage(const QXTodoChunkRow& item);
    static std::vector<Piece> repeatPieces(const QXTodoChunkRow& item);
    // A styled text in pieces of one colour each (a later run wins where runs overlap).
    static std::vector<Piece> piecesOf(const QXStyledText& styled);
    const std::vector<Piece>& repeatOf(int row) const;

private:
    void forgetRepeat();
    std::vector<RowPtr> rows_;
    // The repeat texts, worked out when a row is first painted (painting asks for them often,
    // and a table of tens of thousands of rows paints a few of them).
    mutable std::vector<std::optional<std::vector<Piece>>> repeat_;
    std::string openedId_;
};
