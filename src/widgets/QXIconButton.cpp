/*
 * Paints through QIcon alone, without the style's button drawing, so hovering or pressing changes
 * nothing here.
 */
#include "widgets/QXIconButton.h"

#include <QPainter>
#include <QStyle>

QXIconButton::QXIconButton(QWidget* parent) : QPushButton(parent) {
    setFlat(true);
}

void QXIconButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // A 16 pixel icon in a 30 pixel square starts at 7.
    const QRect target =
        QStyle::alignedRect(layoutDirection(), Qt::AlignCenter, iconSize(), rect());
    icon().paint(&painter, target, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled,
                 isChecked() ? QIcon::On : QIcon::Off);
}
