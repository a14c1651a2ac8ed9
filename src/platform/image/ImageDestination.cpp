/*
 * Collects images with their settings and passes them to the writer for the chosen type. create
 * admits the types in writableTypes, addImage turns loose properties into a checked
 * DestinationImage, and finalize picks the writer. One bad image sets failed_, which nothing here
 * resets, so finalize then yields no file even if the other images were fine.
 */
#include "platform/image/ImageDestination.h"

#include "platform/image/ImageSource.h"

#include <algorithm>
#include <cmath>

namespace qx {
namespace {

// Searches the dictionaries in the order listed, whatever the destination's type, and the first
// value that is not nil wins. A delay under the GIF dictionary therefore also serves a PNG.
const Value& formatValue(const Value& properties, const char* key) {
    for (const char* dictionary : {kPropertyGIFDictionary, kPropertyPNGDictionary,
                                   kPropertyWebPDictionary, kPropertyHEICSDictionary}) {
        const Value& v = properties[dictionary][key];
        if (!v.isNil()) return v;
    }
    // The result is a reference, so the nil fallback must outlive the call.
    static const auto* none = new Value(); // lives for the process, as writableTypes
    return *none;
}

} // namespace

const std::vector<std::string>& ImageDestination::writableTypes() {
    // Lives for the process: an encode on a detached worker thread may ask during exit.
    static const auto* types = new std::vector<std::string>{kTypeJPEG, kTypePNG,  kTypeGIF,
                                                            kTypeTIFF, kTypeWebP, kTypeHEIC};
    return *types;
}

std::unique_ptr<ImageDestination> ImageDestination::create(const std::string& type, std::size_t) {
    const auto& types = writableTypes();
    if (std::find(types.begin(), types.end(), type) == types.end()) return nullptr;
    return std::unique_ptr<ImageDestination>(new ImageDestination(type));
}

void ImageDestination::addImage(const Image& image, const Value& properties) {
    // Stored before the checks, so imageProperties also lists images that are refused below.
    properties_.push_back(properties);
    // The pixel buffer must hold the full height at the stated stride, or a writer walking the
    // rows would run past its end.
    if (!image.hasBitmap() ||
        image.bytesPerRow() * std::size_t(image.height()) > image.pixels().size()) {
        failed_ = true;
        return;
    }
    DestinationImage entry;
    entry.image = std::make_shared<Image>(image);
    std::int64_t maxPixels = properties[kDestinationImageMaxPixelSize].int64Or(0);
    int longer = std::max(image.width(), image.height());
    if (maxPixels > 0 && longer > maxPixels) {
        // With a limit of 1000, 4000 x 3000 gets f = 0.25 and becomes 1000 x 750. The lower bound
        // of 1 keeps a very thin image from rounding to an empty side.
        double f = double(maxPixels) / longer;
        entry.image = image.resampled(std::max(1, int(std::lround(image.width() * f))),
                                      std::max(1, int(std::lround(image.height() * f))));
        if (!entry.image) {
            failed_ = true;
            return;
        }
    }
    const Value& delay = formatValue(properties, kPropertyDelayTime);
    if (!delay.isNil()) entry.delay = delay.doubleOr(0.1);
    const Value& quality = properties[kDestinationLossyCompressionQuality];
    if (!quality.isNil()) entry.quality = std::clamp(quality.doubleOr(1.0), 0.0, 1.0);
    entry.background = properties[kDestinationBackgroundColor].colorValue();
    // A negative request is raised to 0 first, as the unsigned conversion would turn it into a
    // huge size.
    entry.requestedFileSize = std::uint64_t(
        std::max<std::int64_t>(0, properties[kDestinationRequestedFileSize].int64Or(0)));
    images_.push_back(std::move(entry));
}

std::optional<Data> ImageDestination::finalize() {
    if (failed_ || images_.empty()) return std::nullopt;
    // A missing or negative loop count becomes 0; the JPEG, HEIC and TIFF writers are not given
    // it.
    std::uint64_t loop = std::uint64_t(
        std::max<std::int64_t>(0, formatValue(container_, kPropertyLoopCount).int64Or(0)));
    if (type_ == kTypeJPEG) return writeJPEG(images_);
    if (type_ == kTypePNG) return writePNG(images_, loop);
    if (type_ == kTypeGIF) return writeGIF(images_, loop);
    if (type_ == kTypeWebP) return writeWebP(images_, loop);
    if (type_ == kTypeHEIC) return writeHEIC(images_);
    if (type_ == kTypeTIFF) return writeTIFF(images_);
    return std::nullopt;
}

} // namespace qx
