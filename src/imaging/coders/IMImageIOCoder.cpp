/*
 * Decodes still images and PDF pages, whole or as data arrives, and encodes single images.
 * Whole-data decoding sends a PDF either to a redrawable image or to a bitmap of one page, while
 * other data goes through an image source to the animated coder's frame function, always for frame
 * 0. Incremental decoding runs on a coder of its own: it is created with its options, fed by
 * updates, then asked for an image as often as wanted. Both routes apply the animated coder's size
 * bounds before any frame is decoded.
 */
#include "imaging/coders/IMImageIOCoder.h"

#include "imaging/IMKeptForProcess.h"
#include "imaging/coders/IMGraphicsImageRenderer.h"
#include "imaging/coders/IMImageIOAnimatedCoder.h"
#include "imaging/coders/IMImageMetadata.h"
#include "platform/image/PDFImageRep.h"
#include "platform/image/Screen.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace qx::imaging {
namespace {

// An image of the page's size in points that stays a drawing: its bitmap is the page at scale
// 1, and it is rendered again at whatever size and scale it is drawn at.
IMImagePtr vectorImage(const std::shared_ptr<PDFImageRep>& rep) {
    // Partial points round up, so a page of 612.5 x 792 gets a 613 x 792 bitmap. The product is
    // taken in double, where a huge page cannot wrap round to a small number and pass the limit.
    Size size = rep->size();
    double w = std::ceil(size.width), h = std::ceil(size.height);
    if (w * h > double(Image::kMaxPixels)) return nullptr;
    auto bitmap = rep->renderedImage(int(w), int(h));
    if (!bitmap) return nullptr;
    bitmap->setRepresentation(rep);
    return bitmap;
}

} // namespace

// One instance serves the whole process. Sharing it suits whole-data decoding and encoding, which
// keep nothing in members; incremental decoding does, so it needs its own coder from
// initIncrementalWithOptions.
std::shared_ptr<IMImageIOCoder> IMImageIOCoder::sharedCoder() {
    static const auto& shared = IMKeptForProcess(std::make_shared<IMImageIOCoder>());
    return shared;
}

IMImagePtr IMImageIOCoder::decodedImageWithData(const Data* data,
                                                const IMImageCoderOptions& options) {
    if (!data) return nullptr;
    double scale = std::max(im_optionDouble(options, IMImageCoderDecodeScaleFactor, 1), 1.0);
    Size thumbnail = im_optionSize(options, IMImageCoderDecodeThumbnailPixelSize);
    bool preserve = im_optionBool(options, IMImageCoderDecodePreserveAspectRatio, true);
    if (im_imageFormatForImageData(data) == IMImageFormatPDF) {
        IMImagePtr image;
        std::shared_ptr<PDFImageRep> rep;
        // A thumbnail size counts only when both sides are positive: 200 x 0 still gives the
        // redrawable page. If vectorImage then refuses the page, the result is none, with no
        // second try as a bitmap.
        if ((thumbnail.width <= 0 || thumbnail.height <= 0) && (rep = PDFImageRep::create(*data)))
            image = vectorImage(rep);
        else
            image = createBitmapPDFWithData(*data, 0, thumbnail, preserve);
        if (image) setIm_imageFormat(*image, IMImageFormatPDF);
        return image;
    }
    bool lazy = im_optionBool(options, IMImageCoderDecodeUseLazyDecoding, true);
    std::string hint;
    // A type identifier wins over a file extension. An identifier that is present but null also
    // switches the extension off, leaving no hint.
    if (const Value* h = options.find(IMImageCoderDecodeTypeIdentifierHint); h && h->isString())
        hint = *h->string();
    else if (const Value* ext = options.find(IMImageCoderDecodeFileExtensionHint);
             ext && ext->isString() && !(h && h->isNull()))
        hint = typeForFilenameExtension(*ext->string());
    auto source = ImageSource::createWithoutCopy(*data, hint);
    // A wrong hint must not make readable data fail, so a second attempt lets the source go by the
    // data alone.
    if (!source && !hint.empty()) source = ImageSource::createWithoutCopy(*data);
    if (!source || source->count() == 0) return nullptr;
    // The frame count matters here although only frame 0 is decoded below, unless the first-frame
    // option is set.
    if (!IMImageIOAnimatedCoder::sourceWithinBounds(
            *source, im_optionBool(options, IMImageCoderDecodeFirstFrameOnly, false), thumbnail))
        return nullptr;
    auto image = IMImageIOAnimatedCoder::createFrameAtIndex(0, *source, scale, preserve, thumbnail,
                                                            lazy, false);
    if (image) setIm_imageFormat(*image, im_imageFormatFromUTType(&source->type()));
    return image;
}

IMImagePtr IMImageIOCoder::createBitmapPDFWithData(const Data& data, std::size_t pageNumber,
                                                   Size targetSize, bool preserveAspectRatio) {
    // Checked before the narrowing to int, which could otherwise turn a large number into a
    // different page.
    if (pageNumber > std::size_t(INT_MAX)) return nullptr;
    auto rep = PDFImageRep::create(data, int(pageNumber));
    if (!rep) return nullptr;
    Size box = rep->size();
    Size target = targetSize == Size{} ? box : targetSize;
    double xScale = target.width / box.width, yScale = target.height / box.height;
    if (preserveAspectRatio) xScale = yScale = std::min(xScale, yScale);
    // Written as a negated test so that NaN is refused as well, such as 0 / 0 from a page of zero
    // width.
    if (!(xScale > 0 && yScale > 0)) return nullptr;
    // The page keeps its size inside a rectangle of target / scales and is centred there (it
    // is never scaled down, as that rectangle holds it), then everything is scaled.
    Size drawSize{target.width / xScale, target.height / yScale};
    // With a 100 x 200 page, a 100 x 100 target and the ratio kept, both scales are 0.5, the
    // rectangle is 200 x 200 and the offset is (50, 0). Once scaled, the page covers x from 25 to
    // 75 at full height.
    Point offset{(drawSize.width - box.width) / 2, (drawSize.height - box.height) / 2};
    if (!IMBitmapContextBegin(false, target, 0)) return nullptr;
    // The page is rendered at the pixels it covers in the context (the screen's scale), so a
    // small bitmap of a huge page never renders the whole page first.
    double pixels = Screen::mainScale();
    // A 600 x 800 page at scale 0.1 on a screen of scale 2 renders at 120 x 160. The minimum of 1
    // keeps a very thin page from rounding to no pixels.
    auto page = rep->renderedImage(std::max(1, int(std::lround(box.width * xScale * pixels))),
                                   std::max(1, int(std::lround(box.height * yScale * pixels))));
    // The context begun above has to be ended on this path too, or it would stay current for later
    // drawing.
    if (!page) {
        IMBitmapContextEnd();
        return nullptr;
    }
    qx::gui::GraphicsContext* context = IMBitmapContextCurrent();
    // The scale is set before drawing because the offset and box are in page units.
    context->scaleBy(xScale, yScale);
    context->drawImage(*page, {offset, box});
    IMImagePtr image = IMBitmapContextImage();
    IMBitmapContextEnd();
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
    coder->firstFrameOnly_ = im_optionBool(options, IMImageCoderDecodeFirstFrameOnly, false);
    return coder;
}

void IMImageIOCoder::updateIncrementalData(const Data& data, bool finished) {
    // A missing source means that no incremental decode was set up or that the bounds refused it;
    // either way, like data after the final update, the call does nothing.
    if (finished_ || !imageSource_) return;
    finished_ = finished;
    imageSource_->updateData(data, finished);
    // A size of zero means not known yet, so it is looked up again on each update until the first
    // frame reports one.
    if (width_ + height_ == 0 && imageSource_->count() > 0) {
        Value p = imageSource_->propertiesAtIndex(0);
        height_ = std::uint64_t(p[kPropertyPixelHeight].int64Or(0));
        width_ = std::uint64_t(p[kPropertyPixelWidth].int64Or(0));
        orientation_ = int(p[kPropertyOrientation].int64Or(1));
    }
    // The whole decode's bounds on the frames arrived so far, before anything is decoded: past
    // them the decode is refused for good (more data only brings more frames) and what was read
    // is let go, so partial and final images alike are none.
    if (!IMImageIOAnimatedCoder::sourceWithinBounds(*imageSource_, firstFrameOnly_,
                                                    thumbnailSize_)) {
        imageSource_.reset();
        width_ = height_ = 0;
    }
}

IMImagePtr IMImageIOCoder::incrementalDecodedImageWithOptions(const IMImageCoderOptions& options) {
    if (width_ + height_ == 0 || !imageSource_) return nullptr;
    // Only the scale can be changed per call; the thumbnail size, ratio and lazy setting stay as
    // given at creation.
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
    // JPEG cannot store transparency, so an image with alpha becomes PNG when the caller names no
    // format.
    if (format == IMImageFormatUndefined)
        format = image->containsAlpha() ? IMImageFormatPNG : IMImageFormatJPEG;
    auto destination = ImageDestination::create(im_UTTypeFromImageFormat(format), 1);
    if (!destination) return std::nullopt;
    destination->addImage(*image, IMImageIOAnimatedCoder::destinationProperties(
                                      options, {double(image->width()), double(image->height())}));
    return destination->finalize();
}

} // namespace qx::imaging
