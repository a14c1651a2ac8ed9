/*
 * Shows a still or animated image in a widget and plays the animation while the widget can be
 * seen. setImage creates a player for an animated image; the player's handler stores the newest
 * frame and requests a repaint, and paintEvent draws that frame or, failing one, the image itself.
 * Changes of visibility, parent or opacity lead to checkPlay, which starts or stops the player.
 * For an image still being loaded, the player is kept across successive images that share a coder.
 * Playback settings are held in the view too, so that a new player receives them.
 */
#include "imaging/views/IMAnimatedImageView.h"

#include "imaging/animated/IMAnimatedImage.h"
#include "imaging/coders/IMImageMetadata.h"
#include "platform/image/Screen.h"

#include <QEvent>

#include <QImage>
#include <QPainter>
#include <QScreen>
#include <cmath>

namespace qx::imaging {

IMAnimatedImageView::IMAnimatedImageView(QWidget* parent) : QWidget(parent) {
    updateScreenFigures(this);
}

IMAnimatedImageView::~IMAnimatedImageView() = default;

// The view is created with new: a parent deletes it under Qt's ownership rules, and without one
// the caller must.
IMAnimatedImageView* IMAnimatedImageView::imageViewWithImage(const IMImagePtr& image,
                                                             QWidget* parent) {
    auto* view = new IMAnimatedImageView(parent);
    // Rounding up keeps a fractional size whole: a width of 10.2 gives 11.
    if (image)
        view->setGeometry(0, 0, int(std::ceil(image->size().width)),
                          int(std::ceil(image->size().height)));
    view->setImage(image);
    return view;
}

// Writes the shared main-screen figures, at construction and at each show event, from the screen
// the widget is on. Without a screen they stay as they are.
void IMAnimatedImageView::updateScreenFigures(const QWidget* widget) {
    QScreen* screen = widget && widget->screen() ? widget->screen() : nullptr;
    if (screen) qx::Screen::setMain(screen->devicePixelRatio(), screen->refreshRate());
}

// Gives null unless the image is animated, is marked incremental and its coder is also a
// progressive one.
std::shared_ptr<IMProgressiveImageCoder>
IMAnimatedImageView::progressiveAnimatedCoderForImage(const IMImagePtr& image) {
    auto animated = std::dynamic_pointer_cast<IMAnimatedImage>(image);
    if (!animated || !im_isIncremental(*animated)) return nullptr;
    return std::dynamic_pointer_cast<IMProgressiveImageCoder>(animated->animatedCoder());
}

// Must run before image_ is replaced, since it compares the coder of the new image with that of
// the current one. The load counts as progressive when there was no image before or both share one
// coder.
void IMAnimatedImageView::updateIsProgressiveWithImage(const IMImagePtr& image) {
    isProgressive_ = false;
    if (!shouldIncrementalLoad) return;
    auto coder = progressiveAnimatedCoderForImage(image);
    if (!coder) return;
    if (!image_)
        isProgressive_ = true;
    else if (progressiveAnimatedCoderForImage(image_) == coder)
        isProgressive_ = true;
}

void IMAnimatedImageView::setImage(const IMImagePtr& image) {
    if (image == image_) return;
    updateIsProgressiveWithImage(image);
    // In a progressive load the player, current frame and counters survive, so playback goes on
    // from where it is. A still image is never progressive, so it drops the old player here.
    if (!isProgressive_) {
        player_.reset();
        currentFrame_.reset();
        currentFrameIndex_ = currentLoopCount_ = 0;
    }
    image_ = image;
    if (auto animated = std::dynamic_pointer_cast<IMAnimatedImage>(image)) {
        // A player that is still here belongs to the same progressive load, so it just learns the
        // new frame count and is neither stopped nor restarted.
        if (player_) {
            player_->totalFrameCount = animated->animatedImageFrameCount();
        } else {
            // A progressive load plays from the coder, which stays the same while the image
            // objects are replaced; otherwise the image provides its own frames.
            IMAnimatedImageProviderPtr provider = animated;
            if (isProgressive_)
                provider = std::dynamic_pointer_cast<IMAnimatedImageProvider>(
                    progressiveAnimatedCoderForImage(image));
            player_ = IMAnimatedImagePlayer::playerWithProvider(provider);
            // Without a player the image is painted as a still one.
            if (!player_) {
                update();
                return;
            }
            if (shouldCustomLoopCount)
                player_->totalLoopCount =
                    std::uint64_t(std::max<std::int64_t>(0, animationRepeatCount_));
            if (!runLoopMode_.empty()) player_->setRunLoopMode(runLoopMode_);
            player_->maxBufferSize = maxBufferSize_;
            player_->playbackRate = playbackRate_;
            player_->playbackMode = playbackMode_;
            // The QPointer becomes null when the widget is destroyed, so a handler called after
            // that returns without touching it.
            QPointer<IMAnimatedImageView> weak(this);
            player_->animationFrameHandler = [weak](std::uint64_t index, const IMImagePtr& frame) {
                if (!weak) return;
                weak->currentFrameIndex_ = index;
                weak->currentFrame_ = frame;
                weak->update();
            };
            player_->animationLoopHandler = [weak](std::uint64_t loopCount) {
                if (!weak) return;
                if (weak->isProgressive_) {
                    // A partly loaded animation rests on its newest frame.
                    auto player = weak->player_;
                    // Frame indices start at 0, so with 5 frames loaded this seeks to index 4.
                    player->seekToFrameAtIndex(player->totalFrameCount - 1, 0);
                    player->pausePlaying();
                } else {
                    weak->currentLoopCount_ = loopCount;
                }
            };
            // Brings the new player to its stopped state first; checkPlay then starts it if
            // autoplay is on and the view can be seen.
            stopAnimating();
            checkPlay();
        }
    }
    update();
}

// Requires a visible window, a parent, a visible widget, opacity above 0 and a player. A view
// without a parent therefore does not play.
void IMAnimatedImageView::updateShouldAnimate() {
    shouldAnimate_ = window() && window()->isVisible() && parentWidget() && !isHidden() &&
                     isVisible() && alpha_ > 0 && player_;
}

// With autoplay off this neither starts nor stops anything, leaving control to explicit calls.
void IMAnimatedImageView::checkPlay() {
    if (!player_ || !autoPlayAnimatedImage) return;
    updateShouldAnimate();
    if (shouldAnimate_)
        startAnimating();
    else
        stopAnimating();
}

// Works with autoplay off, yet the visibility conditions still apply, so a call on a hidden view
// has no effect.
void IMAnimatedImageView::startAnimating() {
    if (!player_) return;
    updateShouldAnimate();
    if (shouldAnimate_ && !player_->isPlaying()) player_->startPlaying();
}

// Stops or pauses depending on resetFrameIndexWhenStopped; dropping the buffered frames is a
// separate choice.
void IMAnimatedImageView::stopAnimating() {
    if (!player_) return;
    if (resetFrameIndexWhenStopped)
        player_->stopPlaying();
    else
        player_->pausePlaying();
    if (clearBufferWhenStopped) player_->clearFrameBuffer();
}

bool IMAnimatedImageView::animates() const {
    return player_ && player_->isPlaying();
}

// Opacity is one of the playing conditions: with autoplay on, going from 1 to 0 stops the player
// and going back starts it.
void IMAnimatedImageView::setAlphaValue(double alpha) {
    alpha_ = alpha;
    update();
    checkPlay();
}

void IMAnimatedImageView::setVisible(bool visible) {
    // The base call comes first so that checkPlay sees the new visibility.
    QWidget::setVisible(visible);
    checkPlay();
}

void IMAnimatedImageView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateScreenFigures(this);
    checkPlay();
}

void IMAnimatedImageView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    checkPlay();
}

void IMAnimatedImageView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The playing conditions include having a parent, so they are checked again when it changes.
    if (event->type() == QEvent::ParentChange) checkPlay();
}

// Like the setters below, stores the value for players created later and applies it to the current
// one at once.
void IMAnimatedImageView::setRunLoopMode(const std::string& mode) {
    runLoopMode_ = mode;
    if (player_) player_->setRunLoopMode(mode);
}
void IMAnimatedImageView::setMaxBufferSize(std::uint64_t bytes) {
    maxBufferSize_ = bytes;
    if (player_) player_->maxBufferSize = bytes;
}
void IMAnimatedImageView::setPlaybackRate(double rate) {
    playbackRate_ = rate;
    if (player_) player_->playbackRate = rate;
}
void IMAnimatedImageView::setPlaybackMode(std::uint64_t mode) {
    playbackMode_ = mode;
    if (player_) player_->playbackMode = mode;
}
// Negative counts are raised to 0 before the unsigned conversion, so -1 becomes 0 instead of a
// huge number. Without shouldCustomLoopCount the value is just stored.
void IMAnimatedImageView::setAnimationRepeatCount(std::int64_t count) {
    animationRepeatCount_ = count;
    if (shouldCustomLoopCount && player_)
        player_->totalLoopCount = std::uint64_t(std::max<std::int64_t>(0, count));
}

void IMAnimatedImageView::paintEvent(QPaintEvent*) {
    IMImagePtr frame = currentFrame_ ? currentFrame_ : image_;
    if (!frame || !frame->hasBitmap() || alpha_ <= 0) return;
    Data pixels = frame->premultipliedRGBAPixels();
    // QImage uses this buffer without copying it, so pixels must live until drawImage is done. A
    // row takes width * 4 bytes, 4 per pixel.
    QImage image(pixels.data(), frame->width(), frame->height(), frame->width() * 4,
                 QImage::Format_RGBA8888_Premultiplied);
    QSizeF points(frame->size().width, frame->size().height);
    // Scaled down proportionally to fit, never up; centred.
    QSizeF fitted = points;
    // An image of 400 by 200 points in a 100 by 100 view becomes 100 by 50 and starts at y = (100
    // - 50) / 2 = 25.
    if (fitted.width() > width() || fitted.height() > height())
        fitted.scale(size(), Qt::KeepAspectRatio);
    QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2),
                  fitted);
    QPainter painter(this);
    painter.setOpacity(alpha_);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(target, image);
}

} // namespace qx::imaging
