#pragma once
#include "imaging/animated/IMDisplayLink.h"
#include "imaging/animated/IMImageFramePool.h"

#include <functional>
#include <memory>
#include <string>

namespace qx::imaging {

// Plays an animated-image provider frame by frame at the display's refresh, in four modes,
// counting loops and keeping decoded frames in a shared pool within a memory budget. Lives on
// the main thread; it draws nothing itself.
class IMAnimatedImagePlayer : public std::enable_shared_from_this<IMAnimatedImagePlayer> {
public:
    enum PlaybackMode : std::uint64_t { Normal = 0, Reverse = 1, Bounce = 2, ReversedBounce = 3 };

    // None for a provider of fewer than 2 frames.
    static std::shared_ptr<IMAnimatedImagePlayer>
    playerWithProvider(const IMAnimatedImageProviderPtr& provider);
    ~IMAnimatedImagePlayer();

    void startPlaying();
    void pausePlaying();
    void stopPlaying();
    void seekToFrameAtIndex(std::uint64_t index, std::uint64_t loopCount);
    void clearFrameBuffer();
    bool isPlaying() const { return displayLink_ && displayLink_->isRunning(); }
    static std::string defaultRunLoopMode();
    void setRunLoopMode(const std::string& mode);
    const std::string& runLoopMode();

    // One refresh of the display: advances by the link's duration.
    void displayDidRefresh(IMDisplayLink& link);
    // The frame budget for a frame image (see the memory figures of IMDeviceHelper).
    void calculateMaxBufferCountWithFrame(const IMImagePtr& frame);

    IMAnimatedImageProviderPtr animatedProvider;
    std::uint64_t totalFrameCount = 0;
    std::uint64_t totalLoopCount = 0;
    IMImagePtr currentFrame;
    std::uint64_t currentFrameIndex = 0;
    std::uint64_t currentLoopCount = 0;
    double playbackRate = 1.0;
    std::uint64_t playbackMode = Normal;
    std::uint64_t maxBufferSize = 0;
    std::function<void(std::uint64_t index, const IMImagePtr& frame)> animationFrameHandler;
    std::function<void(std::uint64_t loopCount)> animationLoopHandler;

    const std::shared_ptr<IMImageFramePool>& framePool() const { return framePool_; }
    std::shared_ptr<IMDisplayLink> displayLink();
    // Replaces the tick source (tests tick by hand with a link of a chosen duration).
    void setDisplayLink(std::shared_ptr<IMDisplayLink> link) { displayLink_ = std::move(link); }
    bool bufferMiss() const { return bufferMiss_; }
    double currentTime() const { return currentTime_; }

private:
    IMAnimatedImagePlayer() = default;
    void setupCurrentFrame();
    void resetCurrentFrameStatus();
    void prefetchFrameAtIndex(std::uint64_t current, std::uint64_t next);
    void handleFrameChange();
    void handleLoopChange();

    std::shared_ptr<IMImageFramePool> framePool_;
    std::shared_ptr<IMDisplayLink> displayLink_;
    std::string runLoopMode_;
    std::uint64_t currentFrameBytes_ = 0;
    double currentTime_ = 0;
    bool bufferMiss_ = false;
    bool needsDisplayWhenImageBecomesAvailable_ = false;
    bool shouldReverse_ = false;
};

} // namespace qx::imaging
