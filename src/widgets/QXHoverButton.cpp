/*
 * Swaps the icon as the mouse crosses the edge; before the first crossing this class sets none.
 */
#include "widgets/QXHoverButton.h"

#include "platform/ui/Images.h"

void QXHoverButton::enterEvent(QEnterEvent* event) {
    QPushButton::enterEvent(event);
    setIcon(qx::ui::Images::iconNamed(hoverImg.toStdString()));
}

void QXHoverButton::leaveEvent(QEvent* event) {
    QPushButton::leaveEvent(event);
    setIcon(qx::ui::Images::iconNamed(defaultImg.toStdString()));
}
