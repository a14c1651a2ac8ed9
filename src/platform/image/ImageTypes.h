#pragma once
#include <string>
#include <string_view>

namespace qx {

// Uniform type identifiers of image data, a fixed table standing in for the platform's type
// system.
inline constexpr const char* kTypeImage = "public.image";
inline constexpr const char* kTypeJPEG = "public.jpeg";
inline constexpr const char* kTypePNG = "public.png";
inline constexpr const char* kTypeGIF = "com.compuserve.gif";
inline constexpr const char* kTypeTIFF = "public.tiff";
inline constexpr const char* kTypeWebP = "org.webmproject.webp";
inline constexpr const char* kTypeHEIC = "public.heic";
inline constexpr const char* kTypeHEIF = "public.heif";
inline constexpr const char* kTypeHEICS = "public.heics";
inline constexpr const char* kTypePDF = "com.adobe.pdf";
inline constexpr const char* kTypeSVG = "public.svg-image";
inline constexpr const char* kTypeBMP = "com.microsoft.bmp";
inline constexpr const char* kTypeCameraRaw = "public.camera-raw-image";

// Whether the identifier conforms to the parent in the table's hierarchy (itself included):
// every camera raw identifier conforms to "public.camera-raw-image", every image type to
// "public.image".
bool typeConformsTo(std::string_view type, std::string_view parent);
// The preferred identifier for a file-name extension (case-insensitive, without the dot);
// empty when the table has none (the platform would answer a dynamic identifier).
std::string typeForFilenameExtension(std::string_view extension);

} // namespace qx
