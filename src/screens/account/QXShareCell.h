#pragma once
#include "widgets/QXTextLineCache.h"

#include <QStringList>
#include <QStyledItemDelegate>

class QPainter;
class QPixmap;

// A row of "my shares", painted: tick box, note name, creation time, mode and state; under the
// mouse the row turns "#EDF0FF" and shows its operations ("详情", "编辑", "复制", "取消") at
// the right. Ticked rows keep the hover colour. Rows are 45 high.
class QXShareCell : public QStyledItemDelegate {
public:
    enum Role {
        kShareIdRole = Qt::UserRole + 1,
        kTimeRole,
        kModeRole,
        kStateRole,
        kStateColorRole,
        kTickedRole,
    };
    enum class Check { Off, On, Partial };
    static constexpr int kRowHeight = 45, kEventViewWidth = 170;

    using QStyledItemDelegate::QStyledItemDelegate;

    static const QStringList& operations();
    // Where the row's parts are, in a row's rectangle.
    static QRect checkRect(const QRect& row);
    // The operation under the point of a hovered row, or an empty text.
    static QString operationAt(const QRect& row, const QPoint& point);
    // Column x positions shared with the list's header.
    static int nameX() { return 48; }
    static int timeX(int width) { return width * 42 / 100; }
    static int modeX(int width) { return width * 62 / 100; }
    static int stateX(int width) { return width * 74 / 100; }

    // The check box drawn at `rect`, and its image name ("icon_check_nor", "icon_check_sel",
    // "icon_check_dot").
    static void paintCheck(QPainter* painter, const QRectF& rect, Check state);
    static QPixmap checkPixmap(Check state, qreal devicePixelRatio);
    static const char* checkImageName(Check state);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    // The rows' texts, shaped once: the list repaints its rows on every hover and page.
    mutable QXTextLineCache lines_;
};
