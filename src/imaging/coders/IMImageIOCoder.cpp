#include "imaging/coders/IMImageIOCoder.h"

#include "imaging/IMKeptForProcess.h"
#include "imaging/coders/IMImageIOAnimatedCoder.h"
#include "imaging/coders/IMImageMetadata.h"

#include <algorithm>

namespace qx::imaging {

std::shared_ptr<IMImageIOCoder> IMImageIOCoder::sharedCoder() {
    static const auto& shared = IMKeptForProcess(std::make_shared<IMImageIOCoder>());
    return shared;
}

IMImagePtr IMImageIOCoder::decodedImageWithData(const Data* data,
                                                const IMImageCoderOptions& options) {
    if (!data) return nullptr;
    // No vector renderer on this platform: PDF decodes to nothing.
    if (im_imageFormatForImageData(data) == IMImageFormatPDF) return nullptr;
    double scale = std::max(im_optionDouble(options, IMImageCoderDecodeScaleFactor, 1), 1.0);
    Size thumbnail = im_optionSize(options, IMImageCoderDecodeThumbnailPixelSize);
    bool preserve = im_optionBool(options, IMImageCoderDecodePreserveAspectRatio, true);
    bool lazy = im_optionBool(options, IMImageCoderDecodeUseLazyDecoding, true);
    std::string hint;
    if (const Value* h = options.find(IMImageCoderDecodeTypeIdentifierHint); h && h->isString())
        hint = *h->string();
    else if (const Value* ext = options.find(IMImageCoderDecodeFileExtensionHint);
             ext && ext->isString() && !(h && h->isNull()))
        hint = typeForFilenameExtension(*ext->string());
    auto source = ImageSource::createWithoutCopy(*data, hint);
    if (!source && !hint.empty()) source = ImageSource::createWithoutCopy(*data);
    if (!source || source->count() == 0) return nullptr;
    auto image = IMImageIOAnimatedCoder::createFrameAtIndex(0, *source, scale, preserve, thumbnail,
                                                            lazy, false);
    if (image) setIm_imageFormat(*image, im_imageFormatFromUTType(&source->type()));
    return image;
}

std::shared_ptr<IMProgressiveImageCoder>
IMImageIOCoder::initIncrementalWithOptions(const IMImageCoderOptions& options) {
    auto coder = std::make_shared<IMImageIOCoder>();
    coder->imageSource_ = ImageSource::createIncremental();
    coder->scale_ = std::max(im_optionDouble(options, IMImageCoderDecodeScaleFactor, 1), 1.0);
    coder->thumbnailSize_ = im_optionSize(options, IMImageCoderDecodeThumbnailPixelSize);
    coder->preserveAspectRatio_ =
        im_optionBool(options, IMImageCoderDecodePreserveAspectRatio, true);
    coder->lazyDecode_ = im_optionBool(options, IMImageCoderDecodeUseLazyDecoding, true);
    return coder;
}

void IMImageIOCoder::updateIncrementalData(const Data& data, bool finished) {
    if (finished_ || !imageSource_) return;
    finished_ = finished;
    imageSource_->updateData(data, finished);
    if (width_ + height_ == 0 && imageSource_->count() > 0) {
        Value p = imageSource_->propertiesAtIndex(0);
        height_ = std::uint64_t(p[kPropertyPixelHeight].int64Or(0));
        width_ = std::uint64_t(p[kPropertyPixelWidth].int64Or(0));
        orientation_ = int(p[kPropertyOrientation].int64Or(1));
    }
}

IMImagePtr IMImageIOCoder::incrementalDecodedImageWithOptions(const IMImageCoderOptions& options) {
    if (width_ + height_ == 0 || !imageSource_) return nullptr;
    double scale = std::max(im_optionDouble(options, IMImageCoderDecodeScaleFactor, scale_), 1.0);
    auto image = IMImageIOAnimatedCoder::createFrameAtIndex(
        0, *imageSource_, scale, preserveAspectRatio_, thumbnailSize_, lazyDecode_, false);
    if (image) setIm_imageFormat(*image, im_imageFormatFromUTType(&imageSource_->type()));
    return image;
}

std::optional<Data> IMImageIOCoder::encodedDataWithImage(const IMImagePtr& image,
                                                         IMImageFormat format,
                                                         const IMImageCoderOptions& options) {
    if (!image || !image->hasBitmap()) return std::nullopt;
    if (format == IMImageFormatUndefined)
        format = image->containsAlpha() ? IMImageFormatPNG : IMImageFormatJPEG;
    auto destination = ImageDestination::create(im_UTTypeFromImageFormat(format), 1);
    if (!destination) return std::nullopt;
    destination->addImage(*image, IMImageIOAnimatedCoder::destinationProperties(
                                      options, {double(image->width()), double(image->height())}));
    return destination->finalize();
}

} // namespace qx::imaging
