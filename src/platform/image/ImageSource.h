#pragma once
#include "platform/foundation/Data.h"
#include "platform/foundation/Value.h"
#include "platform/image/Image.h"
#include "platform/image/ImageTypes.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qx {

// Property names of frames and containers, as the platform's image I/O names them.
inline constexpr const char* kPropertyPixelWidth = "PixelWidth";
inline constexpr const char* kPropertyPixelHeight = "PixelHeight";
inline constexpr const char* kPropertyOrientation = "Orientation";
inline constexpr const char* kPropertyGIFDictionary = "{GIF}";
inline constexpr const char* kPropertyPNGDictionary = "{PNG}";
inline constexpr const char* kPropertyWebPDictionary = "{WebP}";
inline constexpr const char* kPropertyHEICSDictionary = "{HEICS}";
inline constexpr const char* kPropertyDelayTime = "DelayTime";
inline constexpr const char* kPropertyUnclampedDelayTime = "UnclampedDelayTime";
inline constexpr const char* kPropertyLoopCount = "LoopCount";

// One format's reader over (a prefix of) encoded data. Sizes and frame rectangles are checked
// against the bytes and against Image::kMaxPixels before anything is allocated.
class ImageReader {
public:
    virtual ~ImageReader() = default;
    // Reads what the data holds so far; false when not even the header is readable.
    virtual bool parse(const Data& data, bool final) = 0;
    // Frames whose data is complete (the last may be partial for progressive formats).
    virtual std::size_t frameCount() const = 0;
    virtual Value containerProperties() const { return Value(Dictionary{}); }
    virtual Value frameProperties(std::size_t index) const = 0;
    // The frame decoded; when maxPixelSize is not 0 the codec may decode smaller (never below
    // it on the longer side) where it can do so cheaply.
    virtual std::shared_ptr<Image> decodeFrame(std::size_t index, int maxPixelSize) = 0;
};

// The platform's image source: reads the frames, their properties and thumbnails of encoded
// data of any readable format, whole or as it arrives (incremental). A source is used by one
// thread at a time.
class ImageSource {
public:
    // None when no reader recognises the data. The hint is tried first.
    static std::unique_ptr<ImageSource> create(const Data& data, const std::string& typeHint = {});
    // The same over data the caller keeps unchanged for as long as the source lives (no copy).
    static std::unique_ptr<ImageSource> createWithoutCopy(const Data& data,
                                                          const std::string& typeHint = {});
    static std::unique_ptr<ImageSource> createIncremental(const std::string& typeHint = {});
    // The identifiers of the formats the sources read.
    static const std::vector<std::string>& readableTypes();
    // The reader of one type; none for types that are sniffed but not decoded.
    static std::unique_ptr<ImageReader> readerForType(const std::string& type);
    // The type identifier the data's first bytes announce; empty when unknown.
    static std::string sniffType(const Data& data);

    // All data received so far (the whole prefix) and whether it is complete.
    void updateData(const Data& data, bool final);

    const std::string& type() const { return type_; }
    std::size_t count() const;
    Value properties() const;
    Value propertiesAtIndex(std::size_t index) const;
    std::shared_ptr<Image> createImageAtIndex(std::size_t index);
    // A thumbnail whose longer side is at most maxPixelSize, upright when withTransform.
    std::shared_ptr<Image> createThumbnailAtIndex(std::size_t index, int maxPixelSize,
                                                  bool withTransform);
    const Data& data() const { return *view_; }

private:
    ImageSource() = default;
    bool attach(const std::string& typeHint);

    Data data_;
    const Data* view_ = &data_; // data_, or the caller's data
    bool final_ = false;
    bool parsed_ = false;
    std::string type_;
    std::string hint_;
    std::unique_ptr<ImageReader> reader_;
};

} // namespace qx
