/*
 * Paints a row of the device list and tells which action a point in it stands for. The row has no
 * child widgets: paint and actionAt share deleteRect and renameRect, so what is drawn and what
 * reacts to a click stay in step. The rectangles are worked out from the row passed in, which must
 * be in the same coordinates as the point. The content comes from the model's roles.
 */
#include "screens/account/QXDeviceCell.h"

#include "screens/account/QXDeviceListModel.h"
#include "widgets/QXWidgetColors.h"

#include <QPainter>
#include <QPainterPath>

namespace {

// The device glyphs: a monitor, a laptop, a phone or a robot-head phone, in the theme colour.
void paintDevice(QPainter* painter, const QRectF& box, const QString& image) {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setBrush(QColor(0xEE, 0xF1, 0xFF));
    painter->setPen(Qt::NoPen);
    painter->drawEllipse(box);
    const QColor theme = QXWidgetColors::themeColor();
    painter->setPen(QPen(theme, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter->setBrush(Qt::NoBrush);
    const QPointF c = box.center();
    if (image == QLatin1String("device_ios") || image == QLatin1String("device_android")) {
        painter->drawRoundedRect(QRectF(c.x() - 8, c.y() - 13, 16, 26), 3, 3);
        if (image == QLatin1String("device_android"))
            painter->drawLine(QPointF(c.x() - 4, c.y() - 9), QPointF(c.x() + 4, c.y() - 9));
        // With the pen 2 wide and round-capped, a single point shows as a small dot.
        painter->drawPoint(QPointF(c.x(), c.y() + 9));
    } else if (image == QLatin1String("device_mac")) {
        painter->drawRoundedRect(QRectF(c.x() - 12, c.y() - 10, 24, 16), 2, 2);
        painter->drawLine(QPointF(c.x() - 16, c.y() + 10), QPointF(c.x() + 16, c.y() + 10));
    } else if (image == QLatin1String("device_linux")) {
        // A desktop monitor with a prompt on its screen: a Linux computer.
        painter->drawRoundedRect(QRectF(c.x() - 13, c.y() - 11, 26, 18), 2, 2);
        painter->drawLine(QPointF(c.x(), c.y() + 7), QPointF(c.x(), c.y() + 11));
        painter->drawLine(QPointF(c.x() - 6, c.y() + 12), QPointF(c.x() + 6, c.y() + 12));
        painter->setPen(QPen(theme, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter->drawPolyline(
            QPolygonF({QPointF(c.x() - 8, c.y() - 6), QPointF(c.x() - 4, c.y() - 2),
                       QPointF(c.x() - 8, c.y() + 2)}));
        painter->drawLine(QPointF(c.x() - 2, c.y() + 2), QPointF(c.x() + 5, c.y() + 2));
    } else {
        // An image name not matched above ends up here and gets the plain monitor.
        painter->drawRoundedRect(QRectF(c.x() - 13, c.y() - 11, 26, 18), 2, 2);
        painter->drawLine(QPointF(c.x(), c.y() + 7), QPointF(c.x(), c.y() + 11));
        painter->drawLine(QPointF(c.x() - 6, c.y() + 12), QPointF(c.x() + 6, c.y() + 12));
    }
    painter->restore();
}

void paintPencil(QPainter* painter, const QRectF& box, const QColor& color) {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(color, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath pen;
    // In a 12 by 12 box at the origin the outline runs from the tip (2,10) through (3,7), (8,2),
    // (10,4) and (5,9) back to the tip.
    pen.moveTo(box.left() + 2, box.bottom() - 2);
    pen.lineTo(box.left() + 3, box.bottom() - 5);
    pen.lineTo(box.right() - 4, box.top() + 2);
    pen.lineTo(box.right() - 2, box.top() + 4);
    pen.lineTo(box.left() + 5, box.bottom() - 3);
    pen.closeSubpath();
    painter->drawPath(pen);
    painter->restore();
}

} // namespace

QRect QXDeviceCell::deleteRect(const QRect& row) {
    // QRect::right() is left + width - 1. A row at (0,0), 600 wide and 80 high, gives 599 - 24 -
    // 64 = 511 and 39 - 15 = 24, so the button covers x 511 to 574 and y 24 to 53.
    return {row.right() - 24 - 64, row.center().y() - 15, 64, 30};
}

QRect QXDeviceCell::renameRect(const QRect& row) {
    // The area is half the row wide whatever the name's length, so a click on the blank space
    // after a short name also counts as rename.
    return {row.left() + 84, row.top() + 12, row.width() / 2, 28};
}

int QXDeviceCell::actionAt(const QRect& row, const QPoint& point, bool host) {
    // Tested first because the two areas overlap in narrow rows. In a row 300 wide at (0,0),
    // remove covers x 211 to 274 and rename x 84 to 233, so the point (220,30) gives 1, or 2 for
    // the host.
    if (!host && deleteRect(row).contains(point)) return 1;
    if (renameRect(row).contains(point)) return 2;
    return 0;
}

void QXDeviceCell::paint(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const {
    painter->save();
    const QRect r = option.rect;
    if (option.state & QStyle::State_MouseOver) painter->fillRect(r, QColor(0xF7, 0xF8, 0xFC));
    paintDevice(painter, QRectF(r.left() + 24, r.center().y() - 22, 44, 44),
                index.data(QXDeviceListModel::kImageRole).toString());

    QFont nameFont = option.font;
    nameFont.setPixelSize(15);
    painter->setFont(nameFont);
    painter->setPen(QXWidgetColors::text());
    const QRect rename = renameRect(r);
    const QFontMetrics metrics(nameFont);
    // The 24 pixels held back make room for the pencil, which takes a gap of 8 plus its width of
    // 12, so it stays inside the rename area even after a shortened name.
    const QString name =
        metrics.elidedText(index.data().toString(), Qt::ElideRight, rename.width() - 24);
    painter->drawText(rename, Qt::AlignLeft | Qt::AlignVCenter, name);
    // Measured on the shortened text, so the pencil follows the name as drawn.
    const int nameWidth = metrics.horizontalAdvance(name);
    paintPencil(painter, QRectF(rename.left() + nameWidth + 8, rename.center().y() - 6, 12, 12),
                QXWidgetColors::placeholder());

    QFont timeFont = option.font;
    timeFont.setPixelSize(12);
    painter->setFont(timeFont);
    painter->setPen(QXWidgetColors::placeholder());
    painter->drawText(
        QRect(r.left() + 84, r.top() + 44, r.width() / 2, 22), Qt::AlignLeft | Qt::AlignVCenter,
        QStringLiteral("最近登录：%1").arg(index.data(QXDeviceListModel::kLoginAtRole).toString()));

    const QRect action = deleteRect(r);
    painter->setRenderHint(QPainter::Antialiasing);
    if (index.data(QXDeviceListModel::kHostRole).toBool()) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(0xEE, 0xF1, 0xFF));
        painter->drawRoundedRect(action, 15, 15);
        painter->setPen(QXWidgetColors::themeColor());
        painter->drawText(action, Qt::AlignCenter, QStringLiteral("本机"));
    } else {
        painter->setPen(QPen(QColor(0xFF, 0x4D, 0x4F), 1));
        painter->setBrush(Qt::NoBrush);
        // A pen 1 wide is centred on its path; moving the path in by half a pixel keeps the stroke
        // within the button's rectangle. The radius of 15 is half the height of 30, which rounds
        // the ends fully.
        painter->drawRoundedRect(QRectF(action).adjusted(0.5, 0.5, -0.5, -0.5), 15, 15);
        painter->drawText(action, Qt::AlignCenter, QStringLiteral("删除"));
    }
    painter->setPen(QXWidgetColors::border());
    // r.bottom() is top + 79 in a row 80 high, so the separator belongs to this row and not to the
    // next.
    painter->drawLine(r.left() + 24, r.bottom(), r.right() - 24, r.bottom());
    painter->restore();
}

QSize QXDeviceCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return {option.rect.width(), kRowHeight};
}
