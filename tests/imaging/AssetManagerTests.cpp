/*
 * Checks how an image name becomes a file and a scale. Each test writes small files into its own
 * temporary folder and looks them up through the asset manager or IMAnimatedImage, setting the
 * main screen's scale where the order of candidates depends on it. The scale handed to a lookup
 * goes in as a request, with 0 leaving the choice to the screen, and comes back as the scale of
 * the file found.
 */
#include "ImagingFixtures.h"
#include "imaging/animated/IMAnimatedImage.h"
#include "imaging/coders/IMImageCoderHelper.h"
#include "imaging/transform/IMImageAssetManager.h"
#include "platform/image/Screen.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace qx::imaging;
using namespace imaging_fixtures;
namespace fs = std::filesystem;

namespace {

class AssetManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/qx-assets-XXXXXX";
        // mkdtemp fills in the X characters in place, so the pattern has to be a writable array;
        // the string copies the result before the array goes out of scope.
        folder = mkdtemp(pattern);
    }
    void TearDown() override {
        fs::remove_all(folder);
        // The main screen outlives the fixture, so a scale of 2 set by one test would otherwise
        // change the lookups of the next.
        qx::Screen::setMain(1, 60);
    }
    void write(const std::string& name, const qx::Data& data = {1, 2, 3}) {
        std::ofstream(folder + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    }
    std::optional<std::string> lookup(const std::string& name, double& scale) {
        return IMImageAssetManager().getPathForName(name, folder, &scale);
    }
    std::string folder;
};

TEST_F(AssetManagerTest, LookupOrderPerScreenAndRequestedScale) {
    write("a@3x.png");
    write("a.png");
    qx::Screen::setMain(2, 60);
    double scale = 0;
    EXPECT_EQ(lookup("a", scale), folder + "/a@3x.png") << "no extension means png";
    EXPECT_EQ(scale, 3);

    write("b@1x.png");
    write("b@2x.png");
    // A request for 1 outranks the screen's 2, so the 1x file is chosen although a 2x file exists.
    scale = 1;
    EXPECT_EQ(lookup("b.png", scale), folder + "/b@1x.png");
    EXPECT_EQ(scale, 1);

    write("c@2x.gif");
    scale = 0;
    EXPECT_EQ(lookup("c@2x.gif", scale), folder + "/c@2x.gif");
    EXPECT_EQ(scale, 2);

    qx::Screen::setMain(1, 60);
    write("d.png");
    write("d@2x.png");
    scale = 0;
    EXPECT_EQ(lookup("d", scale), folder + "/d@2x.png") << "screen 1 prefers 1, then 2";
    EXPECT_EQ(scale, 2);
    scale = 0;
    EXPECT_FALSE(lookup("missing", scale));
    EXPECT_FALSE(lookup("", scale));
    EXPECT_FALSE(lookup("dir/", scale));
    EXPECT_EQ(IMImageAssetManager::candidateScales(3), (std::vector<double>{3, 2, 1}));
}

TEST_F(AssetManagerTest, NamedAnimatedImagesAndTheWeakTable) {
    write("spin@2x.gif", gifFile(2, 2, {{{0, 1, 2, 3}, 10}, {{3, 2, 1, 0}, 10}}, 0));
    auto image = IMAnimatedImage::imageNamed("spin.gif", folder, 2);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->scale(), 2);
    EXPECT_EQ(image->animatedImageFrameCount(), 2u);
    auto manager = IMImageAssetManager::sharedAssetManager();
    EXPECT_EQ(manager->imageForName("spin.gif"), image);
    EXPECT_EQ(IMAnimatedImage::imageNamed("spin.gif", folder, 2), image);
    // This was the last strong reference, as the pointers returned above died with their
    // statements.
    image.reset();
    EXPECT_FALSE(manager->imageForName("spin.gif")) << "the table does not keep images alive";
}

TEST_F(AssetManagerTest, ScaleFromFileNames) {
    write("x@3x.gif", gifFile(2, 2, {{{0, 1, 2, 3}, 10}, {{3, 2, 1, 0}, 10}}, 0));
    write("y.gif", gifFile(2, 2, {{{0, 1, 2, 3}, 10}, {{3, 2, 1, 0}, 10}}, 0));
    EXPECT_EQ(IMAnimatedImage::imageWithContentsOfFile(folder + "/x@3x.gif")->scale(), 3);
    EXPECT_EQ(IMAnimatedImage::imageWithContentsOfFile(folder + "/y.gif")->scale(), 1);
    EXPECT_FALSE(IMAnimatedImage::imageWithContentsOfFile(folder + "/none.gif"));
    EXPECT_DOUBLE_EQ(IMScaleFromFilePath("/p/q@1.5x.png"), 1.5);
    EXPECT_DOUBLE_EQ(IMScaleFromFilePath("/p/q@x.png"), 1);
    std::string at2 = "images/photo@2x.png";
    EXPECT_EQ(IMScaleFromCacheKey(&at2), 2);
    // The escaped at sign (%40) counts only in the web URL; the same text in a plain key gives 1,
    // and so does a key that is nothing but suffix and extension.
    std::string web = "https://h/a%403x.png", plain = "key/a%403x.png", shortKey = "@2x.png";
    EXPECT_EQ(IMScaleFromCacheKey(&web), 3);
    EXPECT_EQ(IMScaleFromCacheKey(&plain), 1);
    EXPECT_EQ(IMScaleFromCacheKey(&shortKey), 1);
}

} // namespace
