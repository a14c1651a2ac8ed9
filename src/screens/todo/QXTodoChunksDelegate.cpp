/*
 * Paints a to-do row from two sources: the text, check image and open state come through the
 * index's roles, the coloured repeat pieces straight from the table model. The repeat text is
 * measured and drawn first, and the main text gets the width that is left. The table view tests
 * clicks against the same checkRect, so moving the image moves its click area too.
 */
#include "screens/todo/QXTodoChunksDelegate.h"

#include "model/ui/QXColorUI.h"
#include "platform/ui/Images.h"
#include "screens/todo/QXTodoChunksTableModel.h"
#include "widgets/QXWidgetColors.h"

#include <QPainter>

QRect QXTodoChunksDelegate::checkRect(const QRect& row) {
    // In a 40 px row starting at y 0, center().y() is 19, so the square covers y 10 to 29, with 10
    // px free above and below.
    return {row.left() + 16, row.center().y() - 9, 20, 20};
}

QSize QXTodoChunksDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    return {0, kRowHeight};
}

void QXTodoChunksDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect row = option.rect;
    if (index.data(QXTodoChunksTableModel::OpenedRole).toBool() ||
        option.state.testFlag(QStyle::State_MouseOver))
        painter->fillRect(row, QXColorUI::hexStringToColor("#F5F6F7"));
    const QPixmap check = qx::ui::Images::imageNamed(
        index.data(QXTodoChunksTableModel::CheckImageRole).toString().toStdString());
    if (!check.isNull()) painter->drawPixmap(checkRect(row), check);

    QFont font = option.font;
    font.setPixelSize(12);
    QFontMetrics small(font);
    // The repeat text, right-aligned, as wide as it needs.
    int repeatWidth = 0;
    // One branch is a reference and the other a temporary, so the result is a copy of the pieces,
    // which the const reference keeps alive until paint ends.
    const auto& pieces =
        model_ ? model_->repeatOf(index.row()) : std::vector<QXTodoChunksTableModel::Piece>{};
    for (const auto& piece : pieces)
        repeatWidth += small.horizontalAdvance(piece.text);
    int x = row.right() - 16 - repeatWidth;
    painter->setFont(font);
    for (const auto& piece : pieces) {
        painter->setPen(piece.color);
        // Each piece starts where the one before ended; x moves on by the same width that was
        // added up above.
        painter->drawText(QRect(x, row.top(), small.horizontalAdvance(piece.text), row.height()),
                          Qt::AlignLeft | Qt::AlignVCenter, piece.text);
        x += small.horizontalAdvance(piece.text);
    }

    font.setPixelSize(14);
    painter->setFont(font);
    // Done and given-up rows are both told by the image's name, so this string has to match the
    // one checkImage returns for an open item.
    const bool finished = index.data(QXTodoChunksTableModel::CheckImageRole).toString() !=
                          QStringLiteral("todo_undone");
    painter->setPen(finished ? QXWidgetColors::placeholder() : QXWidgetColors::text());
    // A row 400 px wide with 60 px of repeat text leaves 400 - 48 - 16 - 60 - 10 = 266 px; without
    // repeat text the 10 px gap goes too and 336 px are left.
    const QRect text(row.left() + 48, row.top(),
                     row.width() - 48 - 16 - repeatWidth - (repeatWidth ? 10 : 0), row.height());
    painter->drawText(
        text, Qt::AlignLeft | Qt::AlignVCenter,
        painter->fontMetrics().elidedText(index.data().toString(), Qt::ElideRight, text.width()));
    painter->setPen(QXColorUI::hexStringToColor("#F0F0F0"));
    painter->drawLine(row.left() + 48, row.bottom(), row.right() - 16, row.bottom());
    painter->restore();
}
