/*
 * Exercises the image coders in both directions. Decoding tests feed generated GIF, APNG and WebP
 * files to the coders and compare frame counts, loop counts, durations and pixels. Encoding tests
 * go the other way and read several of the outputs back with giflib, libwebp and other codec
 * libraries, so that an error shared by our encoder and decoder would not go unnoticed. The rest
 * covers the animated image class with its preloading, memory cost and archiving, the options
 * passed to the encoder, and the one-call helpers.
 */
#include "ImagingFixtures.h"
#include "imaging/animated/IMAnimatedImage.h"
#include "imaging/coders/IMImageCodersManager.h"
#include "imaging/coders/IMImageFormatCoders.h"
#include "imaging/coders/IMImageIOCoder.h"
#include "imaging/coders/IMImageMetadata.h"
#include "platform/image/ImageSource.h"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <webp/demux.h>
#include <zlib.h>

#include <cstring>

using namespace qx::imaging;
using namespace imaging_fixtures;

namespace {

// The number of frames follows the number of delays, whatever the name says: three delays give
// three frames. Each is filled with a single palette index.
Data fourFrameGIF(int loops, std::vector<int> delays) {
    std::vector<GIFFrame> frames;
    for (std::size_t i = 0; i < delays.size(); ++i)
        frames.push_back({Data(6, std::uint8_t(i % 4)), delays[i]});
    return gifFile(3, 2, frames, loops);
}

TEST(AnimatedTest, GIFFramesDurationsAndLoops) {
    // Covers the delay cases in one file: 0 and 1 hundredths are raised to 0.1 s, 5 stays 0.05 s,
    // and -1 stands for a frame without a delay, which also plays for 0.1 s.
    Data gif = fourFrameGIF(-1, {0, 1, 5, -1});
    auto coder = IMImageGIFCoder::sharedCoder()->initWithAnimatedImageData(&gif, {});
    ASSERT_TRUE(coder);
    EXPECT_EQ(coder->animatedImageFrameCount(), 4u);
    EXPECT_EQ(coder->animatedImageLoopCount(), 1u) << "GIF without a loop extension";
    EXPECT_DOUBLE_EQ(coder->animatedImageDurationAtIndex(0), 0.1);
    EXPECT_DOUBLE_EQ(coder->animatedImageDurationAtIndex(1), 0.1);
    EXPECT_DOUBLE_EQ(coder->animatedImageDurationAtIndex(2), 0.05);
    EXPECT_DOUBLE_EQ(coder->animatedImageDurationAtIndex(3), 0.1) << "no delay keys";
    // Past the last frame the duration is 0 and the frame is null, with no error raised.
    EXPECT_EQ(coder->animatedImageDurationAtIndex(4), 0);
    auto frame = coder->animatedImageFrameAtIndex(2);
    ASSERT_TRUE(frame);
    // Opaque blue in RGBA order, the colour of palette index 2.
    EXPECT_EQ(frame->pixel(0, 0), 0x0000FFFFu);
    EXPECT_FALSE(coder->animatedImageFrameAtIndex(4));

    // A stored loop count of 0 is reported as 0, which is distinct from the 1 reported when the
    // extension is absent.
    Data forever = fourFrameGIF(0, {10, 10});
    EXPECT_EQ(IMImageGIFCoder::sharedCoder()
                  ->initWithAnimatedImageData(&forever, {})
                  ->animatedImageLoopCount(),
              0u);
}

TEST(AnimatedTest, APNGFramesDurationsAndLoops) {
    Data apng = apngFile(
        2, 2,
        {{pattern(2, 2, 1), 0, 100}, {pattern(2, 2, 2), 11, 1000}, {pattern(2, 2, 3), 1, 100}});
    auto coder = IMImageAPNGCoder::sharedCoder()->initWithAnimatedImageData(&apng, {});
    ASSERT_TRUE(coder);
    EXPECT_EQ(coder->animatedImageFrameCount(), 3u);
    EXPECT_EQ(coder->animatedImageLoopCount(), 0u);
    // The delays are fractions: 0/100 and 1/100 are both raised to 0.1 s, while 11/1000 = 0.011 s
    // is just long enough to be kept.
    EXPECT_DOUBLE_EQ(coder->animatedImageDurationAtIndex(0), 0.1);
    EXPECT_DOUBLE_EQ(coder->animatedImageDurationAtIndex(1), 0.011);
    EXPECT_DOUBLE_EQ(coder->animatedImageDurationAtIndex(2), 0.1);
    // Asks for the last frame first and then goes back, because an APNG frame may be drawn over
    // earlier ones and the result must not depend on the order of the calls.
    for (int i : {2, 0, 1}) {
        auto frame = coder->animatedImageFrameAtIndex(std::uint64_t(i));
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->rgbaPixels(), pattern(2, 2, i + 1)) << i;
    }
    Data looped = apngFile(2, 2, {{pattern(2, 2, 1)}, {pattern(2, 2, 2)}}, 3);
    EXPECT_EQ(IMImageAPNGCoder::sharedCoder()
                  ->initWithAnimatedImageData(&looped, {})
                  ->animatedImageLoopCount(),
              3u);
}

TEST(AnimatedTest, BrokenAnimationChunksLeaveAStillImage) {
    Data apng = apngFile(2, 2, {{pattern(2, 2, 1)}, {pattern(2, 2, 2)}});
    // Renumber the second fcTL's sequence (and mend its CRC): the animation is refused.
    for (std::size_t i = 8; i + 8 < apng.size();) {
        // The length is stored with its most significant byte first.
        std::uint32_t length =
            (std::uint32_t(apng[i]) << 24) | (apng[i + 1] << 16) | (apng[i + 2] << 8) | apng[i + 3];
        // An fcTL chunk's data starts with its 4-byte sequence number, at i + 8, so i + 11 is the
        // low byte. The first fcTL has number 0 and the second has 1.
        if (std::string(apng.begin() + std::ptrdiff_t(i) + 4,
                        apng.begin() + std::ptrdiff_t(i) + 8) == "fcTL" &&
            apng[i + 11] == 1) {
            // The numbers must run on without gaps, so 7 in place of 1 breaks the animation but
            // leaves the chunk itself well formed.
            apng[i + 11] = 7;
            // The CRC covers the type and the data but not the length field, hence the start at i
            // + 4 and the extra 4 bytes. With a stale CRC the test would be about a bad checksum
            // and not about the order of frames.
            std::uint32_t crc = std::uint32_t(crc32(0, apng.data() + i + 4, length + 4));
            for (int k = 0; k < 4; ++k)
                apng[i + 8 + length + std::size_t(k)] = std::uint8_t(crc >> (24 - 8 * k));
        }
        // Steps over the data and the 12 bytes around it: length, type and CRC.
        i += 12 + length;
    }
    auto source = qx::ImageSource::create(apng);
    ASSERT_TRUE(source);
    // The first picture is still readable as an ordinary PNG image, so the source falls back to a
    // count of one.
    EXPECT_EQ(source->count(), 1u);
    EXPECT_EQ(source->createImageAtIndex(0)->rgbaPixels(), pattern(2, 2, 1));
}

TEST(AnimatedTest, WholeDecodeFirstFrameOnlyAndStillData) {
    Data gif = fourFrameGIF(2, {10, 20, 30});
    auto all = IMImageCodersManager::sharedManager()->decodedImageWithData(&gif, {});
    ASSERT_TRUE(all);
    EXPECT_TRUE(im_isAnimated(*all));
    EXPECT_EQ(im_imageFrameCount(*all), 3u);
    EXPECT_EQ(im_imageLoopCount(*all), 2u);
    auto first = IMImageCodersManager::sharedManager()->decodedImageWithData(
        &gif, {{IMImageCoderDecodeFirstFrameOnly, true}});
    ASSERT_TRUE(first);
    EXPECT_FALSE(im_isAnimated(*first));
    // One frame is not an animation: the object is created, but it has no coder and reports no
    // frames, loops or data.
    Data one = fourFrameGIF(0, {10});
    auto still = IMAnimatedImage::imageWithData(one);
    ASSERT_TRUE(still);
    EXPECT_FALSE(still->animatedCoder());
    EXPECT_EQ(still->animatedImageFrameCount(), 0u);
    EXPECT_EQ(still->animatedImageLoopCount(), 0u);
    EXPECT_EQ(still->animatedImageData(), nullptr);
    // Without a coder there is nothing to preload, so the call leaves the loaded flag false.
    still->preloadAllFrames();
    EXPECT_FALSE(still->isAllFramesLoaded());
}

TEST(AnimatedTest, AnimatedImagePreloadCostEncodingAndArchive) {
    Data gif = fourFrameGIF(0, {10, 20, 30, 40});
    auto image = IMAnimatedImage::imageWithData(gif, 2);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->scale(), 2);
    EXPECT_EQ(image->animatedImageFrameCount(), 4u);
    EXPECT_EQ(image->animatedImageFormat(), IMImageFormatGIF);
    std::uint64_t single = im_memoryCost(*image);
    // Counted in bytes of bitmap: 3 pixels x 4 bytes x 2 rows = 24. The scale of 2 does not enter
    // into it.
    EXPECT_EQ(single, 3u * 4 * 2);
    image->preloadAllFrames();
    EXPECT_TRUE(image->isAllFramesLoaded());
    // With the four frames held in memory the cost is 4 x 24 = 96 bytes.
    EXPECT_EQ(im_memoryCost(*image), single * 4);
    EXPECT_DOUBLE_EQ(image->animatedImageDurationAtIndex(3), 0.4);
    EXPECT_FALSE(image->animatedImageFrameAtIndex(4));
    EXPECT_EQ(image->im_imageDataAsFormat(IMImageFormatGIF, 1.0), gif) << "the original bytes";
    // At quality 1.0 in its own format the image returns the bytes it came from. Any lower value,
    // even 0.99, makes it encode again.
    auto reencoded = image->im_imageDataAsFormat(IMImageFormatGIF, 0.99);
    ASSERT_TRUE(reencoded);
    EXPECT_NE(*reencoded, gif);
    // The archive has to carry enough to rebuild the animation and its scale, not just the first
    // bitmap.
    auto back = IMAnimatedImage::initWithCoder(image->encodeWithCoder());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->animatedImageFrameCount(), 4u);
    EXPECT_EQ(back->scale(), 2);
}

TEST(AnimatedTest, AnimatedWebP) {
    Data webp = webpAnimated(4, 3, {pattern(4, 3, 1), pattern(4, 3, 2), pattern(4, 3, 3)}, 70, 5);
    auto coder = IMImageAWebPCoder::sharedCoder()->initWithAnimatedImageData(&webp, {});
    ASSERT_TRUE(coder);
    EXPECT_EQ(coder->animatedImageFrameCount(), 3u);
    EXPECT_EQ(coder->animatedImageLoopCount(), 5u);
    EXPECT_DOUBLE_EQ(coder->animatedImageDurationAtIndex(1), 0.07);
    // Starts in the middle and then goes back to the first frame, so the coder has to cope with
    // requests that do not follow playing order.
    for (int i : {1, 0, 2})
        EXPECT_EQ(coder->animatedImageFrameAtIndex(std::uint64_t(i))->rgbaPixels(),
                  pattern(4, 3, i + 1));
}

TEST(EncodingTest, OurOutputReadsBackWithTheCodecLibraries) {
    std::vector<IMImageFrame> frames;
    // The frames last 0.2, 0.3 and 0.4 s.
    for (int i = 0; i < 3; ++i)
        frames.emplace_back(std::make_shared<IMImage>(6, 4, pattern(6, 4, i)), 0.2 + 0.1 * i);
    // A manager of the test's own, so that adding the WebP coder does not change the shared one.
    auto manager = std::make_shared<IMImageCodersManager>();
    manager->addCoder(IMImageAWebPCoder::sharedCoder());
    auto gif = manager->encodedDataWithFrames(frames, 3, IMImageFormatGIF, {});
    ASSERT_TRUE(gif);
    // A read position over the encoded bytes. giflib passes it back to the read callback through
    // UserData.
    struct R {
        const Data* d;
        std::size_t at = 0;
    } reading{&*gif};
    int error = 0;
    GifFileType* file = DGifOpen(
        &reading,
        [](GifFileType* g, GifByteType* out, int n) {
            auto* r = static_cast<R*>(g->UserData);
            // Never copies past the end: with 5 bytes left and 10 asked for it returns 5, and
            // giflib takes a short count as a failed read.
            int k = std::min<int>(n, int(r->d->size() - r->at));
            std::memcpy(out, r->d->data() + r->at, std::size_t(k));
            r->at += std::size_t(k);
            return k;
        },
        &error);
    ASSERT_TRUE(file);
    ASSERT_EQ(DGifSlurp(file), GIF_OK);
    EXPECT_EQ(file->ImageCount, 3);
    GraphicsControlBlock gcb;
    DGifSavedExtensionToGCB(file, 2, &gcb);
    // GIF stores delays in hundredths of a second, so the third frame's 0.4 s must read as 40.
    EXPECT_EQ(gcb.DelayTime, 40);
    DGifCloseFile(file, &error);

    auto apng = manager->encodedDataWithFrames(frames, 2, IMImageFormatPNG, {});
    ASSERT_TRUE(apng);
    auto coder = IMImageAPNGCoder::sharedCoder()->initWithAnimatedImageData(&*apng, {});
    ASSERT_TRUE(coder);
    EXPECT_EQ(coder->animatedImageLoopCount(), 2u);
    EXPECT_EQ(coder->animatedImageFrameAtIndex(1)->rgbaPixels(), pattern(6, 4, 1));

    auto webp = manager->encodedDataWithFrames(frames, 4, IMImageFormatWebP, {});
    ASSERT_TRUE(webp);
    // Points into the encoded data without copying it, so that data has to outlive the demuxer.
    WebPData bytes{webp->data(), webp->size()};
    WebPDemuxer* demux = WebPDemux(&bytes);
    ASSERT_TRUE(demux);
    EXPECT_EQ(WebPDemuxGetI(demux, WEBP_FF_FRAME_COUNT), 3u);
    EXPECT_EQ(WebPDemuxGetI(demux, WEBP_FF_LOOP_COUNT), 4u);
    WebPDemuxDelete(demux);

    // First frame only, and a maximum pixel size.
    auto still = manager->encodedDataWithFrames(frames, 0, IMImageFormatPNG,
                                                {{IMImageCoderEncodeFirstFrameOnly, true},
                                                 {IMImageCoderEncodeMaxPixelSize, qx::Size{3, 3}}});
    ASSERT_TRUE(still);
    auto source = qx::ImageSource::create(*still);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->count(), 1u);
    // 6 x 4 has to fit into 3 x 3 with its proportions kept. The width needs a factor of 0.5,
    // which gives 3 x 2.
    EXPECT_EQ(source->createImageAtIndex(0)->width(), 3);
    EXPECT_EQ(source->createImageAtIndex(0)->height(), 2);
}

TEST(EncodingTest, DestinationPropertiesFollowTheOptions) {
    auto props = IMImageIOAnimatedCoder::destinationProperties(
        {{IMImageCoderEncodeMaxFileSize, 1000}, {IMImageCoderEncodeCompressionQuality, 0.5}},
        {10, 10});
    // The two options exclude each other here: once a file size is requested, the quality is left
    // out even though the caller gave one.
    EXPECT_TRUE(props["kCGImageDestinationLossyCompressionQuality"].isNil());
    EXPECT_EQ(props["kCGImageDestinationRequestedFileSize"].int64Or(0), 1000);
    auto fits = IMImageIOAnimatedCoder::destinationProperties(
        {{IMImageCoderEncodeMaxPixelSize, qx::Size{1000, 1000}}}, {500, 400});
    // 500 x 400 already fits into 1000 x 1000, so no pixel limit is passed on. With no quality
    // given, 1.0 is used.
    EXPECT_TRUE(fits["kCGImageDestinationImageMaxPixelSize"].isNil());
    EXPECT_DOUBLE_EQ(fits["kCGImageDestinationLossyCompressionQuality"].doubleOr(0), 1.0);
}

} // namespace

namespace {

TEST(EncodingTest, StillOutputOfEachFormatReadsBackWithItsLibrary) {
    auto manager = std::make_shared<IMImageCodersManager>();
    manager->addCoder(IMImageAWebPCoder::sharedCoder());
    manager->addCoder(IMImageHEICCoder::sharedCoder());
    Data rgba = pattern(16, 12, 4);
    auto image = std::make_shared<IMImage>(16, 12, rgba);
    // Overwritten by each library decode below, so every size check has to follow directly after
    // its own decode.
    int w = 0, h = 0;
    auto jpeg = manager->encodedDataWithImage(image, IMImageFormatJPEG, {});
    ASSERT_TRUE(jpeg);
    // JPEG is lossy, so the check is on the dimensions and not on the pixels. The HEIC output at
    // quality 0.8 is treated the same way.
    libjpegDecode(*jpeg, w, h);
    EXPECT_EQ(w, 16);
    auto webp = manager->encodedDataWithImage(image, IMImageFormatWebP, {});
    ASSERT_TRUE(webp);
    EXPECT_EQ(libwebpDecode(*webp, w, h), rgba) << "quality 1.0 is lossless";
    auto heic = manager->encodedDataWithImage(image, IMImageFormatHEIC,
                                              {{IMImageCoderEncodeCompressionQuality, 0.8}});
    ASSERT_TRUE(heic);
    libheifDecode(*heic, w, h);
    EXPECT_EQ(h, 12);
    auto png = manager->encodedDataWithImage(image, IMImageFormatPNG, {});
    ASSERT_TRUE(png);
    auto tiff = manager->encodedDataWithImage(image, IMImageFormatTIFF, {});
    ASSERT_TRUE(tiff);
    // PNG and TIFF keep the pixels exactly, so the decoded bytes must equal the input.
    for (const Data* data : {&*png, &*tiff}) {
        auto back = qx::Image::decode(*data);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->rgbaPixels(), rgba);
    }
    // Undefined: PNG with alpha, JPEG without.
    auto undefinedOpaque = IMImageIOCoder::sharedCoder()->encodedDataWithImage(
        std::make_shared<IMImage>(2, 2, qx::Data(16), 8, qx::kImageAlphaNoneSkipLast),
        IMImageFormatUndefined, {});
    EXPECT_EQ(im_imageFormatForImageData(&*undefinedOpaque), IMImageFormatJPEG);
    auto undefinedAlpha =
        IMImageIOCoder::sharedCoder()->encodedDataWithImage(image, IMImageFormatUndefined, {});
    EXPECT_EQ(im_imageFormatForImageData(&*undefinedAlpha), IMImageFormatPNG);
}

TEST(EncodingTest, MaxFileSizeIsHonoured) {
    Data rgba = pattern(64, 64, 9);
    auto image = std::make_shared<IMImage>(64, 64, rgba);
    // Encoded without a limit for comparison: the limited file must be smaller than this one,
    // which shows that the limit had an effect.
    auto best = IMImageIOCoder::sharedCoder()->encodedDataWithImage(image, IMImageFormatJPEG, {});
    auto small = IMImageIOCoder::sharedCoder()->encodedDataWithImage(
        image, IMImageFormatJPEG, {{IMImageCoderEncodeMaxFileSize, 4000}});
    ASSERT_TRUE(best && small);
    EXPECT_LT(small->size(), best->size());
    EXPECT_LE(small->size(), 4000u);
}

} // namespace

namespace {

TEST(ConvenienceTest, OneCallDecodingAndEncoding) {
    Data gif = fourFrameGIF(0, {10, 20});
    auto image = im_imageWithData(&gif, 2);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->scale(), 2);
    EXPECT_TRUE(im_isAnimated(*image));
    EXPECT_EQ(im_imageData(image), gif) << "animated data is handed back as it came";
    // The third argument asks for the first frame alone, so the same data now gives a still image.
    auto first = im_imageWithData(&gif, 1, true);
    ASSERT_TRUE(first);
    EXPECT_FALSE(im_isAnimated(*first));
    auto png = im_imageDataAsFormat(first, IMImageFormatPNG);
    ASSERT_TRUE(png);
    EXPECT_EQ(im_imageFormatForImageData(&*png), IMImageFormatPNG);
    // Null data gives no image and is not an error for the caller to catch.
    EXPECT_FALSE(im_imageWithData(nullptr));
}

} // namespace
