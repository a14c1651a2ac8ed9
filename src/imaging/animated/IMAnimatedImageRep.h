#pragma once
#include "imaging/coders/IMImageCoder.h"
#include "platform/image/ImageSource.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qx::imaging {

// The bitmap representation through which a plain image shows GIF, APNG, HEICS and WebP
// animations: the first image's bitmap, the source over the encoded data, the format, and the
// loop count and frame durations as the format's coder reads them. Images made from frames
// hold the frames themselves instead of encoded data. Shared by the copies of an image; any
// thread may use it.
class IMAnimatedImageRep final : public ImageRepresentation {
public:
    // The data's first image with the animation set up when the data holds more than one
    // image; none when no reader decodes the data.
    static std::shared_ptr<IMAnimatedImageRep> imageRepWithData(const Data& data);
    // A representation of frames kept as given; none for no frames or a first frame without
    // a bitmap.
    static std::shared_ptr<IMAnimatedImageRep>
    imageRepWithFrames(const std::vector<IMImageFrame>& frames);

    std::string className() const override { return "IMAnimatedImageRep"; }

    // The bitmap shown: the first image.
    const IMImagePtr& bitmap() const { return bitmap_; }
    // 0 until an animated source is recognised.
    IMImageFormat animatedImageFormat() const { return format_; }
    // The data the representation was made from, only when it is animated.
    const Data* animatedImageData() const { return animated_ ? &data_ : nullptr; }
    // The frames an image was made from; none for a representation of data.
    const std::vector<IMImageFrame>* frames() const { return frames_ ? &*frames_ : nullptr; }

    // The frame-count, loop-count, current-frame and current-frame-duration properties; 0 when
    // not set (a single image).
    std::size_t frameCount() const { return frameCount_; }
    std::uint64_t loopCount() const { return loopCount_; }
    std::size_t currentFrame() const;
    double currentFrameDuration() const;
    // Selects a frame; its duration from the format's coder is kept when it is not 0.
    void setCurrentFrame(std::size_t index);
    // The bitmap at a frame: the kept frame's image, or the frame decoded from the data; none
    // out of range.
    IMImagePtr frameImageAtIndex(std::size_t index) const;

private:
    IMAnimatedImageRep() = default;

    Data data_;
    bool animated_ = false;
    IMImagePtr bitmap_;
    IMImageFormat format_ = 0;
    std::size_t frameCount_ = 0;
    std::uint64_t loopCount_ = 0;
    std::shared_ptr<const std::vector<IMImageFrame>> frames_;
    mutable std::mutex lock_; // the source is read by one thread at a time
    std::unique_ptr<ImageSource> source_;
    std::size_t currentFrame_ = 0;
    double currentFrameDuration_ = 0;
};

} // namespace qx::imaging
