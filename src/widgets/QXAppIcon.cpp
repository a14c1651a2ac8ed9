#include "widgets/QXAppIcon.h"

#include "widgets/QXWidgetColors.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

const std::vector<int>& QXAppIcon::installedSizes() {
    static const std::vector<int> sizes = {16, 22, 24, 32, 48, 64, 128, 256, 512};
    return sizes;
}

QImage QXAppIcon::image(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Drawn on a 100-unit square, kept a little inside the image as desktop icons are.
    p.scale(size / 100.0, size / 100.0);
    const QRectF tile(4, 4, 92, 92);
    QLinearGradient shade(tile.topLeft(), tile.bottomLeft());
    const QColor theme = QXWidgetColors::themeColor();
    shade.setColorAt(0, theme.lighter(112));
    shade.setColorAt(1, theme.darker(108));
    p.setPen(Qt::NoPen);
    p.setBrush(shade);
    p.drawRoundedRect(tile, 22, 22);

    // The note: a white sheet with its lower right corner folded.
    QPainterPath sheet;
    sheet.moveTo(26, 20);
    sheet.lineTo(74, 20);
    sheet.lineTo(74, 64);
    sheet.lineTo(60, 80);
    sheet.lineTo(26, 80);
    sheet.closeSubpath();
    p.setBrush(Qt::white);
    p.drawPath(sheet);
    QPainterPath fold;
    fold.moveTo(74, 64);
    fold.lineTo(60, 64);
    fold.lineTo(60, 80);
    fold.closeSubpath();
    p.setBrush(theme.lighter(140));
    p.drawPath(fold);

    // Three lines of text; at the smallest sizes two read better than three.
    p.setBrush(theme);
    const int lines = size < 24 ? 2 : 3;
    for (int i = 0; i < lines; ++i)
        p.drawRoundedRect(QRectF(34, 32 + i * 12, i == lines - 1 ? 20 : 32, 6), 3, 3);
    return image;
}

QIcon QXAppIcon::icon() {
    QIcon icon;
    for (int size : installedSizes())
        icon.addPixmap(QPixmap::fromImage(image(size)));
    return icon;
}
