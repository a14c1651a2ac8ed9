#include "screens/notes/editor/RTEPictureObject.h"

#include <QAbstractTextDocumentLayout>
#include <QPainter>
#include <QTextDocument>
#include <QUrl>

#include <cstring>

RTEPictureObject* RTEPictureObject::install(QTextDocument* document) {
    auto* object = new RTEPictureObject(document);
    document->documentLayout()->registerHandler(QTextFormat::ImageObject, object);
    return object;
}

void* RTEPictureObject::qt_metacast(const char* name) {
    if (name && std::strcmp(name, qobject_interface_iid<QTextObjectInterface*>()) == 0)
        return static_cast<QTextObjectInterface*>(this);
    return QObject::qt_metacast(name);
}

double RTEPictureObject::widthLimit(const QTextDocument* document) {
    const double width = document->pageSize().width();
    if (width <= 0) return 0;
    // The text's width inside the document margins, less the caret's pixel on either side.
    return std::max(1.0, width - 2 * document->documentMargin() - 2);
}

QSizeF RTEPictureObject::fitted(QSizeF size, double limit) {
    if (limit <= 0 || size.width() <= limit) return size;
    return QSizeF(limit, size.height() * limit / size.width());
}

QImage RTEPictureObject::imageOf(QTextDocument* document, const QTextFormat& format) {
    const QString name = format.toImageFormat().name();
    // The editor's resources: a picture by its key, or the placeholder while it is fetched.
    return document->resource(QTextDocument::ImageResource, QUrl(name)).value<QImage>();
}

QSizeF RTEPictureObject::naturalSize(QTextDocument* document, const QTextFormat& format) {
    const QTextImageFormat image = format.toImageFormat();
    if (image.width() > 0 && image.height() > 0) return QSizeF(image.width(), image.height());
    // A picture that was fetched after its entry was read, or the placeholder: the image's own.
    return imageOf(document, format).deviceIndependentSize();
}

QSizeF RTEPictureObject::intrinsicSize(QTextDocument* document, int, const QTextFormat& format) {
    return fitted(naturalSize(document, format), widthLimit(document));
}

void RTEPictureObject::drawObject(QPainter* painter, const QRectF& rect, QTextDocument* document,
                                  int, const QTextFormat& format) {
    const QImage image = imageOf(document, format);
    if (image.isNull() || rect.isEmpty()) return;
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QSize pixels = (rect.size() * ratio).toSize();
    if (pixels == image.size()) {
        painter->drawImage(rect, image);
        return;
    }
    // Scaled once per size (smoothly), not at every paint.
    Scaled& scaled = scaled_[format.toImageFormat().name()];
    if (scaled.source != image.cacheKey() || scaled.pixels != pixels) {
        scaled = {image.cacheKey(), pixels,
                  image.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)};
        scaled.image.setDevicePixelRatio(ratio);
    }
    painter->drawImage(rect, scaled.image);
}
