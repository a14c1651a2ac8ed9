/*
 * Paints one share row and answers where its parts lie. Painting and hit testing use the same
 * rectangle helpers, so a click lands on what was drawn. The text columns come from percentages of
 * the row width, and the operations are laid out from the right edge. The tick box drawing also
 * serves the list's select-all button, which adds the partial state.
 */
#include "screens/account/QXShareCell.h"

#include "widgets/QXWidgetColors.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <map>
#include <utility>

namespace {

// Each operation gets 170 / 4 = 42 pixels. In a row from x 0 to 599, right() is 599, so operation
// 0 starts at 417 and operation 3 covers 543 to 584.
QRect operationRect(const QRect& row, int i) {
    const int width = QXShareCell::kEventViewWidth / 4;
    return {row.right() - QXShareCell::kEventViewWidth - 12 + i * width, row.top(), width,
            row.height()};
}

} // namespace

// The order and the words both matter: paint() colours index 3 red, and
// QXShareController::shareOperate compares these texts to choose its action.
const QStringList& QXShareCell::operations() {
    static const QStringList titles{QStringLiteral("详情"), QStringLiteral("编辑"),
                                    QStringLiteral("复制"), QStringLiteral("取消")};
    return titles;
}

QRect QXShareCell::checkRect(const QRect& row) {
    // In a 45 high row at the origin, center().y() is 22, so the box covers x 16 to 31 and y 14 to
    // 29.
    return {row.left() + 16, row.center().y() - 8, 16, 16};
}

// Tests geometry only; whether the row is hovered, and so shows its operations, is not checked
// here.
QString QXShareCell::operationAt(const QRect& row, const QPoint& point) {
    for (int i = 0; i < operations().size(); ++i)
        if (operationRect(row, i).contains(point)) return operations()[i];
    return {};
}

const char* QXShareCell::checkImageName(Check state) {
    switch (state) {
    case Check::On:
        return "icon_check_sel";
    case Check::Partial:
        return "icon_check_dot";
    default:
        return "icon_check_nor";
    }
}

void QXShareCell::paintCheck(QPainter* painter, const QRectF& rect, Check state) {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards puts the 1 wide outline on pixel centres, so it stays sharp and inside
    // rect.
    const QRectF box = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    if (state == Check::Off) {
        painter->setPen(QPen(QColor(0xC8, 0xCB, 0xD6), 1));
        painter->setBrush(Qt::white);
        painter->drawRoundedRect(box, 3, 3);
    } else {
        painter->setPen(Qt::NoPen);
        painter->setBrush(QXWidgetColors::themeColor());
        painter->drawRoundedRect(box, 3, 3);
        painter->setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        if (state == Check::On) {
            QPainterPath tick;
            tick.moveTo(box.left() + box.width() * 0.24, box.top() + box.height() * 0.52);
            tick.lineTo(box.left() + box.width() * 0.43, box.top() + box.height() * 0.70);
            tick.lineTo(box.left() + box.width() * 0.77, box.top() + box.height() * 0.32);
            painter->setBrush(Qt::NoBrush);
            painter->drawPath(tick);
        } else {
            const qreal y = box.center().y();
            painter->drawLine(QPointF(box.left() + box.width() * 0.28, y),
                              QPointF(box.right() - box.width() * 0.28, y));
        }
    }
    painter->restore();
}

QPixmap QXShareCell::checkPixmap(Check state, qreal devicePixelRatio) {
    // At ratio 2 this holds 32 x 32 device pixels. The ratio must be set before painting, so that
    // the drawing below can use 16 x 16 logical units.
    QPixmap pixmap(QSize(16, 16) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    paintCheck(&painter, QRectF(0, 0, 16, 16), state);
    return pixmap;
}

void QXShareCell::paint(QPainter* painter, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const {
    painter->save();
    const QRect r = option.rect;
    const bool hovered = option.state & QStyle::State_MouseOver;
    const bool ticked = index.data(kTickedRole).toBool();
    // The bottom pixel line is left unfilled, which separates the rows.
    painter->fillRect(r.adjusted(0, 0, 0, -1),
                      hovered || ticked ? QColor(0xED, 0xF0, 0xFF) : QColor(0xF9, 0xF9, 0xF9));
    // Each row draws the same two boxes: drawn once per pixel ratio and reused.
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    // Shared by all cells. The ratio is part of the key so that a window moved to another screen
    // gets boxes drawn for it.
    static std::map<std::pair<bool, qreal>, QPixmap> boxes;
    auto box = boxes.find({ticked, ratio});
    if (box == boxes.end())
        box = boxes
                  .emplace(std::pair{ticked, ratio},
                           checkPixmap(ticked ? Check::On : Check::Off, ratio))
                  .first;
    painter->drawPixmap(checkRect(r), box->second);

    QFont font = option.font;
    font.setPixelSize(13);
    painter->setFont(font);
    // x and right are offsets from the row's left edge, and 8 pixels stay free before the next
    // column. At width 600 the time column starts at 252, so the name gets 252 - 48 - 8 = 196
    // pixels.
    auto text = [&](int x, int right, const QString& s, const QColor& color) {
        painter->setPen(color);
        lines_.draw(painter, QRect(r.left() + x, r.top(), right - x - 8, r.height()), Qt::AlignLeft,
                    s);
    };
    const int w = r.width();
    text(nameX(), timeX(w), index.data().toString(), QXWidgetColors::text());
    text(timeX(w), modeX(w), index.data(kTimeRole).toString(), QColor(0x66, 0x66, 0x66));
    text(modeX(w), stateX(w), index.data(kModeRole).toString(), QColor(0x66, 0x66, 0x66));
    // The operations take the place of the state text, so only one of the two is drawn.
    if (hovered) {
        for (int i = 0; i < operations().size(); ++i) {
            painter->setPen(i == 3 ? QColor(0xFF, 0x4D, 0x4F) : QXWidgetColors::themeColor());
            lines_.draw(painter, operationRect(r, i), Qt::AlignHCenter, operations()[i]);
        }
    } else {
        text(stateX(w), w, index.data(kStateRole).toString(),
             index.data(kStateColorRole).value<QColor>());
    }
    painter->restore();
}

QSize QXShareCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return {option.rect.width(), kRowHeight};
}
