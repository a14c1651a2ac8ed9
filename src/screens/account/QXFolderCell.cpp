/*
 * Paints a folder row from the model's roles and supplies the geometry that clicks are tested
 * against. paint() places the dots, and centres the triangle, by the same static rectangles that
 * QXFolderController uses to decide what was hit, so a change to them moves picture and click area
 * together. Nothing is kept between calls.
 */
#include "screens/account/QXFolderCell.h"

#include "screens/account/QXFolderTree.h"
#include "widgets/QXWidgetColors.h"

#include <QPainter>
#include <QPainterPath>

namespace {

// In a 16 wide box the tab is 6.72 wide, starts 2 below the top and slopes down to the body's edge
// at 4. The pen and brush stay changed, so the caller saves and restores the painter.
void paintFolderGlyph(QPainter* painter, const QRectF& box, const QColor& color) {
    QPainterPath path;
    const qreal tab = box.width() * 0.42;
    path.moveTo(box.left(), box.top() + 2);
    path.lineTo(box.left() + tab, box.top() + 2);
    path.lineTo(box.left() + tab + 2, box.top() + 4);
    path.lineTo(box.right(), box.top() + 4);
    path.lineTo(box.right(), box.bottom());
    path.lineTo(box.left(), box.bottom());
    path.closeSubpath();
    painter->setPen(Qt::NoPen);
    painter->setBrush(color);
    painter->drawPath(path);
}

} // namespace

// QXFolderController::folderEditFolder compares these exact texts to choose the action, so a
// wording change has to be made in both places.
QStringList QXFolderCell::menuTitles(bool subFolder) {
    if (subFolder)
        return {QStringLiteral("删除该子文件夹"), QStringLiteral("解散该子文件夹"),
                QStringLiteral("重命名")};
    return {QStringLiteral("删除该文件夹"), QStringLiteral("解散该文件夹"),
            QStringLiteral("添加子文件夹"), QStringLiteral("重命名")};
}

QRect QXFolderCell::editButtonRect(const QRect& row) {
    // QRect::right() is left + width - 1: in a row 240 wide starting at 0 the button begins at 239
    // - 30 - 6 = 203.
    return {row.right() - kEditButtonWidth - 6, row.top(), kEditButtonWidth, row.height()};
}

QRect QXFolderCell::disclosureRect(const QRect& row) {
    return {row.left(), row.top(), 16, row.height()};
}

void QXFolderCell::paint(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect r = option.rect;
    const bool hovered = option.state & QStyle::State_MouseOver;
    const bool marked = index.data(kMarkedRole).toBool();
    // The mark's tint wins over the hover tint, but a marked row still gets its dots under the
    // mouse.
    if (marked)
        painter->fillRect(r, QColor(0xEE, 0xF1, 0xFF));
    else if (hovered)
        painter->fillRect(r, QColor(0xF3, 0xF4, 0xFB));
    const bool sub = index.data(kSubFolderRole).toBool();
    if (!sub && index.model()->hasChildren(index)) {
        // Right-pointing when collapsed, down when its sub-folders show.
        const QPointF c = QRectF(disclosureRect(r)).center() + QPointF(2, 0);
        const bool open = option.state & QStyle::State_Open;
        QPainterPath triangle;
        if (open) {
            triangle.moveTo(c.x() - 4, c.y() - 2);
            triangle.lineTo(c.x() + 4, c.y() - 2);
            triangle.lineTo(c.x(), c.y() + 3);
        } else {
            triangle.moveTo(c.x() - 2, c.y() - 4);
            triangle.lineTo(c.x() + 3, c.y());
            triangle.lineTo(c.x() - 2, c.y() + 4);
        }
        triangle.closeSubpath();
        painter->setPen(Qt::NoPen);
        painter->setBrush(QXWidgetColors::placeholder());
        painter->drawPath(triangle);
    }
    // The indent is painted here because the outline view's own indentation is set to 0.
    const int left = r.left() + (sub ? 40 : 16);
    const QColor glyph = sub ? QColor(0xB7, 0xC2, 0xFF) : QXWidgetColors::themeColor();
    paintFolderGlyph(painter, QRectF(left, r.center().y() - 6, 16, 12), glyph);

    QFont font = option.font;
    font.setPixelSize(sub ? 13 : 14);
    painter->setFont(font);
    painter->setPen(marked ? QXWidgetColors::themeColor() : QXWidgetColors::text());
    const QRect edit = editButtonRect(r);
    // In that 240 wide row a top-level name starts at 40 and gets 203 - 16 - 28 = 159 pixels. The
    // button's room is left free even without hover, so the name is not elided differently when
    // the dots appear.
    const QRect text(left + 24, r.top(), edit.left() - left - 28, r.height());
    painter->drawText(
        text, Qt::AlignLeft | Qt::AlignVCenter,
        painter->fontMetrics().elidedText(index.data().toString(), Qt::ElideRight, text.width()));
    if (hovered) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(QXWidgetColors::placeholder());
        const QPointF c = QRectF(edit).center();
        for (int i = -1; i <= 1; ++i)
            painter->drawEllipse(QPointF(c.x() + i * 5.0, c.y()), 1.6, 1.6);
    }
    painter->restore();
}

QSize QXFolderCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    // The outline view is set to uniform row heights, so the height must not depend on the row.
    return {option.rect.width(), QXFolderTree::kRowHeight};
}
