/*
 * Answers two questions from fixed tables: which type identifier a file extension stands for, and
 * whether one identifier counts as a kind of another. Both go through the tables by linear search
 * and keep no state, so calls can come in any order. The camera raw table serves both directions,
 * by identifier for conformance and by extension for lookup.
 */
#include "platform/image/ImageTypes.h"

#include "platform/foundation/AsciiCase.h"

#include <array>
#include <utility>

namespace qx {
namespace {

// Camera raw identifiers and their file extensions.
constexpr std::array<std::pair<const char*, const char*>, 17> kRawTypes{{
    {"com.canon.cr2-raw-image", "cr2"},
    {"com.canon.cr3-raw-image", "cr3"},
    {"com.canon.crw-raw-image", "crw"},
    {"com.nikon.raw-image", "nef"},
    {"com.nikon.nrw-raw-image", "nrw"},
    {"com.sony.arw-raw-image", "arw"},
    {"com.sony.sr2-raw-image", "sr2"},
    {"com.fuji.raw-image", "raf"},
    {"com.olympus.raw-image", "orf"},
    {"com.panasonic.rw2-raw-image", "rw2"},
    {"com.pentax.raw-image", "pef"},
    {"com.adobe.raw-image", "dng"},
    {"com.leica.raw-image", "rwl"},
    {"com.hasselblad.3fr-raw-image", "3fr"},
    {"com.samsung.raw-image", "srw"},
    {"com.sigma.raw-image", "x3f"},
    {"com.phaseone.raw-image", "iiq"},
}};

constexpr std::array<std::pair<const char*, const char*>, 16> kExtensions{{
    {"jpg", kTypeJPEG},
    {"jpeg", kTypeJPEG},
    {"jpe", kTypeJPEG},
    {"png", kTypePNG},
    {"apng", kTypePNG},
    {"gif", kTypeGIF},
    {"tif", kTypeTIFF},
    {"tiff", kTypeTIFF},
    {"webp", kTypeWebP},
    {"heic", kTypeHEIC},
    {"heif", kTypeHEIF},
    {"heics", kTypeHEICS},
    {"pdf", kTypePDF},
    {"svg", kTypeSVG},
    {"bmp", kTypeBMP},
    {"dib", kTypeBMP},
}};

constexpr std::array<const char*, 12> kImageTypes{kTypeJPEG, kTypePNG,  kTypeGIF,  kTypeTIFF,
                                                  kTypeWebP, kTypeHEIC, kTypeHEIF, kTypeHEICS,
                                                  kTypePDF,  kTypeSVG,  kTypeBMP,  kTypeCameraRaw};

// Comparison is by content and case-sensitive, because the view is on the left of each ==. The
// generic raw type counts as raw although the table lacks it.
bool isRaw(std::string_view type) {
    if (type == kTypeCameraRaw) return true;
    for (auto& [id, ext] : kRawTypes)
        if (type == id) return true;
    return false;
}

} // namespace

// An empty type is refused before the equality test, which would otherwise let it conform to an
// empty parent. The relation runs one way: HEIC conforms to HEIF, but HEIF does not conform to
// HEIC.
bool typeConformsTo(std::string_view type, std::string_view parent) {
    if (type.empty()) return false;
    if (type == parent) return true;
    if (parent == kTypeCameraRaw) return isRaw(type);
    if (parent == kTypeImage) {
        if (isRaw(type)) return true;
        for (const char* id : kImageTypes)
            if (type == id) return true;
    }
    if (parent == kTypeHEIF) return type == kTypeHEIC || type == kTypeHEICS;
    return false;
}

// Only the input is lowercased, so table entries must be lowercase to be found. "NEF" becomes
// "nef", misses the common extensions and matches the Nikon raw row.
std::string typeForFilenameExtension(std::string_view extension) {
    std::string lower = asciiLowercase(extension);
    for (auto& [ext, id] : kExtensions)
        if (lower == ext) return id;
    for (auto& [id, ext] : kRawTypes)
        if (lower == ext) return id;
    return {};
}

} // namespace qx
