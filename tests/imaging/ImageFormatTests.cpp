/*
 * Checks how an image format is recognised from raw bytes and how formats translate to type
 * identifiers and back. Both directions are plain functions without shared state, so the tests are
 * mostly tables of input and expected result. The negative rows matter as much as the matches:
 * input that is cut short, empty or unknown must give the undefined format.
 */
#include "imaging/coders/IMImageFormat.h"

#include <gtest/gtest.h>

#include <string>

using namespace qx::imaging;
using qx::Data;

namespace {

// Copies one byte per character. Zero bytes survive only if the caller built the string with an
// explicit length.
Data bytes(std::string text) {
    return Data(text.begin(), text.end());
}

TEST(ImageFormatTest, SniffsTheFirstBytes) {
    // Rows with embedded zeros pass a length, because a plain literal would stop at the first
    // zero. RIFF and ftyp need 12 bytes to be recognised, so the 11-byte rows stay undefined,
    // while JPEG and PNG are accepted on one byte.
    struct Case {
        Data data;
        IMImageFormat format;
    } cases[] = {
        {{0xFF}, IMImageFormatJPEG},
        {{0x89}, IMImageFormatPNG},
        {bytes("GIF89a"), IMImageFormatGIF},
        {bytes("Gx"), IMImageFormatGIF},
        {bytes("Bxyz"), IMImageFormatBMP},
        {bytes("II*"), IMImageFormatTIFF},
        {bytes("MM"), IMImageFormatTIFF},
        {bytes(std::string("RIFF\x10\0\0\0WEBP", 12)), IMImageFormatWebP},
        {bytes(std::string("RIFF\x10\0\0\0WAVE", 12)), IMImageFormatUndefined},
        {bytes(std::string("RIFF\x10\0\0\0WEB", 11)), IMImageFormatUndefined},
        {bytes(std::string("\0\0\0\x18", 4) + "ftypheic"), IMImageFormatHEIC},
        {bytes(std::string("\0\0\0\x18", 4) + "ftyphevx"), IMImageFormatHEIC},
        {bytes(std::string("\0\0\0\x18", 4) + "ftypmif1"), IMImageFormatHEIF},
        {bytes(std::string("\0\0\0\x18", 4) + "ftypavif"), IMImageFormatUndefined},
        {bytes(std::string("\0ftypheic12", 11)), IMImageFormatUndefined},
        {bytes("%PDF-1.7"), IMImageFormatPDF},
        {bytes("%PD"), IMImageFormatUndefined},
        {bytes("<svg xmlns=\"x\"></svg>\n"), IMImageFormatSVG},
        {{}, IMImageFormatUndefined},
        {{0x01, 0x02}, IMImageFormatUndefined},
    };
    for (const auto& c : cases)
        EXPECT_EQ(im_imageFormatForImageData(&c.data), c.format)
            << std::string(c.data.begin(), c.data.end());
    EXPECT_EQ(im_imageFormatForImageData(nullptr), IMImageFormatUndefined);
    // A high byte in the RIFF slice matches nothing.
    Data riff = bytes(std::string("RIFF\x10\0\0\0WEB\xD0", 12));
    EXPECT_EQ(im_imageFormatForImageData(&riff), IMImageFormatUndefined);
}

TEST(ImageFormatTest, SVGClosingTagOnlyCountsInTheLast100Bytes) {
    // Makes exactly 5000 bytes: 5 for the opening tag, 4839 spaces, 6 for the closing tag and 150
    // spaces. The closing tag thus ends 150 bytes before the end, out of reach.
    std::string text =
        "<svg>" + std::string(5000 - 5 - 6 - 150, ' ') + "</svg>" + std::string(150, ' ');
    Data far = bytes(text);
    EXPECT_EQ(im_imageFormatForImageData(&far), IMImageFormatUndefined);
    // Here the closing tag starts 96 bytes before the end, 6 of its own plus 90 spaces, and so
    // falls just inside the window.
    Data near = bytes("<svg>" + std::string(4000, ' ') + "</svg>" + std::string(90, ' '));
    EXPECT_EQ(im_imageFormatForImageData(&near), IMImageFormatSVG);
}

TEST(ImageFormatTest, MapsIdentifiers) {
    // Values without an identifier of their own, negative or too large, fall back to public.image.
    struct Case {
        IMImageFormat format;
        const char* type;
    } out[] = {{-1, "public.image"},     {11, "public.image"},
               {1000, "public.image"},   {10, "public.camera-raw-image"},
               {0, "public.jpeg"},       {4, "org.webmproject.webp"},
               {9, "com.microsoft.bmp"}, {8, "public.svg-image"}};
    for (const auto& c : out)
        EXPECT_STREQ(im_UTTypeFromImageFormat(c.format), c.type);
    // Not a strict inverse: several raw identifiers lead to 10, which maps back to just one of
    // them. Matching is exact, so upper case gives -1.
    struct In {
        const char* type;
        IMImageFormat format;
    } in[] = {{"public.image", -1},        {"public.jpeg", 0},
              {"public.heif", 6},          {"com.canon.cr2-raw-image", 10},
              {"com.adobe.raw-image", 10}, {"public.camera-raw-image", 10},
              {"PUBLIC.JPEG", -1},         {"public.heics", -1}};
    for (const auto& c : in) {
        std::string type = c.type;
        EXPECT_EQ(im_imageFormatFromUTType(&type), c.format) << c.type;
    }
    EXPECT_EQ(im_imageFormatFromUTType(nullptr), IMImageFormatUndefined);
}

} // namespace
