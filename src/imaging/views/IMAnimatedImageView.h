#pragma once
#include "imaging/animated/IMAnimatedImagePlayer.h"

#include <QPointer>
#include <QWidget>

#include <memory>

namespace qx::imaging {

// An image view that plays animated images through a player while it is visible (in a window,
// with a parent, not hidden, alpha above 0), shows other images as they are, and follows
// progressive loads, resting on the newest frame received. Frames are drawn scaled
// proportionally into the view, centred.
class IMAnimatedImageView : public QWidget {
public:
    explicit IMAnimatedImageView(QWidget* parent = nullptr);
    // A view at (0, 0) of the image's size in points, showing it.
    static IMAnimatedImageView* imageViewWithImage(const IMImagePtr& image,
                                                   QWidget* parent = nullptr);
    ~IMAnimatedImageView() override;

    void setImage(const IMImagePtr& image);
    const IMImagePtr& image() const { return image_; }

    void startAnimating();
    void stopAnimating();
    bool animates() const;
    void setAnimates(bool animates) { animates ? startAnimating() : stopAnimating(); }

    // The view's opacity, 0-1; 0 stops playback.
    void setAlphaValue(double alpha);
    double alphaValue() const { return alpha_; }
    void setVisible(bool visible) override;

    void setRunLoopMode(const std::string& mode);
    void setMaxBufferSize(std::uint64_t bytes);
    void setPlaybackRate(double rate);
    void setPlaybackMode(std::uint64_t mode);
    void setAnimationRepeatCount(std::int64_t count);

    const std::shared_ptr<IMAnimatedImagePlayer>& player() const { return player_; }
    const IMImagePtr& currentFrame() const { return currentFrame_; }
    std::uint64_t currentFrameIndex() const { return currentFrameIndex_; }
    std::uint64_t currentLoopCount() const { return currentLoopCount_; }
    bool isProgressive() const { return isProgressive_; }
    bool shouldAnimate() const { return shouldAnimate_; }

    bool autoPlayAnimatedImage = true;
    bool shouldCustomLoopCount = false;
    bool shouldIncrementalLoad = true;
    bool clearBufferWhenStopped = false;
    bool resetFrameIndexWhenStopped = false;

    // The main screen's scale and refresh rate, from the screen this view is on.
    static void updateScreenFigures(const QWidget* widget);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void checkPlay();
    void updateShouldAnimate();
    void updateIsProgressiveWithImage(const IMImagePtr& image);
    static std::shared_ptr<IMProgressiveImageCoder>
    progressiveAnimatedCoderForImage(const IMImagePtr& image);

    IMImagePtr image_;
    std::shared_ptr<IMAnimatedImagePlayer> player_;
    IMImagePtr currentFrame_;
    std::uint64_t currentFrameIndex_ = 0, currentLoopCount_ = 0;
    std::int64_t animationRepeatCount_ = 0;
    double playbackRate_ = 1.0;
    std::uint64_t playbackMode_ = 0, maxBufferSize_ = 0;
    std::string runLoopMode_;
    bool shouldAnimate_ = false, isProgressive_ = false;
    double alpha_ = 1;
};

} // namespace qx::imaging
