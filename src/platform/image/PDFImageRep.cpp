#include "platform/image/PDFImageRep.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QPdfDocument>

#include <cstring>

namespace qx {
namespace {

// An open document over the bytes. The module's document is a plain object here (no event
// loop is needed for data that is all in memory), made and dropped on the calling thread so
// that it never belongs to another; the module serialises its own library calls.
struct OpenDocument {
    QByteArray bytes;
    QBuffer buffer;
    QPdfDocument document;

    explicit OpenDocument(const Data& data)
        : bytes(QByteArray::fromRawData(reinterpret_cast<const char*>(data.data()),
                                        qsizetype(data.size()))),
          buffer(&bytes) {
        if (!buffer.open(QIODevice::ReadOnly)) return;
        document.load(&buffer);
    }
    bool ready() const {
        return document.status() == QPdfDocument::Status::Ready && document.pageCount() > 0;
    }
};

} // namespace

std::shared_ptr<PDFImageRep> PDFImageRep::create(const Data& data, int page) {
    if (data.empty() || page < 0) return nullptr;
    auto kept = std::make_shared<const Data>(data);
    OpenDocument open(*kept);
    if (!open.ready() || page >= open.document.pageCount()) return nullptr;
    QSizeF points = open.document.pagePointSize(page);
    if (!(points.width() > 0 && points.height() > 0)) return nullptr;
    auto rep = std::shared_ptr<PDFImageRep>(new PDFImageRep());
    rep->data_ = std::move(kept);
    rep->page_ = page;
    rep->pageCount_ = open.document.pageCount();
    rep->size_ = {points.width(), points.height()};
    return rep;
}

std::shared_ptr<Image> PDFImageRep::renderedImage(int pixelWidth, int pixelHeight) const {
    if (pixelWidth < 1 || pixelHeight < 1 ||
        double(pixelWidth) * double(pixelHeight) > double(Image::kMaxPixels))
        return nullptr;
    OpenDocument open(*data_);
    if (!open.ready()) return nullptr;
    QImage page = open.document.render(page_, QSize(pixelWidth, pixelHeight));
    if (page.isNull() || page.width() != pixelWidth || page.height() != pixelHeight) return nullptr;
    page = page.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    std::size_t row = std::size_t(pixelWidth) * 4;
    Data pixels(row * std::size_t(pixelHeight));
    for (int y = 0; y < pixelHeight; ++y)
        std::memcpy(pixels.data() + row * std::size_t(y), page.constScanLine(y), row);
    return std::make_shared<Image>(pixelWidth, pixelHeight, std::move(pixels), row,
                                   kImageAlphaPremultipliedLast);
}

} // namespace qx
