#pragma once
#include "imaging/coders/IMImageCoder.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qx::imaging {

// An image that keeps its animated coder and hands out frames on demand; shown as its first
// frame. Data whose coder reports one frame makes a still image without a coder.
class IMAnimatedImage : public IMImage, public IMAnimatedImageProvider {
public:
    explicit IMAnimatedImage(const IMImage& firstFrame) : IMImage(firstFrame) {}

    static std::shared_ptr<IMAnimatedImage> imageWithData(const Data& data, double scale = 1,
                                                          const IMImageCoderOptions& options = {});
    static std::shared_ptr<IMAnimatedImage>
    initWithAnimatedCoder(const IMAnimatedImageCoderPtr& coder, double scale);
    // Reads the file; the scale comes from a "@<n>x" at the end of its stem.
    static std::shared_ptr<IMAnimatedImage> imageWithContentsOfFile(const std::string& path);
    // Named lookup in a bundle folder (the resources folder when empty) through the shared
    // asset manager; scale 0 means the screen's.
    static std::shared_ptr<IMAnimatedImage>
    imageNamed(const std::string& name, const std::string& bundle = {}, double scale = 0);
    static std::shared_ptr<IMAnimatedImage> im_imageWithData(const Data* data, double scale = 1,
                                                             bool firstFrameOnly = false);

    const Data* animatedImageData() const override;
    std::uint64_t animatedImageFrameCount() const override;
    std::uint64_t animatedImageLoopCount() const override;
    IMImagePtr animatedImageFrameAtIndex(std::uint64_t index) override;
    double animatedImageDurationAtIndex(std::uint64_t index) override;
    IMImageFormat animatedImageFormat() const;

    void preloadAllFrames();
    void unloadAllFrames();
    bool isAllFramesLoaded() const { return allFramesLoaded_; }
    const IMAnimatedImageCoderPtr& animatedCoder() const { return animatedCoder_; }

    std::optional<Data> im_imageData();
    std::optional<Data> im_imageDataAsFormat(IMImageFormat format, double quality = 1.0,
                                             bool firstFrameOnly = false);

    // Archiving: the still image's PNG, its scale and the animated data.
    Dictionary encodeWithCoder() const;
    static std::shared_ptr<IMAnimatedImage> initWithCoder(const Dictionary& archive);

    std::string className() const override { return "IMAnimatedImage"; }

private:
    IMAnimatedImageCoderPtr animatedCoder_;
    std::shared_ptr<const std::vector<IMImageFrame>> loadedAnimatedImageFrames_;
    mutable std::mutex framesLock_;
    std::atomic<bool> allFramesLoaded_{false};
};

// The scale a file path names with "@<number>x" at the end of its stem; 1 otherwise.
double IMScaleFromFilePath(const std::string& path);

} // namespace qx::imaging
