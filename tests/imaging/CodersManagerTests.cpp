/*
 * Checks how the manager picks a coder for given data or for a target format, and what it answers
 * when none fits. A stub coder that claims PNG and then fails shows the order of asking and that a
 * claim ends the search. Each test builds its own manager, so added or removed coders do not carry
 * over, while the built-in coders themselves are shared instances.
 */
#include "ImagingFixtures.h"
#include "imaging/coders/IMImageCodersManager.h"
#include "imaging/coders/IMImageFormatCoders.h"
#include "imaging/coders/IMImageIOCoder.h"
#include "imaging/coders/IMImageMetadata.h"

#include <gtest/gtest.h>

using namespace qx::imaging;
using namespace imaging_fixtures;

namespace {

// Claims PNG data and decodes nothing.
class ClaimingCoder : public IMImageCoder {
public:
    // Counts decode calls, which tells being passed over from being asked and failing, as both can
    // end in a null image.
    int asked = 0;
    bool canDecodeFromData(const Data* data) override {
        // Judges by the leading bytes through the same format check the library offers, so real
        // PNG files match.
        return im_imageFormatForImageData(data) == IMImageFormatPNG;
    }
    IMImagePtr decodedImageWithData(const Data*, const IMImageCoderOptions&) override {
        ++asked;
        return nullptr;
    }
    bool canEncodeToFormat(IMImageFormat) override { return false; }
    std::optional<Data> encodedDataWithImage(const IMImagePtr&, IMImageFormat,
                                             const IMImageCoderOptions&) override {
        return std::nullopt;
    }
};

TEST(CodersManagerTest, DefaultOrderAddAndRemove) {
    IMImageCodersManager manager;
    auto coders = manager.coders();
    ASSERT_EQ(coders.size(), 3u);
    EXPECT_EQ(coders[0], IMImageIOCoder::sharedCoder());
    EXPECT_EQ(coders[1], IMImageGIFCoder::sharedCoder());
    EXPECT_EQ(coders[2], IMImageAPNGCoder::sharedCoder());

    Data png = pngFile(3, 2, pattern(3, 2, 1));
    auto image = manager.decodedImageWithData(&png, {});
    ASSERT_TRUE(image);
    EXPECT_EQ(im_imageFormat(*image), IMImageFormatPNG);

    auto claiming = std::make_shared<ClaimingCoder>();
    // The coder added last is asked first: the ImageIO coder decoded these same bytes a moment ago
    // but does not get a turn now.
    manager.addCoder(claiming);
    EXPECT_FALSE(manager.decodedImageWithData(&png, {})) << "a claiming coder that fails is final";
    EXPECT_EQ(claiming->asked, 1);
    manager.removeCoder(claiming);
    EXPECT_TRUE(manager.decodedImageWithData(&png, {}));
    // Still 1: once removed, the stub was not asked again.
    EXPECT_EQ(claiming->asked, 1);

    EXPECT_FALSE(manager.decodedImageWithData(nullptr, {}));
    EXPECT_FALSE(manager.encodedDataWithFrames({}, 0, IMImageFormatGIF, {}));
    // An empty list is allowed and does not bring the default coders back.
    manager.setCoders({});
    EXPECT_FALSE(manager.canDecodeFromData(&png));
    EXPECT_FALSE(manager.decodedImageWithData(&png, {}));
    EXPECT_FALSE(manager.canEncodeToFormat(IMImageFormatPNG));
}

TEST(CodersManagerTest, EachFormatGoesToItsCoder) {
    IMImageCodersManager manager;
    Data gif = gifFile(2, 2, {{{0, 1, 2, 3}, 10}});
    Data jpeg = jpegFile(8, 8, pattern(8, 8, 2));
    EXPECT_TRUE(IMImageGIFCoder::sharedCoder()->canDecodeFromData(&gif));
    EXPECT_FALSE(IMImageAPNGCoder::sharedCoder()->canDecodeFromData(&jpeg));
    auto decoded = manager.decodedImageWithData(&jpeg, {});
    ASSERT_TRUE(decoded);
    EXPECT_EQ(im_imageFormat(*decoded), IMImageFormatJPEG);
    // SVG is claimed by the catch-all coder but not decoded.
    Data svg = Data{'<', 's', 'v', 'g', '>', '<', '/', 's', 'v', 'g', '>'};
    EXPECT_TRUE(manager.canDecodeFromData(&svg));
    EXPECT_FALSE(manager.decodedImageWithData(&svg, {}));
}

TEST(CodersManagerTest, AbstractHookRaisesNamingIt) {
    // Overrides just enough to be instantiated; imageFormat keeps its base version, which throws.
    struct Bare : IMImageIOAnimatedCoder {
        std::shared_ptr<IMImageIOAnimatedCoder> makeInstance() const override { return nullptr; }
    } bare;
    try {
        bare.imageFormat();
        FAIL();
    } catch (const std::logic_error& e) {
        // The message must name the hook, so that whoever forgot to override it can find it.
        EXPECT_NE(std::string(e.what()).find("imageFormat"), std::string::npos);
    }
}

} // namespace
