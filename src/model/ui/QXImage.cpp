/*
 * Tints images and encodes them as JPEG, painting on a separate image each time so that the
 * caller's stays unchanged.
 */
#include "model/ui/QXImage.h"

#include <QBuffer>
#include <QPainter>

#include <algorithm>
#include <cmath>

QImage QXImage::imageTintedWithColor(const QImage& image, const std::optional<QColor>& color) {
    QImage copy = image.copy();
    if (!color || copy.isNull()) return copy;
    // Source-atop relies on the destination's alpha, and QPainter cannot paint on indexed formats,
    // hence the conversion.
    copy = copy.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&copy);
    painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
    painter.fillRect(copy.rect(), *color);
    return copy;
}

std::optional<qx::Data> QXImage::compressedImageDataWithImg(const QImage& image, double rate) {
    if (image.isNull()) return std::nullopt;
    // A rate of 0.5 gives quality 50; 1.7 is clamped to 100.
    int quality = static_cast<int>(std::lround(std::clamp(rate, 0.0, 1.0) * 100.0));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // JPEG has no alpha: flatten onto white rather than letting transparent pixels go black.
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    {
        // The inner scope ends the painter before the image is saved.
        QPainter painter(&flat);
        painter.drawImage(0, 0, image);
    }
    if (!flat.save(&buffer, "JPG", quality)) return std::nullopt;
    return qx::Data(bytes.begin(), bytes.end());
}
