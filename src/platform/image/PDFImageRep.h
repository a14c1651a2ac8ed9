#pragma once
#include "platform/foundation/Data.h"
#include "platform/foundation/Geometry.h"
#include "platform/image/Image.h"

#include <memory>
#include <string>

namespace qx {

// One page of a PDF document as a drawing: it keeps the document's bytes and renders the page
// sharply at whatever pixel size it is drawn at. Built over Qt's PDF module, in a target of its
// own (qx_platform_pdf) so that only programs that read PDF link it. Any thread may render.
class PDFImageRep final : public ImageRepresentation {
public:
    // Page `page` (zero-based) of the document; none when the data is not a PDF the module can
    // open (damaged, locked by a password), has no such page, or the page has no area.
    static std::shared_ptr<PDFImageRep> create(const Data& data, int page = 0);

    std::string className() const override { return "NSPDFImageRep"; }
    bool isVector() const override { return true; }
    // The page stretched over exactly this many pixels, on a transparent background; none for
    // an empty size or one above Image::kMaxPixels.
    std::shared_ptr<Image> renderedImage(int pixelWidth, int pixelHeight) const override;

    // The page's size in points.
    Size size() const { return size_; }
    int pageCount() const { return pageCount_; }
    int currentPage() const { return page_; }

private:
    PDFImageRep() = default;

    std::shared_ptr<const Data> data_;
    int page_ = 0;
    int pageCount_ = 0;
    Size size_;
};

} // namespace qx
