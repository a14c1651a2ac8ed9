#pragma once
#include <QStyledItemDelegate>

// The rows of the to-do content view: a group row (30 px) shows its title, an item row (50 px)
// the item's text on one line. Painted, no widget per row.
class QXTodoChunkSectionCell : public QStyledItemDelegate {
public:
    static constexpr int kGroupHeight = 30;
    static constexpr int kItemHeight = 50;
    // The role telling a group row from an item row.
    static constexpr int kIsGroupRole = Qt::UserRole + 1;

    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
