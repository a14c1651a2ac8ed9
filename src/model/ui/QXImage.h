#pragma once
#include "platform/foundation/Data.h"

#include <QColor>
#include <QImage>

#include <optional>

class QXImage {
public:
    // A copy of the image; with a colour, the colour fills the image's shape (source-atop).
    static QImage imageTintedWithColor(const QImage& image, const std::optional<QColor>& color);
    // The image re-encoded as JPEG with the compression factor (0 smallest ... 1 best); none
    // when the image has no pixels.
    static std::optional<qx::Data> compressedImageDataWithImg(const QImage& image, double rate);
};
