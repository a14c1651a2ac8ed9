/*
 * A push button that can show its label in several colours. `setPieces` keeps the coloured runs
 * and also sets their joined text on the base class, which goes on working out the size from it.
 * `paintEvent` draws the runs itself when there are any; after `setPlainText`, or with an empty
 * list, the base class paints.
 */
#include "screens/todo/QXTodoRepeatButton.h"

#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>

QXTodoRepeatButton::QXTodoRepeatButton(QWidget* parent) : QPushButton(parent) {}

void QXTodoRepeatButton::setPieces(std::vector<Piece> pieces) {
    pieces_ = std::move(pieces);
    QString all;
    for (const Piece& piece : pieces_)
        all += piece.text;
    setText(all);
    update();
}

void QXTodoRepeatButton::setPlainText(const QString& text) {
    // Old pieces must go, or `paintEvent` would keep drawing them over the new text.
    pieces_.clear();
    setText(text);
    update();
}

void QXTodoRepeatButton::paintEvent(QPaintEvent* event) {
    if (pieces_.empty()) return QPushButton::paintEvent(event);
    // The button's own frame and background, then the pieces in their colours, centred in the
    // space the style gives the label.
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // With the text cleared, the style draws only the frame and background. The option is then
    // filled again, so the contents rectangle is asked for with the real text.
    option.text.clear();
    painter.drawControl(QStyle::CE_PushButton, option);
    initStyleOption(&option);
    const QRect label = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    const QFontMetrics metrics(font());
    int width = 0;
    for (const Piece& piece : pieces_)
        width += metrics.horizontalAdvance(piece.text);
    // `QRect::center()` rounds down for even widths, hence the + 1. A label from 0 to 99 has its
    // centre at 49; text 80 wide starts at 49 - 40 + 1 = 10 and leaves 10 pixels on both sides.
    int x = label.center().x() - width / 2 + 1;
    painter.setFont(font());
    for (const Piece& piece : pieces_) {
        const int advance = metrics.horizontalAdvance(piece.text);
        painter.setPen(piece.color);
        painter.drawText(QRect(x, label.top(), advance, label.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, piece.text);
        x += advance;
    }
}
