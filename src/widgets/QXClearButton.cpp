#include "widgets/QXClearButton.h"

#include "model/ui/QXColorUI.h"
#include "model/ui/QXView.h"

void QXClearButton::enterEvent(QEnterEvent* event) {
    QPushButton::enterEvent(event);
    const QString hex = hoverColor.isEmpty() ? QStringLiteral("#EBEBEB") : hoverColor;
    QXView::setBackColor(this, QXColorUI::hexStringToColor(hex.toStdString()));
}

void QXClearButton::leaveEvent(QEvent* event) {
    QPushButton::leaveEvent(event);
    // The default colour belongs with a hover colour: without one the button returns to white.
    // A missing default colour is white too, not the black an empty colour text would give.
    const QString hex =
        hoverColor.isEmpty() || defaultColor.isEmpty() ? QStringLiteral("#FFFFFF") : defaultColor;
    QXView::setBackColor(this, QXColorUI::hexStringToColor(hex.toStdString()));
}
