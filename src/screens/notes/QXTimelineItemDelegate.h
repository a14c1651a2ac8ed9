#pragma once
#include <QStyledItemDelegate>

// Draws a timeline item row: "#F5F6F7" behind the open item (and under the pointer), the item's
// one line of text (grey once its reminder has passed) and the reminder line beneath it.
class QXTimelineItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
