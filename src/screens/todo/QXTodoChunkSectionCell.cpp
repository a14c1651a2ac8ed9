/*
 * Paints the group and item rows of a list. The index's kIsGroupRole value alone decides the
 * height, font, indent, colour and bottom line, so a row's size and its painting agree as long as
 * both read that role.
 */
#include "screens/todo/QXTodoChunkSectionCell.h"

#include "model/ui/QXColorUI.h"
#include "widgets/QXWidgetColors.h"

#include <QPainter>

QSize QXTodoChunkSectionCell::sizeHint(const QStyleOptionViewItem&,
                                       const QModelIndex& index) const {
    // A model that gives no value for the role gets an item row, since an empty QVariant converts
    // to false.
    return {0, index.data(kIsGroupRole).toBool() ? kGroupHeight : kItemHeight};
}

void QXTodoChunkSectionCell::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
    painter->save();
    const bool group = index.data(kIsGroupRole).toBool();
    QFont font = option.font;
    font.setPixelSize(group ? 13 : 14);
    font.setBold(group);
    painter->setFont(font);
    // The title starts at the left edge (no indentation under the group).
    const QRect text = option.rect.adjusted(group ? 12 : 24, 0, -12, 0);
    painter->setPen(group ? QXWidgetColors::placeholder() : QXWidgetColors::text());
    // The metrics are taken after setFont, so the cut fits the font drawn. An item row 300 px wide
    // leaves 300 - 24 - 12 = 264 px for its text.
    painter->drawText(
        text, Qt::AlignLeft | Qt::AlignVCenter,
        painter->fontMetrics().elidedText(index.data().toString(), Qt::ElideRight, text.width()));
    if (!group) {
        painter->setPen(QXColorUI::hexStringToColor("#F0F0F0"));
        painter->drawLine(text.left(), option.rect.bottom(), text.right(), option.rect.bottom());
    }
    painter->restore();
}
