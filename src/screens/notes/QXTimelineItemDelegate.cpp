/*
 * Paints a row by hand from the model's roles: background first, then the item text in the upper
 * half, the reminder line in the lower half and a thin rule along the bottom edge.
 */
#include "screens/notes/QXTimelineItemDelegate.h"

#include "model/ui/QXColorUI.h"
#include "screens/notes/QXTimelineItemModel.h"

#include <QPainter>

// Qt's default would read the model's SizeHintRole; this override bypasses it, so a new row height
// has to be set here as well as in kRowHeight.
QSize QXTimelineItemDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    return {0, 65};
}

void QXTimelineItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
    painter->save();
    const QRect row = option.rect;
    if (index.data(QXTimelineItemModel::OpenedRole).toBool() ||
        option.state.testFlag(QStyle::State_MouseOver))
        painter->fillRect(row, QXColorUI::hexStringToColor("#F5F6F7"));
    // In a 65-pixel row starting at y 0, the text takes 12 to 32 and the time 34 to 54, so the two
    // do not overlap.
    const QRect text = row.adjusted(20, 12, -20, -row.height() / 2);
    const QRect time = row.adjusted(20, row.height() / 2 + 2, -20, -10);
    QFont font = option.font;
    font.setPixelSize(15);
    painter->setFont(font);
    painter->setPen(QXColorUI::hexStringToColor(
        index.data(QXTimelineItemModel::TextColorRole).toString().toStdString()));
    // The font has to be set before this point, as the width is measured with the painter's
    // current font.
    painter->drawText(
        text, Qt::AlignLeft | Qt::AlignVCenter,
        painter->fontMetrics().elidedText(index.data().toString(), Qt::ElideRight, text.width()));
    font.setPixelSize(12);
    painter->setFont(font);
    painter->setPen(QXColorUI::hexStringToColor("#999999"));
    // A narrow column shortens the time line with an ellipsis rather than cutting a word.
    painter->drawText(
        time, Qt::AlignLeft | Qt::AlignVCenter,
        painter->fontMetrics().elidedText(index.data(QXTimelineItemModel::TimeTextRole).toString(),
                                          Qt::ElideRight, time.width()));
    painter->setPen(QXColorUI::hexStringToColor("#EEEEEE"));
    painter->drawLine(row.left() + 20, row.bottom(), row.right() - 20, row.bottom());
    painter->restore();
}
