#pragma once
#include "imaging/coders/IMImageCoder.h"
#include "platform/image/ImageDestination.h"
#include "platform/image/ImageSource.h"

namespace qx::imaging {

// The catch-all coder: claims any data and format, decodes the first frame of whatever the
// platform's sources read (SVG, BMP and RAW are sniffed but not decoded: none), renders PDF's
// first page (a drawing, or a bitmap of a thumbnail size), decodes progressively, and encodes
// one image into any writable format. It shows only the first frame of an animation, but
// refuses one the animated coders would refuse whole (many frames on a huge canvas), whether
// its data is whole or still arriving.
class IMImageIOCoder final : public IMProgressiveImageCoder {
public:
    static std::shared_ptr<IMImageIOCoder> sharedCoder();

    bool canDecodeFromData(const Data*) override { return true; }
    IMImagePtr decodedImageWithData(const Data* data, const IMImageCoderOptions& options) override;
    bool canEncodeToFormat(IMImageFormat) override { return true; }
    std::optional<Data> encodedDataWithImage(const IMImagePtr& image, IMImageFormat format,
                                             const IMImageCoderOptions& options) override;

    // Page `pageNumber` (zero-based) drawn into a bitmap of targetSize points (the page's size
    // when zero) at the screen's scale, scaled to fit and centred when preserving the aspect
    // ratio, stretched otherwise; none for data that is no readable PDF or has no such page.
    static IMImagePtr createBitmapPDFWithData(const Data& data, std::size_t pageNumber,
                                              Size targetSize, bool preserveAspectRatio);

    bool canIncrementalDecodeFromData(const Data* data) override { return canDecodeFromData(data); }
    std::shared_ptr<IMProgressiveImageCoder>
    initIncrementalWithOptions(const IMImageCoderOptions& options) override;
    void updateIncrementalData(const Data& data, bool finished) override;
    IMImagePtr incrementalDecodedImageWithOptions(const IMImageCoderOptions& options) override;

private:
    std::uint64_t width_ = 0, height_ = 0;
    int orientation_ = 1;
    std::unique_ptr<ImageSource> imageSource_;
    double scale_ = 1;
    bool finished_ = false;
    bool preserveAspectRatio_ = true;
    Size thumbnailSize_;
    bool lazyDecode_ = true;
    bool firstFrameOnly_ = false;
};

} // namespace qx::imaging
