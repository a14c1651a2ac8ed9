/*
 * Translates between encoded bytes, format numbers and type identifiers. Sniffing branches on the
 * first byte and reads further only where that byte alone does not settle the format. The number
 * and identifier lookups share one table, indexed by the format number. What is not recognised
 * becomes Undefined, or the general image type when an identifier is asked for.
 */
#include "imaging/coders/IMImageFormat.h"

#include "platform/image/ImageTypes.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace qx::imaging {
namespace {

// The position is the format number, so the order must follow the enum exactly, and a new format
// also needs the bounds 10 and 9 in the lookups below adjusted.
constexpr const char* kTypes[11] = {kTypeJPEG, kTypePNG,  kTypeGIF,      kTypeTIFF,
                                    kTypeWebP, kTypeHEIC, kTypeHEIF,     kTypePDF,
                                    kTypeSVG,  kTypeBMP,  kTypeCameraRaw};

// The bytes [from, from + n) as ASCII text equal to text; bytes above 0x7F match nothing.
bool asciiEquals(const Data& d, std::size_t from, const char* text) {
    std::size_t n = std::strlen(text);
    if (d.size() < from + n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (d[from + i] > 0x7F || d[from + i] != static_cast<std::uint8_t>(text[i])) return false;
    return true;
}

} // namespace

IMImageFormat im_imageFormatForImageData(const Data* data) {
    if (!data || data->empty()) return IMImageFormatUndefined;
    const Data& d = *data;
    switch (d[0]) {
    case 0xFF:
        return IMImageFormatJPEG;
    case 0x89:
        return IMImageFormatPNG;
    case 0x47:
        return IMImageFormatGIF;
    // TIFF data opens with its byte order, "II" for little endian or "MM" for big endian.
    case 0x49:
    case 0x4D:
        return IMImageFormatTIFF;
    case 0x42:
        return IMImageFormatBMP;
    // Bytes 4 to 7 of a RIFF file hold its length, so they are skipped between the two names.
    case 0x52:
        if (d.size() >= 12 && asciiEquals(d, 0, "RIFF") && asciiEquals(d, 8, "WEBP"))
            return IMImageFormatWebP;
        return IMImageFormatUndefined;
    // The first four bytes are the length of the opening box, so "ftyp" starts at 4 and the brand
    // at 8, which takes 12 bytes in all.
    case 0x00:
        if (d.size() >= 12) {
            for (const char* brand : {"ftypheic", "ftypheix", "ftyphevc", "ftyphevx"})
                if (asciiEquals(d, 4, brand)) return IMImageFormatHEIC;
            for (const char* brand : {"ftypmif1", "ftypmsf1"})
                if (asciiEquals(d, 4, brand)) return IMImageFormatHEIF;
        }
        return IMImageFormatUndefined;
    case 0x25:
        if (d.size() >= 4 && asciiEquals(d, 1, "PDF")) return IMImageFormatPDF;
        return IMImageFormatUndefined;
    case 0x3C: {
        // Only the last 100 bytes, or all of shorter data, are searched for the closing tag, so a
        // document with a longer tail after it comes out as Undefined.
        std::size_t tail = std::min<std::size_t>(d.size(), 100);
        std::string_view end(reinterpret_cast<const char*>(d.data()) + d.size() - tail, tail);
        return end.rfind("</svg>") != std::string_view::npos ? IMImageFormatSVG
                                                             : IMImageFormatUndefined;
    }
    default:
        return IMImageFormatUndefined;
    }
}

const char* im_UTTypeFromImageFormat(IMImageFormat format) {
    if (format < 0 || format > 10) return kTypeImage;
    return kTypes[format];
}

IMImageFormat im_imageFormatFromUTType(const std::string* type) {
    if (!type) return IMImageFormatUndefined;
    // Stops before the raw entry at 10: raw types are matched by conformance instead, as there are
    // many specific ones under the general type.
    for (IMImageFormat f = 0; f <= 9; ++f)
        if (*type == kTypes[f]) return f;
    if (typeConformsTo(*type, kTypeCameraRaw)) return IMImageFormatRAW;
    return IMImageFormatUndefined;
}

} // namespace qx::imaging
