/*
 * Turns image bytes, files, named assets or archives into an image that is either animated,
 * holding a coder, or still, holding none. The data, file and name factories funnel into
 * imageWithData, which tries the animating coders first and falls back to a still decode;
 * initWithAnimatedCoder keeps the coder only for more than one frame. That pointer decides the
 * rest: without it the frame count is 0 and preloading does nothing. Preloaded frames sit behind
 * framesLock_ with an atomic flag in front, and frame reads go to the coder when they are absent.
 */
#include "imaging/animated/IMAnimatedImage.h"

#include "imaging/coders/IMImageCodersManager.h"
#include "imaging/coders/IMImageIOAnimatedCoder.h"
#include "imaging/coders/IMImageMetadata.h"
#include "imaging/transform/IMImageAssetManager.h"
#include "platform/image/ImageDestination.h"

#include <fstream>
#include <iterator>

namespace qx::imaging {
namespace {

// The first coder, from the most recently added, that animates and claims the data.
IMAnimatedImageCoderPtr animatedCoderFor(const Data& data, const IMImageCoderOptions& options,
                                         bool& matched) {
    auto coders = IMImageCodersManager::sharedManager()->coders();
    matched = false;
    // Walks backwards so that a coder added later takes precedence over earlier ones for the same
    // data.
    for (auto it = coders.rbegin(); it != coders.rend(); ++it) {
        auto animated = std::dynamic_pointer_cast<IMAnimatedImageCoder>(*it);
        if (!animated || !animated->canDecodeFromData(&data)) continue;
        // The first claim ends the search: if this coder then yields null, older ones are not
        // tried, and matched tells that apart from no claim at all.
        matched = true;
        return animated->initWithAnimatedImageData(&data, options);
    }
    return nullptr;
}

// A file that can't be opened gives nullopt, while an empty one gives empty Data, which
// imageWithData turns into null.
std::optional<Data> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return Data(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

double IMScaleFromFilePath(const std::string& path) {
    if (path.empty() || path.back() == '/') return 1;
    std::size_t slash = path.rfind('/'), dot = path.rfind('.');
    // A dot starts an extension only after the last slash, so "a.b/cat@2x" is kept whole and still
    // names scale 2.
    std::string stem = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                           ? path.substr(0, dot)
                           : path;
    std::size_t at = stem.rfind('@');
    // The shortest valid suffix is three characters, such as "@2x"; this check also guarantees
    // that number below is not empty.
    if (at == std::string::npos || stem.back() != 'x' || stem.size() - at < 3) return 1;
    std::string number = stem.substr(at + 1, stem.size() - at - 2);
    // "@[0-9]+\.?[0-9]*x" at the end of the stem.
    std::size_t digits = 0, dots = 0;
    for (char c : number) {
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c == '.' && digits > 0 && dots == 0)
            ++dots;
        else
            return 1;
    }
    if (digits == 0 || number.front() == '.') return 1;
    double value = 0, fraction = 0.1;
    bool afterDot = false;
    for (char c : number) {
        if (c == '.')
            afterDot = true;
        else if (afterDot)
            value += (c - '0') * fraction, fraction /= 10;
        else
            value = value * 10 + (c - '0');
    }
    // The result can be below 1, as "@0x" gives 0; the factories raise the scale they set on the
    // image to at least 1.
    return value;
}

std::shared_ptr<IMAnimatedImage>
IMAnimatedImage::imageWithData(const Data& data, double scale, const IMImageCoderOptions& options) {
    if (data.empty()) return nullptr;
    IMImageCoderOptions decodeOptions = options;
    // The scale argument takes the place of a scale factor the caller may have put in options.
    decodeOptions.set(IMImageCoderDecodeScaleFactor, scale);
    bool matched = false;
    if (auto coder = animatedCoderFor(data, decodeOptions, matched))
        return initWithAnimatedCoder(coder, scale);
    // Reached when no animating coder claims the data, or when the one that does can't be set up
    // from it.
    auto still = IMImageCodersManager::sharedManager()->decodedImageWithData(&data, decodeOptions);
    if (!still) return nullptr;
    auto image = std::make_shared<IMAnimatedImage>(*still);
    image->setScale(std::max(scale, 1.0));
    // The copy may bring these along from the decoded image; they are reset because this object
    // has no coder to back an animation.
    image->setRepresentation(nullptr);
    image->setFrameCountProperty(0);
    image->setLoopCountProperty(0);
    return image;
}

std::shared_ptr<IMAnimatedImage>
IMAnimatedImage::initWithAnimatedCoder(const IMAnimatedImageCoderPtr& coder, double scale) {
    if (!coder) return nullptr;
    // Frame 0 becomes the bitmap of the object itself, so a coder that can't deliver it yields no
    // image at all.
    auto first = coder->animatedImageFrameAtIndex(0);
    if (!first) return nullptr;
    auto image = std::make_shared<IMAnimatedImage>(*first);
    image->setScale(std::max(scale, 1.0));
    // A coder with a single frame is let go, so the resulting still reports 0 frames, not 1, and
    // no animated data.
    if (coder->animatedImageFrameCount() > 1) image->animatedCoder_ = coder;
    return image;
}

std::shared_ptr<IMAnimatedImage> IMAnimatedImage::imageWithContentsOfFile(const std::string& path) {
    auto data = readFile(path);
    if (!data) return nullptr;
    IMImageCoderOptions options;
    std::size_t slash = path.rfind('/'), dot = path.rfind('.');
    // The hint needs at least one character after the dot: "cat.gif" gives "gif", while "cat."
    // gives no hint.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash) &&
        dot + 1 < path.size())
        options.set(IMImageCoderDecodeFileExtensionHint, path.substr(dot + 1));
    return imageWithData(*data, IMScaleFromFilePath(path), options);
}

std::shared_ptr<IMAnimatedImage>
IMAnimatedImage::imageNamed(const std::string& name, const std::string& bundle, double scale) {
    if (name.empty()) return nullptr;
    auto manager = IMImageAssetManager::sharedAssetManager();
    // Lookup is by name alone, so bundle and scale play no part in a hit. A stored image of
    // another class casts to null and the file is read instead.
    auto stored = std::dynamic_pointer_cast<IMAnimatedImage>(manager->imageForName(name));
    if (stored) return stored;
    // The scale goes in by pointer so the manager can change it; whatever value it holds
    // afterwards is used for the decode below.
    auto path = manager->getPathForName(name, bundle, &scale);
    if (!path) return nullptr;
    auto data = readFile(*path);
    if (!data) return nullptr;
    auto image = imageWithData(*data, scale);
    if (image) manager->storeImage(image, name);
    return image;
}

std::shared_ptr<IMAnimatedImage> IMAnimatedImage::im_imageWithData(const Data* data, double scale,
                                                                   bool firstFrameOnly) {
    if (!data) return nullptr;
    return imageWithData(*data, scale, {{IMImageCoderDecodeFirstFrameOnly, firstFrameOnly}});
}

const Data* IMAnimatedImage::animatedImageData() const {
    return animatedCoder_ ? animatedCoder_->animatedImageData() : nullptr;
}
std::uint64_t IMAnimatedImage::animatedImageFrameCount() const {
    return animatedCoder_ ? animatedCoder_->animatedImageFrameCount() : 0;
}
std::uint64_t IMAnimatedImage::animatedImageLoopCount() const {
    return animatedCoder_ ? animatedCoder_->animatedImageLoopCount() : 0;
}

IMImagePtr IMAnimatedImage::animatedImageFrameAtIndex(std::uint64_t index) {
    // Besides the range, this guards the coder: without one the count is 0, so animatedCoder_ is
    // never null past this line.
    if (index >= animatedImageFrameCount()) return nullptr;
    if (allFramesLoaded_) {
        std::lock_guard lock(framesLock_);
        // Checked again under the lock because unloadAllFrames may drop the frames after the flag
        // was read; the coder then decodes the frame instead.
        if (loadedAnimatedImageFrames_ && index < loadedAnimatedImageFrames_->size())
            return (*loadedAnimatedImageFrames_)[index].image;
    }
    return animatedCoder_->animatedImageFrameAtIndex(index);
}

double IMAnimatedImage::animatedImageDurationAtIndex(std::uint64_t index) {
    if (index >= animatedImageFrameCount()) return 0;
    if (allFramesLoaded_) {
        std::lock_guard lock(framesLock_);
        if (loadedAnimatedImageFrames_ && index < loadedAnimatedImageFrames_->size())
            return (*loadedAnimatedImageFrames_)[index].duration;
    }
    return animatedCoder_->animatedImageDurationAtIndex(index);
}

IMImageFormat IMAnimatedImage::animatedImageFormat() const {
    return im_imageFormatForImageData(animatedImageData());
}

void IMAnimatedImage::preloadAllFrames() {
    if (!animatedCoder_ || allFramesLoaded_) return;
    // Held at once the frames must fit the bound of a whole-animation decode; a larger one
    // keeps decoding its frames on demand.
    double frameBytes = double(width()) * double(height()) * 4;
    // The estimate is four bytes per pixel at this image's size: 500 x 400 with 50 frames is
    // 800,000 * 50 = 40,000,000 bytes. Working in double keeps large products from wrapping
    // around.
    if (frameBytes * double(animatedImageFrameCount()) >
        double(IMImageIOAnimatedCoder::kMaxDecodedBytes))
        return;
    auto frames = std::make_shared<std::vector<IMImageFrame>>();
    // Decoding runs before the lock is taken, so readers of other frames aren't held up by it.
    for (std::uint64_t i = 0; i < animatedImageFrameCount(); ++i)
        frames->emplace_back(animatedCoder_->animatedImageFrameAtIndex(i),
                             animatedCoder_->animatedImageDurationAtIndex(i));
    {
        std::lock_guard lock(framesLock_);
        loadedAnimatedImageFrames_ = std::move(frames);
    }
    // Set only after the frames are in place, so that a reader who sees true can expect to find
    // them.
    allFramesLoaded_ = true;
}

void IMAnimatedImage::unloadAllFrames() {
    if (!animatedCoder_ || !allFramesLoaded_) return;
    std::lock_guard lock(framesLock_);
    loadedAnimatedImageFrames_.reset();
    allFramesLoaded_ = false;
}

std::optional<Data> IMAnimatedImage::im_imageData() {
    // An animated image hands back its coder's bytes as they are, which avoids the loss of
    // encoding again.
    if (const Data* data = animatedImageData()) return *data;
    return im_imageDataAsFormat(animatedImageFormat());
}

std::optional<Data> IMAnimatedImage::im_imageDataAsFormat(IMImageFormat format, double quality,
                                                          bool firstFrameOnly) {
    if (quality == 1.0 && format == animatedImageFormat())
        if (const Data* data = animatedImageData()) return *data;
    IMImageCoderOptions options{{IMImageCoderEncodeCompressionQuality, quality},
                                {IMImageCoderEncodeFirstFrameOnly, firstFrameOnly}};
    auto manager = IMImageCodersManager::sharedManager();
    if (animatedImageFrameCount() <= 1) {
        // Copying to the base class gives the encoder a plain IMImage, without the animated
        // interface.
        auto still = std::make_shared<IMImage>(static_cast<const IMImage&>(*this));
        if (auto data = manager->encodedDataWithImage(still, format, options)) return data;
    }
    std::vector<IMImageFrame> frames;
    // Going through the accessors reuses preloaded frames and durations and decodes the others on
    // demand.
    for (std::uint64_t i = 0; i < animatedImageFrameCount(); ++i)
        frames.emplace_back(animatedImageFrameAtIndex(i), animatedImageDurationAtIndex(i));
    return manager->encodedDataWithFrames(frames, animatedImageLoopCount(), format, options);
}

Dictionary IMAnimatedImage::encodeWithCoder() const {
    Dictionary archive;
    auto png = ImageDestination::create(kTypePNG, 1);
    png->addImage(static_cast<const IMImage&>(*this), Value(Dictionary{}));
    archive.set("image", png->finalize().value_or(Data{}));
    archive.set("scale", scale());
    // Stills leave this key out, which is what sends initWithCoder to the PNG.
    if (const Data* data = animatedImageData()) archive.set("animatedImageData", *data);
    return archive;
}

std::shared_ptr<IMAnimatedImage> IMAnimatedImage::initWithCoder(const Dictionary& archive) {
    double scale = archive.get("scale").doubleOr(1);
    const Value& animatedData = archive.get("animatedImageData");
    if (const Data* data = animatedData.data()) {
        bool matched = false;
        auto coder = animatedCoderFor(*data, {{IMImageCoderDecodeScaleFactor, scale}}, matched);
        // Animated data is preferred, but only if a coder still finds more than one frame in it;
        // otherwise the archived PNG restores a still.
        if (coder && coder->animatedImageFrameCount() > 1)
            return initWithAnimatedCoder(coder, scale);
    }
    const Data* still = archive.get("image").data();
    if (!still) return nullptr;
    auto bitmap = IMImage::decode(*still);
    if (!bitmap) return nullptr;
    auto image = std::make_shared<IMAnimatedImage>(*bitmap);
    // Applies the same floor of 1 as the other factories, so an archived scale of 0.5 comes back
    // as 1.
    image->setScale(std::max(scale, 1.0));
    return image;
}

} // namespace qx::imaging
