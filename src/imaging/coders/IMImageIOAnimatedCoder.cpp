/*
 * Decodes and encodes the images of one format through the platform's image source and
 * destination, while subclass hooks name the format and its property keys. A whole decode works
 * from its arguments alone; incremental and animated decodes run on a fresh instance that keeps
 * the source, the options and the frame durations. Each path makes its single frames in
 * createFrameAtIndex, and animations must pass decodeWithinBounds before that. On one instance
 * lock_ keeps the arrival of data and the decoding of frames from overlapping.
 */
#include "imaging/coders/IMImageIOAnimatedCoder.h"

#include "imaging/animated/IMAnimatedImageRep.h"
#include "imaging/coders/IMImageCoderHelper.h"
#include "imaging/coders/IMImageMetadata.h"
#include "platform/image/ImageDestination.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace qx::imaging {
namespace {

// Never returns, so the hooks that end in it need no return value. A subclass that leaves out a
// hook fails on the first call to it, not when it is built.
[[noreturn]] void mustOverride(const char* hook) {
    throw std::logic_error(
        std::string("For `IMImageIOAnimatedCoder` subclass, you must override ") + hook +
        " method");
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// The type hint of the options: the identifier hint unless it is the null marker, else the
// identifier of the file-extension hint.
std::string typeHint(const IMImageCoderOptions& options) {
    if (const Value* hint = options.find(IMImageCoderDecodeTypeIdentifierHint)) {
        // The null marker means no hint at all: the extension is not looked at either, and the
        // source works out the type from the data.
        if (hint->isNull()) return {};
        if (hint->isString()) return *hint->string();
    }
    if (const Value* ext = options.find(IMImageCoderDecodeFileExtensionHint);
        ext && ext->isString())
        return typeForFilenameExtension(*ext->string());
    return {};
}

// The longest side of a thumbnail box for a source of this pixel ratio.
double maxPixelSize(double pixelWidth, double pixelHeight, Size box, bool preserve) {
    // With the ratio kept, the box's own longest side may be out of reach. A 400 x 200 source in a
    // 100 x 300 box has r = 2, above 1/3, so the width limits it and the answer is max(100, 50) =
    // 100, not 300.
    if (!preserve) return std::max(box.width, box.height);
    double r = pixelWidth / pixelHeight;
    if (r > box.width / box.height) return std::max(box.width, box.width / r);
    return std::max(box.height, box.height * r);
}

} // namespace

double IMImageIOAnimatedCoder::composedBytes(Size canvas, std::size_t frames) {
    // Computed in double at 4 bytes a pixel, so large products do not wrap around; a negative side
    // counts as 0.
    return std::max(canvas.width, 0.0) * std::max(canvas.height, 0.0) * 4 * double(frames);
}

bool IMImageIOAnimatedCoder::decodeWithinBounds(Size canvas, std::size_t frames,
                                                bool firstFrameOnly, Size allAtOnceSize) {
    // Two costs are bounded: drawing every frame on the full canvas, and holding all finished
    // frames in memory. A single frame is exempt from both.
    if (firstFrameOnly || frames < 2) return true;
    if (composedBytes(canvas, frames) > double(kMaxComposedBytes)) return false;
    // An empty size means the frames are not held all at once, so only the drawing cost counts.
    if (allAtOnceSize.width <= 0 || allAtOnceSize.height <= 0) return true;
    // A frame is not enlarged beyond the canvas, so the smaller of the two is taken for each side.
    Size each{std::min(canvas.width, allAtOnceSize.width),
              std::min(canvas.height, allAtOnceSize.height)};
    return composedBytes(each, frames) <= double(kMaxDecodedBytes);
}

bool IMImageIOAnimatedCoder::sourceWithinBounds(const ImageSource& source, bool firstFrameOnly,
                                                Size allAtOnceSize) {
    std::size_t n = source.count();
    // A source with no frames has nothing to draw and passes.
    if (n == 0) return true;
    Value first = source.propertiesAtIndex(0);
    Size canvas{first[kPropertyPixelWidth].doubleOr(0), first[kPropertyPixelHeight].doubleOr(0)};
    return decodeWithinBounds(canvas, n, firstFrameOnly, allAtOnceSize);
}

IMImageFormat IMImageIOAnimatedCoder::imageFormat() const {
    mustOverride("imageFormat");
}
std::string IMImageIOAnimatedCoder::imageUTType() const {
    mustOverride("imageUTType");
}
std::string IMImageIOAnimatedCoder::dictionaryProperty() const {
    mustOverride("dictionaryProperty");
}
std::string IMImageIOAnimatedCoder::unclampedDelayTimeProperty() const {
    mustOverride("unclampedDelayTimeProperty");
}
std::string IMImageIOAnimatedCoder::delayTimeProperty() const {
    mustOverride("delayTimeProperty");
}
std::string IMImageIOAnimatedCoder::loopCountProperty() const {
    mustOverride("loopCountProperty");
}
std::uint64_t IMImageIOAnimatedCoder::defaultLoopCount() const {
    mustOverride("defaultLoopCount");
}

bool IMImageIOAnimatedCoder::canDecodeFromFormat(IMImageFormat format) {
    // The lookup goes by type identifier in the source's own list, so the format number alone does
    // not decide.
    return contains(ImageSource::readableTypes(), im_UTTypeFromImageFormat(format));
}
bool IMImageIOAnimatedCoder::canEncodeToFormatClass(IMImageFormat format) {
    return contains(ImageDestination::writableTypes(), im_UTTypeFromImageFormat(format));
}

std::uint64_t IMImageIOAnimatedCoder::imageLoopCountWithSource(const ImageSource& source) const {
    // The loop count belongs to the whole file, so it is read from the source's properties and not
    // from those of a frame.
    Value v = source.properties()[dictionaryProperty()][loopCountProperty()];
    return v.isNumber() ? v.number()->uint64Value() : defaultLoopCount();
}

double IMImageIOAnimatedCoder::frameDurationAtIndex(std::size_t index,
                                                    const ImageSource& source) const {
    Value properties = source.propertiesAtIndex(index);
    if (properties.isNil()) return 0.1;
    const Value& dictionary = properties[dictionaryProperty()];
    // The unclamped delay wins whenever it is a number, even 0; the other one is read only if it
    // is missing.
    Value delay = dictionary[unclampedDelayTimeProperty()];
    if (!delay.isNumber()) delay = dictionary[delayTimeProperty()];
    if (!delay.isNumber()) return 0.1;
    double duration = delay.doubleOr(0.1);
    // Very short delays are replaced, not rounded: 0.01 becomes 0.1 seconds, while 0.02 stays.
    // Durations returned from here are therefore never below 0.011, which
    // animatedImageDurationAtIndex relies on to keep 0 for a missing frame.
    return duration < 0.011 ? 0.1 : duration;
}

IMImagePtr IMImageIOAnimatedCoder::createFrameAtIndex(std::size_t index, ImageSource& source,
                                                      double scale, bool preserveAspectRatio,
                                                      Size thumbnailSize, bool lazyDecode, bool) {
    Value properties = source.propertiesAtIndex(index);
    double pixelWidth = properties[kPropertyPixelWidth].doubleOr(0);
    double pixelHeight = properties[kPropertyPixelHeight].doubleOr(0);
    int orientation = int(properties[kPropertyOrientation].int64Or(1));
    // EXIF orientations run from 1 to 8; anything else is treated as upright.
    if (orientation < 1 || orientation > 8) orientation = 1;
    // The full bitmap is used without a box, without a known pixel size, or when the box covers
    // the source, so a frame is never scaled up to fill a box.
    bool full = thumbnailSize.width <= 0 || thumbnailSize.height <= 0 || pixelWidth <= 0 ||
                pixelHeight <= 0 ||
                (thumbnailSize.width >= pixelWidth && thumbnailSize.height >= pixelHeight);
    IMImagePtr bitmap;
    // A lazy frame is left unmarked, so a later shouldDecodeImage can still choose it for
    // decoding.
    bool decoded = !lazyDecode;
    if (full) {
        bitmap = source.createImageAtIndex(index);
    } else {
        double m = maxPixelSize(pixelWidth, pixelHeight, thumbnailSize, preserveAspectRatio);
        bitmap = source.createThumbnailAtIndex(index, int(std::ceil(m)), preserveAspectRatio);
        if (bitmap && preserveAspectRatio) {
            // A thumbnail made with its ratio kept is taken as already upright; keeping the
            // orientation would turn it a second time.
            orientation = 1;
        } else if (bitmap) {
            // Without the ratio, the thumbnail only matches the box's longest side, so it is
            // resampled to the exact box. For a 100 x 80 box the thumbnail is asked for at 100,
            // then brought to 100 x 80. The result is a finished bitmap, hence marked decoded even
            // for lazy decoding. If the resampling fails, the thumbnail is used as it is.
            if (auto scaled = IMImageCoderHelper::CGImageCreateScaled(bitmap, thumbnailSize)) {
                bitmap = scaled;
                decoded = true;
            }
        }
    }
    if (!bitmap) return nullptr;
    IMImagePtr image = im_imageWithCGImage(*bitmap, scale, orientation);
    if (!image) return nullptr;
    // shouldDecodeImage takes a bitmap with an empty type identifier for a drawn one, so this
    // marks the image as read from a source.
    image->setTypeIdentifier(source.type());
    setIm_isDecoded(*image, decoded);
    return image;
}

bool IMImageIOAnimatedCoder::canDecodeFromData(const Data* data) {
    return im_imageFormatForImageData(data) == imageFormat();
}

bool IMImageIOAnimatedCoder::canEncodeToFormat(IMImageFormat format) {
    return format == imageFormat();
}

IMImagePtr IMImageIOAnimatedCoder::decodedImageWithData(const Data* data,
                                                        const IMImageCoderOptions& options) {
    if (!data) return nullptr;
    double scale = std::max(im_optionDouble(options, IMImageCoderDecodeScaleFactor, 1), 1.0);
    Size thumbnail = im_optionSize(options, IMImageCoderDecodeThumbnailPixelSize);
    bool preserve = im_optionBool(options, IMImageCoderDecodePreserveAspectRatio, true);
    bool lazy = im_optionBool(options, IMImageCoderDecodeUseLazyDecoding, true);
    // Negative limits are raised to 0 first, because converting a negative double to an unsigned
    // type is undefined.
    auto limit = std::uint64_t(
        std::max(0.0, im_optionDouble(options, IMImageCoderDecodeScaleDownLimitBytes, 0)));
    bool firstOnly = im_optionBool(options, IMImageCoderDecodeFirstFrameOnly, false);

    std::string hint = typeHint(options);
    auto source = ImageSource::createWithoutCopy(*data, hint);
    // A hint that does not suit the data should not cost the decode, so a second try leaves the
    // type to the source.
    if (!source && !hint.empty()) source = ImageSource::createWithoutCopy(*data);
    if (!source) return nullptr;
    std::size_t n = source->count();
    if (n == 0) return nullptr;
    Value first = source->propertiesAtIndex(0);
    Size pixelSize{first[kPropertyPixelWidth].doubleOr(0), first[kPropertyPixelHeight].doubleOr(0)};
    if (limit > 0) {
        // The byte limit covers all frames together at 4 bytes a pixel and replaces any thumbnail
        // size the caller gave. The computed size already has the image's shape, so the ratio is
        // kept.
        thumbnail = IMImageCoderHelper::scaledSizeWithImageSize(pixelSize, limit, 4, n);
        preserve = true;
    }
    // Refused before any canvas is made: each frame is drawn on the full canvas before it is
    // made small, so many tiny frames on a huge canvas cost hours and gigabytes.
    if (!decodeWithinBounds(pixelSize, n, firstOnly, thumbnail)) return nullptr;
    if (firstOnly || n < 2) {
        auto result = createFrameAtIndex(0, *source, scale, preserve, thumbnail, lazy, false);
        if (result) setIm_imageFormat(*result, imageFormat());
        return result;
    }
    // No size was asked for, so the frames would be at full size.
    if (thumbnail.width <= 0 || thumbnail.height <= 0) {
        // The whole animation stays encoded in an animation representation; frames decode
        // when they are asked for.
        if (auto result = imageWithAnimatedRep(*data, scale)) {
            setIm_isDecoded(*result, !lazy);
            setIm_imageFormat(*result, imageFormat());
            return result;
        }
        // Else every frame at once at full size, which must fit the decoded bound too.
        if (!decodeWithinBounds(pixelSize, n, false, pixelSize)) return nullptr;
    }
    // A frame that fails to decode is dropped along with its duration, so the remaining pairs
    // still match. If none is left, the result is null.
    std::vector<IMImageFrame> frames;
    for (std::size_t i = 0; i < n; ++i)
        if (auto frame = createFrameAtIndex(i, *source, scale, preserve, thumbnail, lazy, false))
            frames.emplace_back(frame, frameDurationAtIndex(i, *source));
    auto result = IMImageCoderHelper::animatedImageWithFrames(frames);
    if (!result) return nullptr;
    // Has to follow animatedImageWithFrames, which sets the loop count to 0.
    setIm_imageLoopCount(*result, imageLoopCountWithSource(*source));
    setIm_imageFormat(*result, imageFormat());
    return result;
}

IMImagePtr IMImageIOAnimatedCoder::imageWithAnimatedRep(const Data& data, double scale) {
    auto rep = IMAnimatedImageRep::imageRepWithData(data);
    // Null here sends decodedImageWithData on to decoding every frame at once.
    if (!rep) return nullptr;
    // The image shows the representation's current bitmap while the representation keeps the
    // encoded animation. It is a copy, so the scale and counts set here stay off the
    // representation's own bitmap.
    auto image = std::make_shared<IMImage>(*rep->bitmap());
    image->setRepresentation(rep);
    image->setFrameCountProperty(rep->frameCount());
    image->setLoopCountProperty(rep->loopCount());
    image->setScale(scale);
    return image;
}

Value IMImageIOAnimatedCoder::destinationProperties(const IMImageCoderOptions& options,
                                                    Size firstPixelSize) {
    Dictionary properties;
    properties.set(kPropertyOrientation, 1);
    properties.set(kDestinationLossyCompressionQuality,
                   im_optionDouble(options, IMImageCoderEncodeCompressionQuality, 1.0));
    if (const Value* color = options.find(IMImageCoderEncodeBackgroundColor);
        color && color->colorValue())
        properties.set(kDestinationBackgroundColor, *color);
    Size box = im_optionSize(options, IMImageCoderEncodeMaxPixelSize);
    // The size cap is set only if the first frame exceeds the box on some side, so encoding does
    // not enlarge. A 4000 x 2000 frame with a 1000 x 1000 box gets a longest side of 1000.
    if (box.width > 0 && box.height > 0 && firstPixelSize.width > 0 && firstPixelSize.height > 0 &&
        (firstPixelSize.width > box.width || firstPixelSize.height > box.height))
        properties.set(kDestinationImageMaxPixelSize,
                       maxPixelSize(firstPixelSize.width, firstPixelSize.height, box, true));
    double maxFileSize = im_optionDouble(options, IMImageCoderEncodeMaxFileSize, 0);
    if (maxFileSize > 0) {
        properties.set(kDestinationRequestedFileSize, std::uint64_t(maxFileSize));
        // A requested file size takes the place of the quality, so the encoder does not receive
        // two competing targets.
        properties.remove(kDestinationLossyCompressionQuality);
    }
    properties.set(kDestinationEmbedThumbnail,
                   im_optionBool(options, IMImageCoderEncodeEmbedThumbnail, false));
    return Value(properties);
}

std::optional<Data>
IMImageIOAnimatedCoder::encodedDataWithImage(const IMImagePtr& image, IMImageFormat format,
                                             const IMImageCoderOptions& options) {
    if (!image || format != imageFormat()) return std::nullopt;
    auto frames = IMImageCoderHelper::framesFromAnimatedImage(image);
    // A still image becomes a list of one frame with duration 0, so both kinds go through
    // encodedDataWithFrames.
    std::vector<IMImageFrame> list = frames ? *frames : std::vector<IMImageFrame>{{image, 0}};
    return encodedDataWithFrames(list, im_imageLoopCount(*image), format, options);
}

std::optional<Data>
IMImageIOAnimatedCoder::encodedDataWithFrames(const std::vector<IMImageFrame>& frames,
                                              std::uint64_t loopCount, IMImageFormat format,
                                              const IMImageCoderOptions& options) {
    // The first frame must have a bitmap because its size determines the properties used for every
    // frame.
    if (frames.empty() || !frames.front().image || !frames.front().image->hasBitmap())
        return std::nullopt;
    auto destination = ImageDestination::create(im_UTTypeFromImageFormat(format), frames.size());
    if (!destination) return std::nullopt;
    const IMImage& first = *frames.front().image;
    Value properties =
        destinationProperties(options, {double(first.width()), double(first.height())});
    if (im_optionBool(options, IMImageCoderEncodeFirstFrameOnly, false) || frames.size() < 2) {
        destination->addImage(first, properties);
    } else {
        // The loop count goes on the whole file, while the delays below go on the single frames.
        destination->setProperties(Value(
            Dictionary{{dictionaryProperty(), Dictionary{{loopCountProperty(), loopCount}}}}));
        for (const auto& frame : frames) {
            // One missing image gives up the whole encoding, since leaving it out would shorten
            // the animation unnoticed.
            if (!frame.image) return std::nullopt;
            // Each frame starts from a fresh copy of the shared properties and adds its own delay.
            Value withDelay = properties;
            withDelay.mutableDictionary()->set(dictionaryProperty(),
                                               Dictionary{{delayTimeProperty(), frame.duration}});
            destination->addImage(*frame.image, withDelay);
        }
    }
    return destination->finalize();
}

// The default for lazy decoding is passed in because it differs by use: the instances made below
// pass false, so their frames are marked decoded, while decodedImageWithData defaults to true.
void IMImageIOAnimatedCoder::readOptions(const IMImageCoderOptions& options, bool lazyDefault) {
    scale_ = std::max(im_optionDouble(options, IMImageCoderDecodeScaleFactor, 1), 1.0);
    thumbnailSize_ = im_optionSize(options, IMImageCoderDecodeThumbnailPixelSize);
    preserveAspectRatio_ = im_optionBool(options, IMImageCoderDecodePreserveAspectRatio, true);
    limitBytes_ = std::uint64_t(
        std::max(0.0, im_optionDouble(options, IMImageCoderDecodeScaleDownLimitBytes, 0)));
    lazyDecode_ = im_optionBool(options, IMImageCoderDecodeUseLazyDecoding, lazyDefault);
    firstFrameOnly_ = im_optionBool(options, IMImageCoderDecodeFirstFrameOnly, false);
}

bool IMImageIOAnimatedCoder::canIncrementalDecodeFromData(const Data* data) {
    return canDecodeFromData(data);
}

std::shared_ptr<IMProgressiveImageCoder>
IMImageIOAnimatedCoder::initIncrementalWithOptions(const IMImageCoderOptions& options) {
    auto coder = makeInstance();
    // There are no bytes to sniff yet, so the source is told the type from the hook.
    coder->imageSource_ = ImageSource::createIncremental(coder->imageUTType());
    coder->incremental_ = true;
    coder->readOptions(options, false);
    return coder;
}

void IMImageIOAnimatedCoder::updateIncrementalData(const Data& data, bool finished) {
    // Under the lock: a player may be decoding frames from the source on another thread.
    std::lock_guard lock(lock_);
    // Data after the final call is ignored, and so is data after a refusal, which leaves no
    // source.
    if (finished_ || !imageSource_) return;
    // The new data replaces the old and is not appended, so each call must bring all bytes from
    // the start.
    imageData_ = data;
    finished_ = finished;
    imageSource_->updateData(data, finished);
    // The size is read once, as soon as the source reports a first frame, and kept for later
    // updates.
    if (width_ + height_ == 0 && imageSource_->count() > 0) {
        Value p = imageSource_->propertiesAtIndex(0);
        width_ = std::uint64_t(p[kPropertyPixelWidth].int64Or(0));
        height_ = std::uint64_t(p[kPropertyPixelHeight].int64Or(0));
    }
    // Scanned again on each update, because new data can bring more frames. It must come before
    // the limit and bounds below, which use the new frame count.
    scanAndCheckFramesValidWithImageSource(imageSource_.get());
    // Each new frame shrinks the share of the others: a limit of 4,000,000 bytes allows 1,000,000
    // pixels for one frame but 100,000 each for ten. The size is therefore computed anew on every
    // update.
    if (limitBytes_ > 0) {
        thumbnailSize_ = IMImageCoderHelper::scaledSizeWithImageSize(
            {double(width_), double(height_)}, limitBytes_, 4, frameCount_);
        preserveAspectRatio_ = true;
    }
    // The whole decode's bounds, on the frames arrived so far and before any is decoded: past
    // them the decode is refused for good (more data only brings more frames) and what was
    // read is let go, so partial and final images alike are none.
    if (!decodeWithinBounds({double(width_), double(height_)}, frameCount_, firstFrameOnly_,
                            thumbnailSize_)) {
        // The missing source is what makes the refusal last: the update and the partial image both
        // stop on it, and the emptied frame list stops requests by index.
        imageSource_.reset();
        imageData_ = Data();
        frames_.clear();
        frameCount_ = 0;
    }
}

IMImagePtr
IMImageIOAnimatedCoder::incrementalDecodedImageWithOptions(const IMImageCoderOptions& options) {
    std::lock_guard lock(lock_);
    if (width_ + height_ == 0 || !imageSource_) return nullptr;
    // The options of this call may give another scale; otherwise the one from the start of the
    // decode holds.
    double scale = std::max(im_optionDouble(options, IMImageCoderDecodeScaleFactor, scale_), 1.0);
    auto image = createFrameAtIndex(0, *imageSource_, scale, preserveAspectRatio_, thumbnailSize_,
                                    lazyDecode_, false);
    if (image) setIm_imageFormat(*image, imageFormat());
    return image;
}

bool IMImageIOAnimatedCoder::scanAndCheckFramesValidWithImageSource(ImageSource* source) {
    if (!source) return false;
    loopCount_ = imageLoopCountWithSource(*source);
    // The durations are gathered apart and moved in at the end, so frames_ and frameCount_ change
    // together. This takes no lock itself: the update calls it with lock_ held, and the other
    // caller runs before the coder is handed out.
    std::vector<double> frames;
    for (std::size_t i = 0; i < source->count(); ++i)
        frames.push_back(frameDurationAtIndex(i, *source));
    if (frames.size() != source->count()) return false;
    frames_ = std::move(frames);
    frameCount_ = frames_.size();
    return true;
}

std::shared_ptr<IMAnimatedImageCoder>
IMImageIOAnimatedCoder::initWithAnimatedImageData(const Data* data,
                                                  const IMImageCoderOptions& options) {
    if (!data) return nullptr;
    // No lock is needed in this method, as nobody else has the new coder until it is returned.
    auto coder = makeInstance();
    // The source reads the coder's own copy, which never changes after this.
    coder->imageData_ = *data;
    coder->imageSource_ = ImageSource::createWithoutCopy(coder->imageData_);
    if (!coder->imageSource_ ||
        !coder->scanAndCheckFramesValidWithImageSource(coder->imageSource_.get()))
        return nullptr;
    coder->readOptions(options, false);
    // The canvas size and the frame count from the scan above must both be known before the bounds
    // check and the limit below use them.
    Value first = coder->imageSource_->propertiesAtIndex(0);
    coder->width_ = std::uint64_t(first[kPropertyPixelWidth].int64Or(0));
    coder->height_ = std::uint64_t(first[kPropertyPixelHeight].int64Or(0));
    // Every frame is composed on the whole canvas before it is shown or made small, so one
    // showing of the animation costs canvas x frames whatever the frames' own size: past the
    // composing bound (10,000 one-pixel frames on a 10000 x 10000 screen) it is refused before
    // any canvas is made.
    if (!decodeWithinBounds({double(coder->width_), double(coder->height_)}, coder->frameCount_,
                            false, {}))
        return nullptr;
    if (coder->limitBytes_ > 0) {
        coder->thumbnailSize_ = IMImageCoderHelper::scaledSizeWithImageSize(
            {double(coder->width_), double(coder->height_)}, coder->limitBytes_, 4,
            coder->frameCount_);
        coder->preserveAspectRatio_ = true;
    }
    return coder;
}

const Data* IMImageIOAnimatedCoder::animatedImageData() const {
    // Points into the coder itself, so it must not outlive the coder, and in an incremental decode
    // the contents change with each update.
    return &imageData_;
}
std::uint64_t IMImageIOAnimatedCoder::animatedImageFrameCount() const {
    std::lock_guard lock(lock_);
    return frameCount_;
}
std::uint64_t IMImageIOAnimatedCoder::animatedImageLoopCount() const {
    return loopCount_;
}

IMImagePtr IMImageIOAnimatedCoder::animatedImageFrameAtIndex(std::uint64_t index) {
    // The source decodes frames in order and keeps a canvas, so one frame at a time, whether
    // the data is still arriving or not.
    std::lock_guard lock(lock_);
    // Checked against the frames scanned so far, so a frame that has not arrived yet gives null
    // and can be asked for again later.
    if (index >= frames_.size()) return nullptr;
    return safeAnimatedImageFrameAtIndex(index);
}

// Takes no lock, so the caller must hold lock_, as animatedImageFrameAtIndex does. Scale, size and
// laziness are those read when the coder was made, or as the byte limit has set them since.
IMImagePtr IMImageIOAnimatedCoder::safeAnimatedImageFrameAtIndex(std::uint64_t index) {
    if (!imageSource_) return nullptr;
    auto image = createFrameAtIndex(std::size_t(index), *imageSource_, scale_, preserveAspectRatio_,
                                    thumbnailSize_, lazyDecode_, true);
    if (image) setIm_imageFormat(*image, imageFormat());
    return image;
}

double IMImageIOAnimatedCoder::animatedImageDurationAtIndex(std::uint64_t index) {
    std::lock_guard lock(lock_);
    // A result of 0 means there is no such frame, since scanned durations are at least 0.011.
    return index < frames_.size() ? frames_[index] : 0;
}

} // namespace qx::imaging
