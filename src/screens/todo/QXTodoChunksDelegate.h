#pragma once
#include <QStyledItemDelegate>

class QXTodoChunksTableModel;

// Paints an item row of the to-do table, 40 px high: the check image ("todo_undone",
// "todo_done", "todo_done_waive"), the text on one line cut at its tail, the repeat text in its
// colours at the right, and "#F5F6F7" behind the open row and the row under the pointer.
class QXTodoChunksDelegate : public QStyledItemDelegate {
public:
    static constexpr int kRowHeight = 40;
    // The check image's square, relative to the row (its clicks are the check button).
    static QRect checkRect(const QRect& row);

    QXTodoChunksDelegate(const QXTodoChunksTableModel* model, QObject* parent = nullptr)
        : QStyledItemDelegate(parent), model_(model) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    const QXTodoChunksTableModel* model_;
};
