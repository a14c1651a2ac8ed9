#pragma once
#include "platform/foundation/Data.h"

#include <cstdint>
#include <string>

namespace qx::imaging {

// The kind of encoded image data, on which every format decision of the library is made.
using IMImageFormat = std::int64_t;
enum : IMImageFormat {
    IMImageFormatUndefined = -1,
    IMImageFormatJPEG = 0,
    IMImageFormatPNG = 1,
    IMImageFormatGIF = 2,
    IMImageFormatTIFF = 3,
    IMImageFormatWebP = 4,
    IMImageFormatHEIC = 5,
    IMImageFormatHEIF = 6,
    IMImageFormatPDF = 7,
    IMImageFormatSVG = 8,
    IMImageFormatBMP = 9,
    IMImageFormatRAW = 10,
};

// The format sniffed from the first bytes; Undefined for nil, empty or unknown data.
IMImageFormat im_imageFormatForImageData(const Data* data);
// The type identifier of a format; "public.image" outside 0-10.
const char* im_UTTypeFromImageFormat(IMImageFormat format);
// The format of a type identifier (camera raw types give RAW); Undefined for nil or unknown.
IMImageFormat im_imageFormatFromUTType(const std::string* type);

} // namespace qx::imaging
