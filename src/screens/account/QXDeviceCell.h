#pragma once
#include <QStyledItemDelegate>

// A login device's row, painted: the device's icon, its name with a rename pencil, its last
// sign-in time, and at the right either the host label ("本机") or a "删除" button. 80 high.
class QXDeviceCell : public QStyledItemDelegate {
public:
    static constexpr int kRowHeight = 80;

    using QStyledItemDelegate::QStyledItemDelegate;

    // 1 for the remove button, 2 for the rename area, 0 elsewhere (the host has no remove).
    static int actionAt(const QRect& row, const QPoint& point, bool host);
    static QRect deleteRect(const QRect& row);
    static QRect renameRect(const QRect& row);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
