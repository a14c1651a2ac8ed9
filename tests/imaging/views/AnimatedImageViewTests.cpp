/*
 * Drives an animated image view inside a real window, with a hand-operated display link in place
 * of the timed one, and checks when it plays and which frame it shows. `ViewHarness` joins the
 * window, view and link. A test sets an image first, since that creates the player, then calls
 * `useStandIn`, then `tick`. Results are read from the view's state and from a pixel of its
 * rendered output.
 */
#include "imaging/ImagingFixtures.h"
#include "imaging/animated/IMAnimatedImage.h"
#include "imaging/coders/IMImageFormatCoders.h"
#include "imaging/coders/IMImageMetadata.h"
#include "imaging/views/IMAnimatedImageView.h"

#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

using namespace qx::imaging;
using namespace imaging_fixtures;

namespace {

// Reports a fixed 0.1 s per refresh, equal to one frame's delay in the test GIFs, so playback
// doesn't depend on the machine's speed.
class StandInLink : public IMDisplayLink {
public:
    StandInLink() : IMDisplayLink(nullptr) {}
    double duration() const override { return 0.1; }
};

// Four solid frames (red, green, blue, yellow) of 0.1 s, 8 x 8.
qx::Data fourColourGIF(int loops = 0, int frames = 4) {
    std::vector<GIFFrame> list;
    for (int i = 0; i < frames; ++i)
        list.push_back({qx::Data(64, std::uint8_t(i)), 10});
    return gifFile(8, 8, list, loops);
}

// `window` must be declared before `view`, which takes it as parent while being built. As a Qt
// child the view is deleted by the window, so it isn't deleted here.
struct ViewHarness {
    QWidget window;
    IMAnimatedImageView* view = new IMAnimatedImageView(&window);
    std::shared_ptr<StandInLink> link = std::make_shared<StandInLink>();
    ViewHarness() {
        window.resize(40, 40);
        view->setGeometry(0, 0, 8, 8);
    }
    // Puts the stand-in link under the view's player and restarts it when it was playing.
    void useStandIn() {
        // The playing state is read before the link is replaced, so a view that was stopped stays
        // stopped.
        bool playing = view->animates();
        view->player()->setDisplayLink(link);
        link->addToRunLoop("NSRunLoopCommonModes");
        if (playing) view->startAnimating();
    }
    void tick(int n = 1) {
        for (int i = 0; i < n; ++i) {
            view->player()->displayDidRefresh(*link);
            // Frames are fetched on a queue in the background. Waiting after each refresh makes
            // the frame ready for the next one; without it the results would depend on thread
            // timing.
            view->player()->framePool()->fetchQueue()->waitUntilAllOperationsAreFinished();
        }
    }
    QRgb shown() { return view->grab().toImage().pixel(4, 4); }
};

TEST(AnimatedImageViewTest, PlaysOnlyInAVisibleWindow) {
    ViewHarness h;
    auto image = IMAnimatedImage::imageWithData(fourColourGIF());
    h.view->setImage(image);
    ASSERT_TRUE(h.view->player());
    EXPECT_FALSE(h.view->animates()) << "not in a shown window";
    h.window.show();
    EXPECT_TRUE(h.view->animates());
    h.view->setHidden(true);
    EXPECT_FALSE(h.view->animates());
    h.view->setHidden(false);
    EXPECT_TRUE(h.view->animates());
    h.view->setAlphaValue(0);
    EXPECT_FALSE(h.view->animates());
    h.view->setAlphaValue(1);
    EXPECT_TRUE(h.view->animates());
    auto* sized = IMAnimatedImageView::imageViewWithImage(image, &h.window);
    EXPECT_EQ(sized->size(), QSize(8, 8));
    EXPECT_FALSE(sized->animates()) << "a child added to a shown window stays hidden until shown";
    sized->show();
    EXPECT_TRUE(sized->animates()) << "a second player of the same image";
    auto still = IMAnimatedImage::imageWithData(fourColourGIF(0, 1));
    h.view->setImage(still);
    EXPECT_FALSE(h.view->player()) << "one frame: a still image";
}

TEST(AnimatedImageViewTest, ShowsFramesAndTheSameImageDoesNotRestart) {
    ViewHarness h;
    h.window.show();
    auto image = IMAnimatedImage::imageWithData(fourColourGIF());
    h.view->setImage(image);
    h.useStandIn();
    EXPECT_EQ(h.shown(), qRgb(255, 0, 0));
    h.tick(3);
    EXPECT_EQ(h.view->currentFrameIndex(), 2u);
    EXPECT_EQ(h.shown(), qRgb(0, 0, 255));
    // Setting the image already shown must keep both position and playback; a restart would put
    // the index back to 0.
    h.view->setImage(image);
    EXPECT_EQ(h.view->currentFrameIndex(), 2u);
    EXPECT_TRUE(h.view->animates());
}

TEST(AnimatedImageViewTest, CustomLoopCount) {
    ViewHarness h;
    h.window.show();
    h.view->shouldCustomLoopCount = true;
    h.view->setAnimationRepeatCount(1);
    // The file's own loop value is 0, so the total of 1 can only come from the view's setting. Six
    // ticks are more than one pass over two frames needs.
    h.view->setImage(IMAnimatedImage::imageWithData(fourColourGIF(0, 2)));
    h.useStandIn();
    EXPECT_EQ(h.view->player()->totalLoopCount, 1u);
    h.tick(6);
    EXPECT_FALSE(h.view->animates());
}

TEST(AnimatedImageViewTest, ProgressiveLoadRestsOnItsNewestFrame) {
    ViewHarness h;
    h.window.show();
    qx::Data gif = fourColourGIF(0, 4);
    auto coder = std::dynamic_pointer_cast<IMImageGIFCoder>(
        IMImageGIFCoder::sharedCoder()->initIncrementalWithOptions({}));
    // Enough bytes for three frames.
    std::size_t cut = gif.size();
    // Shortens the file from its end until exactly three frames are counted. Leaving the loop
    // there keeps the coder in that state, and the assertion after it catches a search that found
    // none.
    for (; cut > 0; --cut) {
        coder->updateIncrementalData(qx::Data(gif.begin(), gif.begin() + std::ptrdiff_t(cut)),
                                     false);
        if (coder->animatedImageFrameCount() == 3) break;
    }
    ASSERT_EQ(coder->animatedImageFrameCount(), 3u);
    auto partial = IMAnimatedImage::initWithAnimatedCoder(coder, 1);
    setIm_isIncremental(*partial, true);
    h.view->setImage(partial);
    EXPECT_TRUE(h.view->isProgressive());
    h.useStandIn();
    // Eight ticks are enough to wrap round three frames, so resting on index 2, the blue one,
    // shows that playback stopped instead of looping.
    h.tick(8);
    EXPECT_FALSE(h.view->animates()) << "paused at the end of what has arrived";
    EXPECT_EQ(h.view->currentFrameIndex(), 2u);
    EXPECT_EQ(h.shown(), qRgb(0, 0, 255));
}

} // namespace
