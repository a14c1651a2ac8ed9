/*
 * Replaces the push button's painting without calling the base class, so no frame, icon or pressed
 * look appears.
 */
#include "widgets/QXEnabledButton.h"

#include "model/ui/QXButton.h"

#include <QPainter>

void QXEnabledButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(QXButton::textColor(this).value_or(palette().color(QPalette::ButtonText)));
    painter.drawText(rect(), Qt::AlignCenter, text());
}
