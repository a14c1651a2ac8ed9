/*
 * Checks that a PDF page decodes to a drawing that stays sharp at whatever scale it is drawn, or,
 * when a thumbnail size is given, to a plain bitmap. The documents are written on the spot by
 * pdfFile() and read back through decode(), and some results are drawn once more by a renderer of
 * a chosen scale. Most checks read single pixels beside the border of the blue square and the red
 * page, so a wrong scale, offset or orientation shows up as a wrong colour.
 */
#include "imaging/coders/IMGraphicsImageRenderer.h"
#include "imaging/coders/IMImageCoderHelper.h"
#include "imaging/coders/IMImageCodersManager.h"
#include "imaging/coders/IMImageIOCoder.h"
#include "imaging/coders/IMImageMetadata.h"
#include "platform/image/ImageDestination.h"
#include "platform/image/Screen.h"

#include <QBuffer>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

using namespace qx::imaging;
using qx::Data;
using qx::Size;

namespace {

// Pixels as pixel() returns them, with red in the highest byte and alpha in the lowest: kRed and
// kBlue are opaque, kClear is fully transparent.
constexpr std::uint32_t kRed = 0xFF0000FF, kBlue = 0x0000FFFF, kClear = 0;

// A PDF written by Qt: pages of the given sizes in points, each filled red with a blue square
// of 100 points at its top left.
Data pdfFile(const std::vector<QSizeF>& pages) {
    QByteArray bytes;
    {
        // The inner scope ends the painter, then the writer, then the buffer. Only then is the
        // document complete in bytes, so the copy is made after it.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        // At 72 dots per inch one painter unit is one point, so the sizes below can be given in
        // points.
        writer.setResolution(72);
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        writer.setPageSize(QPageSize(pages.front(), QPageSize::Point));
        QPainter painter(&writer);
        for (std::size_t i = 0; i < pages.size(); ++i) {
            if (i > 0) {
                // A new size applies from the next page on, so it is set before newPage(); the
                // first page's size has to be set before the painter begins.
                writer.setPageSize(QPageSize(pages[i], QPageSize::Point));
                writer.newPage();
            }
            painter.fillRect(QRectF(QPointF(0, 0), pages[i]), Qt::red);
            // Painted after the red, which would otherwise cover it.
            painter.fillRect(QRectF(0, 0, 100, 100), Qt::blue);
        }
    }
    return Data(bytes.begin(), bytes.end());
}

// Built once and shared by the tests. Page 0 is 600 x 400 points, page 1 is 200 x 100.
// Initialisation of a local static is thread-safe, so the threaded test may call this too.
const Data& pagePDF() {
    static const Data data = pdfFile({QSizeF(600, 400), QSizeF(200, 100)});
    return data;
}

// Writes the image as a PNG into $QX_GALLERY_DIR when that is set, to be looked at.
void saveForGallery(const IMImage& image, const std::string& name) {
    const char* dir = std::getenv("QX_GALLERY_DIR");
    if (!dir) return;
    auto png = qx::ImageDestination::create(qx::kTypePNG, 1);
    png->addImage(image, qx::Value(qx::Dictionary{}));
    auto bytes = png->finalize();
    // A failed assertion returns from this helper only; the calling test is marked as failed but
    // goes on.
    ASSERT_TRUE(bytes);
    std::ofstream(std::string(dir) + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
}

IMImagePtr decode(const Data& data, const IMImageCoderOptions& options = {}) {
    return IMImageIOCoder::sharedCoder()->decodedImageWithData(&data, options);
}

TEST(PDFCoder, WithoutAThumbnailSizeThePageStaysADrawingOfItsSize) {
    auto image = decode(pagePDF());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), (Size{600, 400}));
    EXPECT_EQ(image->scale(), 1);
    EXPECT_TRUE(im_isVector(*image));
    EXPECT_EQ(im_imageFormat(*image), IMImageFormatPDF);
    EXPECT_EQ(im_imageFrameCount(*image), 1u);
    EXPECT_FALSE(im_isAnimated(*image));
    // Setting a loop count is accepted without an error but has no effect on a drawing.
    setIm_imageLoopCount(*image, 3);
    EXPECT_EQ(im_imageLoopCount(*image), 0u) << "a drawing has no loop count";
    EXPECT_EQ(image->pixel(50, 50), kBlue);
    EXPECT_EQ(image->pixel(300, 200), kRed);
    // Four bytes for each pixel of the page at scale 1, 960000 in all, although the image is a
    // drawing.
    EXPECT_EQ(im_memoryCost(*image), 600u * 4 * 400);
    // Even the policy that always forces a decode leaves a drawing alone, as decoding would reduce
    // it to its bitmap.
    EXPECT_FALSE(
        IMImageCoderHelper::shouldDecodeImage(image.get(), IMImageForceDecodePolicyAlways));

    // The manager's default coders pass PDF to this one.
    auto managed = im_imageWithData(&pagePDF(), 2);
    ASSERT_TRUE(managed);
    EXPECT_TRUE(im_isVector(*managed));
    EXPECT_EQ(managed->size(), (Size{600, 400}));
}

TEST(PDFCoder, ADrawingIsRenderedAgainAtTheScaleItIsDrawnAt) {
    auto image = decode(pagePDF());
    ASSERT_TRUE(image);
    IMGraphicsImageRendererFormat format;
    format.scale = 1;
    auto once = IMGraphicsImageRenderer({600, 400}, format)
                    .imageWithActions([&](qx::gui::GraphicsContext& context) {
                        context.drawImage(*image, {{0, 0}, {600, 400}});
                    });
    ASSERT_TRUE(once);
    // Every pixel is compared here, which fixes position and orientation before the larger scale
    // is looked at.
    EXPECT_EQ(once->rgbaPixels(), image->rgbaPixels()) << "at scale 1 the page as decoded";
    saveForGallery(*once, "pdf-page@1x.png");
    format.scale = 2;
    auto drawn = IMGraphicsImageRenderer({600, 400}, format)
                     .imageWithActions([&](qx::gui::GraphicsContext& context) {
                         context.drawImage(*image, {{0, 0}, {600, 400}});
                     });
    ASSERT_TRUE(drawn);
    // 600 points at scale 2.
    ASSERT_EQ(drawn->width(), 1200);
    saveForGallery(*drawn, "pdf-page@2x.png");
    // The square's edge at 100 points falls between pixels 199 and 200 at twice the scale: a
    // bitmap of the page stretched there would blend the two colours.
    EXPECT_EQ(drawn->pixel(199, 100), kBlue);
    EXPECT_EQ(drawn->pixel(200, 100), kRed);
    EXPECT_EQ(drawn->pixel(100, 199), kBlue);
    EXPECT_EQ(drawn->pixel(100, 200), kRed);

    // Its bitmap alone, stretched the same way, blends them.
    auto bitmapOnly = std::make_shared<IMImage>(*image);
    // Works on a copy, since without its representation an image has only its bitmap left to draw
    // from.
    bitmapOnly->setRepresentation(nullptr);
    auto stretched = IMGraphicsImageRenderer({600, 400}, format)
                         .imageWithActions([&](qx::gui::GraphicsContext& context) {
                             context.drawImage(*bitmapOnly, {{0, 0}, {600, 400}});
                         });
    ASSERT_TRUE(stretched);
    // The counterpart to the exact blue above: it shows that this pixel does tell a fresh
    // rendering from a stretched bitmap.
    EXPECT_NE(stretched->pixel(199, 100), kBlue);
}

TEST(PDFCoder, AThumbnailSizeDrawsThePageIntoABitmapOfThatSize) {
    struct Case {
        bool preserve;
        // Each entry is a pixel's x and y with the colour expected there.
        std::vector<std::pair<std::pair<int, int>, std::uint32_t>> pixels;
    };
    // 600 x 400 points into 300 x 300: preserved, at scale 0.5 (300 x 200, centred); else
    // stretched by 0.5 across and 0.75 down.
    const Case cases[] = {
        {true,
         {{{25, 75}, kBlue},
          {{75, 75}, kRed},
          {{150, 25}, kClear},
          {{150, 275}, kClear},
          {{299, 249}, kRed}}},
        {false, {{{25, 70}, kBlue}, {{25, 80}, kRed}, {{150, 5}, kRed}, {{299, 299}, kRed}}},
    };
    // Preserved, the page covers rows 50 to 249 and the square is 50 x 50 from row 50: (25, 75) is
    // blue, (75, 75) red, rows 25 and 275 stay clear and (299, 249) is the page's last pixel.
    // Stretched, the square is 50 wide and 75 high, so row 70 is blue and row 80 red.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preserve);
        auto image = decode(pagePDF(), {{IMImageCoderDecodeThumbnailPixelSize, Size{300, 300}},
                                        {IMImageCoderDecodePreserveAspectRatio, c.preserve}});
        ASSERT_TRUE(image);
        EXPECT_EQ(image->size(), (Size{300, 300}));
        EXPECT_FALSE(im_isVector(*image));
        EXPECT_EQ(im_imageFormat(*image), IMImageFormatPDF);
        saveForGallery(*image,
                       c.preserve ? "pdf-thumbnail-kept.png" : "pdf-thumbnail-stretched.png");
        for (const auto& [at, colour] : c.pixels)
            EXPECT_EQ(image->pixel(at.first, at.second), colour) << at.first << "," << at.second;
    }
}

TEST(PDFCoder, TheBitmapIsMadeAtTheScreensScale) {
    qx::Screen::setMain(2, 60);
    auto image = decode(pagePDF(), {{IMImageCoderDecodeThumbnailPixelSize, Size{300, 300}}});
    // Restored before the first assertion: the scale is global, and an early return would leave it
    // at 2 for the tests that follow.
    qx::Screen::setMain(1, 60);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width(), 600);
    EXPECT_EQ(image->scale(), 2);
    EXPECT_EQ(image->size(), (Size{300, 300}));
    // The 600 x 400 page fits 600 pixels across at scale 1 and is centred from row 100, so the
    // square ends at column 99 and row 199. Stretched to the full height it would end at row 149,
    // and this pixel would be red; the aspect ratio is thus preserved by default.
    EXPECT_EQ(image->pixel(99, 199), kBlue);
}

TEST(PDFCoder, PagesAndFailures) {
    auto second = IMImageIOCoder::createBitmapPDFWithData(pagePDF(), 1, {}, true);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->size(), (Size{200, 100}));
    EXPECT_EQ(second->pixel(50, 50), kBlue);
    EXPECT_EQ(second->pixel(150, 50), kRed);

    // Pages count from 0, so 2 is the first index past the end and gives no image.
    EXPECT_FALSE(IMImageIOCoder::createBitmapPDFWithData(pagePDF(), 2, {}, true));
    const Data& whole = pagePDF();
    // A header without a document, a real file cut off after 40 bytes, and a bare signature. Each
    // must fail both as a drawing and as a thumbnail.
    const Data broken[] = {qx::dataFromString("%PDF-1.7\nnot a document"),
                           Data(whole.begin(), whole.begin() + 40), qx::dataFromString("%PDF")};
    for (const Data& data : broken) {
        EXPECT_FALSE(decode(data));
        EXPECT_FALSE(decode(data, {{IMImageCoderDecodeThumbnailPixelSize, Size{30, 30}}}));
    }
}

TEST(PDFCoder, AHugePageIsDrawnOnlyAsABitmapOfTheSizeAsked) {
    // 14400 points square: 207 million pixels at scale 1, above the pixel limit.
    Data huge = pdfFile({QSizeF(14400, 14400)});
    EXPECT_FALSE(decode(huge));
    auto small = decode(huge, {{IMImageCoderDecodeThumbnailPixelSize, Size{100, 100}}});
    ASSERT_TRUE(small);
    EXPECT_EQ(small->size(), (Size{100, 100}));
    // At 100 / 14400 the blue square shrinks to less than one pixel in the corner, so the middle
    // is red.
    EXPECT_EQ(small->pixel(50, 50), kRed);
}

TEST(PDFCoder, ThreadsDecodeAndDrawAtOnce) {
    constexpr int kThreads = 4;
    // Sized before the threads start. Thread t writes only slots 2t and 2t + 1, so no lock is
    // needed, and the results are read after the joins.
    std::vector<IMImagePtr> results(kThreads * 2);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &results] {
            auto page = decode(pagePDF());
            results[std::size_t(t) * 2] = page;
            IMGraphicsImageRendererFormat format;
            format.scale = 1.5;
            // Without a page the second slot stays null, and the failure is reported on the main
            // thread below.
            if (page)
                results[std::size_t(t) * 2 + 1] =
                    IMGraphicsImageRenderer({60, 40}, format)
                        .imageWithActions([&](qx::gui::GraphicsContext& context) {
                            context.drawImage(*page, {{0, 0}, {60, 40}});
                        });
        });
    for (auto& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_TRUE(results[std::size_t(t) * 2]);
        EXPECT_EQ(results[std::size_t(t) * 2]->pixel(300, 200), kRed);
        ASSERT_TRUE(results[std::size_t(t) * 2 + 1]);
        EXPECT_EQ(results[std::size_t(t) * 2 + 1]->width(), 90);
        // The page is drawn at a tenth of its size, so the square takes 10 points, or 15 pixels at
        // scale 1.5, and (5, 5) lies inside it.
        EXPECT_EQ(results[std::size_t(t) * 2 + 1]->pixel(5, 5), kBlue);
    }
}

} // namespace
