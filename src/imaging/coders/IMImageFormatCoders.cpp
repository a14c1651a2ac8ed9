/*
 * Gives the shared animated coder what it needs to know about each format, and decides which data
 * and formats each coder claims. The macro writes the hooks for all four coders; the decoding and
 * encoding code of the base class calls them to find delays and loop counts in the properties of a
 * source and to write them to a destination. GIF and PNG are claimed by format alone, while HEIC
 * and WebP are claimed only if the platform also lists the type as readable or writable.
 */
#include "imaging/coders/IMImageFormatCoders.h"

#include "imaging/IMKeptForProcess.h"
namespace qx::imaging {

// The delay and loop count names are the same for all four coders; what differs is the dictionary
// they are looked up in. The value of loops is used when that dictionary has no numeric loop
// count. The shared object serves whole decodes and encodes, while the state of a single image
// lives in objects from makeInstance. A hook added to the base class needs a definition here and a
// declaration in the header's macro.
#define QX_IM_HOOKS(Name, format, type, dictionary, loops)                                         \
    std::shared_ptr<Name> Name::sharedCoder() {                                                    \
        static const auto& shared = IMKeptForProcess(std::make_shared<Name>());                    \
        return shared;                                                                             \
    }                                                                                              \
    IMImageFormat Name::imageFormat() const {                                                      \
        return format;                                                                             \
    }                                                                                              \
    std::string Name::imageUTType() const {                                                        \
        return type;                                                                               \
    }                                                                                              \
    std::string Name::dictionaryProperty() const {                                                 \
        return dictionary;                                                                         \
    }                                                                                              \
    std::string Name::unclampedDelayTimeProperty() const {                                         \
        return kPropertyUnclampedDelayTime;                                                        \
    }                                                                                              \
    std::string Name::delayTimeProperty() const {                                                  \
        return kPropertyDelayTime;                                                                 \
    }                                                                                              \
    std::string Name::loopCountProperty() const {                                                  \
        return kPropertyLoopCount;                                                                 \
    }                                                                                              \
    std::uint64_t Name::defaultLoopCount() const {                                                 \
        return loops;                                                                              \
    }

// The dictionary has to belong to the format: with a wrong one every delay would read as missing,
// and frameDurationAtIndex would give each frame 0.1 seconds.
QX_IM_HOOKS(IMImageGIFCoder, IMImageFormatGIF, kTypeGIF, kPropertyGIFDictionary, 1)
QX_IM_HOOKS(IMImageAPNGCoder, IMImageFormatPNG, kTypePNG, kPropertyPNGDictionary, 0)
QX_IM_HOOKS(IMImageHEICCoder, IMImageFormatHEIC, kTypeHEIC, kPropertyHEICSDictionary, 0)
QX_IM_HOOKS(IMImageAWebPCoder, IMImageFormatWebP, kTypeWebP, kPropertyWebPDictionary, 0)

#undef QX_IM_HOOKS

bool IMImageGIFCoder::canDecodeFromData(const Data* data) {
    // Null or empty data sniffs as Undefined, which equals no coder's format, so this needs no
    // check of its own.
    return im_imageFormatForImageData(data) == IMImageFormatGIF;
}
bool IMImageGIFCoder::canEncodeToFormat(IMImageFormat format) {
    // The platform's list of writable types is not asked here; if no destination can be made,
    // encodedDataWithFrames returns none.
    return format == IMImageFormatGIF;
}
bool IMImageAPNGCoder::canDecodeFromData(const Data* data) {
    // The signature byte does not tell a still PNG from an animated one; the frame count of the
    // source settles that during decoding.
    return im_imageFormatForImageData(data) == IMImageFormatPNG;
}
bool IMImageAPNGCoder::canEncodeToFormat(IMImageFormat format) {
    return format == IMImageFormatPNG;
}

bool IMImageHEICCoder::canDecodeFromData(const Data* data) {
    IMImageFormat f = im_imageFormatForImageData(data);
    // The sniffed format itself is looked up, so HEIC and HEIF each depend on their own type
    // identifier being readable.
    return (f == IMImageFormatHEIC || f == IMImageFormatHEIF) && canDecodeFromFormat(f);
}
bool IMImageHEICCoder::canEncodeToFormat(IMImageFormat format) {
    return (format == IMImageFormatHEIC || format == IMImageFormatHEIF) &&
           canEncodeToFormatClass(format);
}
bool IMImageAWebPCoder::canDecodeFromData(const Data* data) {
    // The sniffing comes first, so the platform's type list is searched only for data that looks
    // like WebP.
    return im_imageFormatForImageData(data) == IMImageFormatWebP &&
           canDecodeFromFormat(IMImageFormatWebP);
}
bool IMImageAWebPCoder::canEncodeToFormat(IMImageFormat format) {
    return format == IMImageFormatWebP && canEncodeToFormatClass(IMImageFormatWebP);
}

} // namespace qx::imaging
