/*
 * Draws a placeholder over an empty plain-text editor after the base class has painted, and
 * computes the frame that centres a line of text in a cell. Text changes and resizes both request
 * a repaint of the viewport, since the placeholder depends on the document being empty and on the
 * width.
 */
#include "widgets/QXTextView.h"

#include "widgets/QXWidgetColors.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextOption>

#include <cmath>

QXTextView::QXTextView(QWidget* parent) : QPlainTextEdit(parent) {
    // Typing the first character (or deleting the last) must show or hide the placeholder.
    connect(this, &QPlainTextEdit::textChanged, viewport(), qOverload<>(&QWidget::update));
}

QRect QXTextView::placeholderRect() const {
    return viewport()->rect().adjusted(5, 0, -5, 0);
}

void QXTextView::paintEvent(QPaintEvent* event) {
    QPlainTextEdit::paintEvent(event);
    if (!document()->isEmpty() || placeholder_.isEmpty()) return;
    QPainter painter(viewport());
    painter.setFont(font());
    painter.setPen(QXWidgetColors::placeholder());
    QRect rect = placeholderRect();
    QString shown = QFontMetrics(font()).elidedText(placeholder_, Qt::ElideRight, rect.width());
    // The option may carry no horizontal flag, in which case the placeholder goes to the left.
    Qt::Alignment horizontal =
        document()->defaultTextOption().alignment() & Qt::AlignHorizontal_Mask;
    painter.drawText(rect, int(horizontal ? horizontal : Qt::AlignLeft) | Qt::AlignTop, shown);
}

void QXTextView::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    // A new width moves the point where the placeholder is elided, so the whole viewport is
    // redrawn.
    viewport()->update();
}

QRect QXTextFiledCenterCell::adjustedFrameToVerticallyCenterText(const QRect& frame,
                                                                 const QFont& font) {
    QFontMetricsF metrics(font);
    double ascender = metrics.ascent();
    double descender = -metrics.descent();
    // With ascent 15 and descent 4 the sum is 11: a height of 40 gives 20 - 11 + 3 = 12. A height
    // of 10 gives -3, which makes the frame taller instead.
    int inset = int(std::floor(frame.height() * 0.5 - (ascender + descender)) + 3);
    return frame.adjusted(0, inset, 0, -inset);
}
