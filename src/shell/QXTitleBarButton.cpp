#include "shell/QXTitleBarButton.h"

#include <QPainter>

QXTitleBarButton::QXTitleBarButton(QColor fill, QColor edge, QWidget* parent)
    : QPushButton(parent), fill_(fill), edge_(edge) {}

void QXTitleBarButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(edge_, 1));
    painter.setBrush(fill_);
    // The edge's centre line runs half a pixel inside the button, so the whole edge shows.
    painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}
