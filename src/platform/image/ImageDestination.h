#pragma once
#include "platform/foundation/Data.h"
#include "platform/foundation/Value.h"
#include "platform/image/Image.h"
#include "platform/image/ImageTypes.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qx {

// Property names a destination reads for each image, as the platform's image I/O names them.
inline constexpr const char* kDestinationLossyCompressionQuality =
    "kCGImageDestinationLossyCompressionQuality";
inline constexpr const char* kDestinationBackgroundColor = "kCGImageDestinationBackgroundColor";
inline constexpr const char* kDestinationImageMaxPixelSize = "kCGImageDestinationImageMaxPixelSize";
inline constexpr const char* kDestinationRequestedFileSize = "kCGImageDestinationRequestedFileSize";
inline constexpr const char* kDestinationEmbedThumbnail = "kCGImageDestinationEmbedThumbnail";

// One image handed to a format writer, with what its properties asked for.
struct DestinationImage {
    std::shared_ptr<Image> image; // already fitted into the maximum pixel size
    double delay = 0.1;
    double quality = 1.0;
    std::optional<Color> background;
    std::uint64_t requestedFileSize = 0;
};

// The platform's image destination: collects images with their properties and writes them as
// one file of a writable format (multi-image for GIF, animated PNG and animated WebP; the
// first image for the others).
class ImageDestination {
public:
    // None for a type that cannot be written.
    static std::unique_ptr<ImageDestination> create(const std::string& type, std::size_t count);
    static const std::vector<std::string>& writableTypes();

    // Container properties: the loop count under the format's dictionary.
    void setProperties(const Value& properties) { container_ = properties; }
    void addImage(const Image& image, const Value& properties);
    // The encoded file; none when an image could not be written.
    std::optional<Data> finalize();

    // The properties each added image came with, as given.
    const std::vector<Value>& imageProperties() const { return properties_; }

private:
    explicit ImageDestination(std::string type) : type_(std::move(type)) {}
    std::string type_;
    Value container_;
    std::vector<Value> properties_;
    std::vector<DestinationImage> images_;
    bool failed_ = false;
};

std::optional<Data> writeJPEG(const std::vector<DestinationImage>& images);
std::optional<Data> writePNG(const std::vector<DestinationImage>& images, std::uint64_t loopCount);
std::optional<Data> writeGIF(const std::vector<DestinationImage>& images, std::uint64_t loopCount);
std::optional<Data> writeWebP(const std::vector<DestinationImage>& images, std::uint64_t loopCount);
std::optional<Data> writeHEIC(const std::vector<DestinationImage>& images);
std::optional<Data> writeTIFF(const std::vector<DestinationImage>& images);

} // namespace qx
