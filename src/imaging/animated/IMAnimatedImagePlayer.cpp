/*
 * Plays an animation from display ticks. The factory registers a shared frame pool for the
 * provider and the destructor gives that registration back. Starting makes the display link and
 * can seed the pool with the provider's own bitmap. After that a tick shows the current frame once
 * the pool holds it, adds the elapsed time, moves on by at most one frame and asks the pool to
 * decode what comes next. Stopping rewinds the position but leaves the decoded frames in the pool.
 */
#include "imaging/animated/IMAnimatedImagePlayer.h"

#include "imaging/IMDeviceHelper.h"

#include <algorithm>
#include <thread>

namespace qx::imaging {

std::shared_ptr<IMAnimatedImagePlayer>
IMAnimatedImagePlayer::playerWithProvider(const IMAnimatedImageProviderPtr& provider) {
    if (!provider || provider->animatedImageFrameCount() < 2) return nullptr;
    std::shared_ptr<IMAnimatedImagePlayer> player(new IMAnimatedImagePlayer());
    player->animatedProvider = provider;
    player->totalFrameCount = provider->animatedImageFrameCount();
    player->totalLoopCount = provider->animatedImageLoopCount();
    player->framePool_ = IMImageFramePool::registerProvider(provider);
    return player;
}

IMAnimatedImagePlayer::~IMAnimatedImagePlayer() {
    if (displayLink_) displayLink_->stop();
    // Balances the one registration made in the factory. The pool map is keyed by this pointer, so
    // animatedProvider has to stay the object that was registered.
    IMImageFramePool::unregisterProvider(animatedProvider.get());
}

std::string IMAnimatedImagePlayer::defaultRunLoopMode() {
    return std::thread::hardware_concurrency() < 2 ? "NSDefaultRunLoopMode"
                                                   : "NSRunLoopCommonModes";
}

const std::string& IMAnimatedImagePlayer::runLoopMode() {
    if (runLoopMode_.empty()) runLoopMode_ = defaultRunLoopMode();
    return runLoopMode_;
}

void IMAnimatedImagePlayer::setRunLoopMode(const std::string& mode) {
    if (mode == runLoopMode_) return;
    if (displayLink_) {
        displayLink_->removeFromRunLoop();
        if (!mode.empty()) displayLink_->addToRunLoop(mode);
    }
    runLoopMode_ = mode;
}

std::shared_ptr<IMDisplayLink> IMAnimatedImagePlayer::displayLink() {
    if (!displayLink_) {
        // The player owns the link, so a strong capture in the link's callback would form a cycle
        // that keeps both alive.
        std::weak_ptr<IMAnimatedImagePlayer> weak = weak_from_this();
        displayLink_ = IMDisplayLink::displayLinkWithTarget([weak](IMDisplayLink& link) {
            if (auto player = weak.lock()) player->displayDidRefresh(link);
        });
        displayLink_->addToRunLoop(runLoopMode());
    }
    return displayLink_;
}

void IMAnimatedImagePlayer::startPlaying() {
    displayLink()->start();
    setupCurrentFrame();
}

void IMAnimatedImagePlayer::pausePlaying() {
    if (displayLink_) displayLink_->stop();
}

void IMAnimatedImagePlayer::stopPlaying() {
    if (displayLink_) displayLink_->stop();
    resetCurrentFrameStatus();
}

void IMAnimatedImagePlayer::resetCurrentFrameStatus() {
    currentFrame = nullptr;
    currentTime_ = 0;
    currentFrameIndex = 0;
    currentLoopCount = 0;
    bufferMiss_ = false;
    needsDisplayWhenImageBecomesAvailable_ = false;
}

void IMAnimatedImagePlayer::clearFrameBuffer() {
    framePool_->removeAllFrames();
}

void IMAnimatedImagePlayer::seekToFrameAtIndex(std::uint64_t index, std::uint64_t loopCount) {
    if (index >= totalFrameCount) return;
    currentFrameIndex = index;
    currentLoopCount = loopCount;
    currentFrame = animatedProvider->animatedImageFrameAtIndex(index);
    handleFrameChange();
}

void IMAnimatedImagePlayer::setupCurrentFrame() {
    // A non-zero index is a position left by a pause or a seek, and playback resumes from it.
    if (currentFrameIndex != 0) return;
    if (playbackMode == Reverse || playbackMode == ReversedBounce)
        currentFrameIndex = totalFrameCount - 1;
    if (currentFrame) return;
    // The provider's own first frame shows at the first tick, without waiting for a decode.
    if (auto image = std::dynamic_pointer_cast<IMImage>(animatedProvider);
        image && image->hasBitmap()) {
        auto poster = std::make_shared<IMImage>(*image);
        calculateMaxBufferCountWithFrame(poster);
        needsDisplayWhenImageBecomesAvailable_ = true;
        framePool_->setFrame(poster, currentFrameIndex);
    }
}

void IMAnimatedImagePlayer::calculateMaxBufferCountWithFrame(const IMImagePtr& frame) {
    std::uint64_t bytes = currentFrameBytes_;
    // The first non-zero frame size is kept for later calls, so frames are taken to be of one
    // size. The 1024 fallback is not kept, which lets a real frame replace it later.
    if (bytes == 0) {
        bytes = frame ? std::uint64_t(frame->bytesPerRow()) * std::uint64_t(frame->height()) : 0;
        if (bytes != 0) currentFrameBytes_ = bytes;
    }
    if (bytes == 0) bytes = 1024;
    std::uint64_t budget = maxBufferSize;
    if (budget == 0) {
        double total = double(IMDeviceHelper::totalMemory()) * 0.2;
        double available = double(IMDeviceHelper::freeMemory()) * 0.6;
        budget = std::uint64_t(std::min(total, available));
    }
    // With 400 bytes per row and a height of 100 a frame takes 40000 bytes, so a maxBufferSize of
    // 1000000 gives 25 frames. A frame larger than the budget still gives 1.
    framePool_->maxBufferCount =
        std::max<std::uint64_t>(1, std::uint64_t(double(budget) / double(bytes)));
}

void IMAnimatedImagePlayer::displayDidRefresh(IMDisplayLink& link) {
    if (!isPlaying()) return;
    // The durations below are divided by the rate, so 0 or less cannot be played.
    if (totalFrameCount <= 1 || playbackRate <= 0) {
        stopPlaying();
        return;
    }
    double d = link.duration();
    std::uint64_t i = currentFrameIndex, n = totalFrameCount, j = (i + 1) % n;
    switch (playbackMode) {
    case Reverse:
        j = i == 0 ? n - 1 : i - 1;
        break;
    case Bounce:
    case ReversedBounce:
        // The direction changes only at the two ends and is remembered between ticks: 3 frames run
        // 0, 1, 2, 1, 0. Adding n before subtracting keeps the unsigned index from wrapping.
        if (i == 0)
            shouldReverse_ = false;
        else if (i == n - 1)
            shouldReverse_ = true;
        j = shouldReverse_ ? (i + n - 1) % n : (i + 1) % n;
        break;
    default:
        break;
    }
    if (needsDisplayWhenImageBecomesAvailable_) {
        if (auto frame = framePool_->frameAtIndex(i)) {
            currentFrame = frame;
            handleFrameChange();
            bufferMiss_ = false;
            needsDisplayWhenImageBecomesAvailable_ = false;
        } else {
            bufferMiss_ = true;
        }
    }
    // No time is added while the frame is missing, so waiting for a decode does not use up its
    // duration.
    if (bufferMiss_) {
        if (isPlaying()) prefetchFrameAtIndex(i, j);
        return;
    }
    currentTime_ += d;
    auto scaled = [&](std::uint64_t k) {
        return animatedProvider->animatedImageDurationAtIndex(k) / playbackRate;
    };
    double current = scaled(i);
    if (current > currentTime_) {
        prefetchFrameAtIndex(i, j);
        return;
    }
    needsDisplayWhenImageBecomesAvailable_ = true;
    currentFrameIndex = j;
    // The surplus carries over: 0.11 s on a 0.10 s frame leaves 0.01 s. A tick of 0.5 s would
    // leave 0.4 s, which the next line cuts to the next frame's own duration.
    currentTime_ -= current;
    // At most one frame per tick: no frame is skipped however long the refresh.
    currentTime_ = std::min(currentTime_, scaled(j));
    // Arriving at frame 0 completes a loop, and a total of 0 means no limit. The handler is called
    // before stopPlaying because that resets the count.
    if (j == 0) {
        ++currentLoopCount;
        handleLoopChange();
        if (totalLoopCount != 0 && currentLoopCount >= totalLoopCount) {
            stopPlaying();
            return;
        }
    }
    if (isPlaying()) prefetchFrameAtIndex(i, j);
}

void IMAnimatedImagePlayer::prefetchFrameAtIndex(std::uint64_t current, std::uint64_t next) {
    // After a miss the frame being waited for comes first; otherwise the next one is fetched
    // ahead.
    std::uint64_t fetch = bufferMiss_ ? current : next;
    if (!bufferMiss_ && framePool_->frameAtIndex(next)) return;
    if (framePool_->currentFrameCount() >= totalFrameCount) return;
    calculateMaxBufferCountWithFrame(currentFrame);
    framePool_->prefetchFrameAtIndex(fetch);
}

void IMAnimatedImagePlayer::handleFrameChange() {
    if (animationFrameHandler) animationFrameHandler(currentFrameIndex, currentFrame);
}

void IMAnimatedImagePlayer::handleLoopChange() {
    if (animationLoopHandler) animationLoopHandler(currentLoopCount);
}

} // namespace qx::imaging
