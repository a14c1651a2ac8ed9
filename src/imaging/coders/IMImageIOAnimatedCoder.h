#pragma once
#include "imaging/coders/IMImageCoder.h"
#include "platform/image/ImageSource.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qx::imaging {

// The shared engine of the multi-frame formats over the platform's image sources and
// destinations: whole-data, incremental and on-demand frame decoding, and multi-frame
// encoding. A subclass binds it to one container format by answering the format hooks.
class IMImageIOAnimatedCoder : public IMProgressiveImageCoder, public IMAnimatedImageCoder {
public:
    // Above this many bytes of decoded frames in one call nothing is decoded.
    static constexpr std::uint64_t kMaxDecodedBytes = 1ull << 30;
    // Above this many bytes of canvas composed to decode every frame once (canvas size times
    // frames, whatever size the frames come out at) nothing is decoded: neither every frame at
    // once nor an animation whose frames would decode on demand.
    static constexpr std::uint64_t kMaxComposedBytes = 4ull << 30;
    static double composedBytes(Size canvas, std::size_t frames);
    // Whether `frames` frames of a `canvas` canvas may be decoded within the bounds above, the
    // one check of whole and incremental decodes. The first frame alone (`firstFrameOnly`, or a
    // single frame) is a still, held by the readers' pixel limit. More frames are each composed
    // on the full canvas: canvas x frames within kMaxComposedBytes. When every frame is decoded
    // at once at `allAtOnceSize` (a thumbnail size; empty when frames decode on demand) they
    // must also fit kMaxDecodedBytes at that size, never more than the canvas. Frames only add
    // up as data arrives, so a prefix refused here stays refused when it is whole.
    static bool decodeWithinBounds(Size canvas, std::size_t frames, bool firstFrameOnly,
                                   Size allAtOnceSize);
    // The same check on what a source holds so far, its first frame's size taken as the canvas
    // (every reader reports the canvas there): for coders that keep no canvas of their own.
    static bool sourceWithinBounds(const ImageSource& source, bool firstFrameOnly,
                                   Size allAtOnceSize);

    // Format hooks; the base raises std::logic_error naming the hook.
    virtual IMImageFormat imageFormat() const;
    virtual std::string imageUTType() const;
    virtual std::string dictionaryProperty() const;
    virtual std::string unclampedDelayTimeProperty() const;
    virtual std::string delayTimeProperty() const;
    virtual std::string loopCountProperty() const;
    virtual std::uint64_t defaultLoopCount() const;

    static bool canDecodeFromFormat(IMImageFormat format);
    static bool canEncodeToFormatClass(IMImageFormat format);
    std::uint64_t imageLoopCountWithSource(const ImageSource& source) const;
    double frameDurationAtIndex(std::size_t index, const ImageSource& source) const;
    // The decoding core: one frame of a source as an image at the scale, full size or a
    // thumbnail within the size.
    static IMImagePtr createFrameAtIndex(std::size_t index, ImageSource& source, double scale,
                                         bool preserveAspectRatio, Size thumbnailSize,
                                         bool lazyDecode, bool animatedImage);

    bool canDecodeFromData(const Data* data) override;
    IMImagePtr decodedImageWithData(const Data* data, const IMImageCoderOptions& options) override;
    bool canEncodeToFormat(IMImageFormat format) override;
    std::optional<Data> encodedDataWithImage(const IMImagePtr& image, IMImageFormat format,
                                             const IMImageCoderOptions& options) override;
    bool respondsToEncodedDataWithFrames() const override { return true; }
    std::optional<Data> encodedDataWithFrames(const std::vector<IMImageFrame>& frames,
                                              std::uint64_t loopCount, IMImageFormat format,
                                              const IMImageCoderOptions& options) override;
    // The destination properties of every image for these options and the first frame's size.
    static Value destinationProperties(const IMImageCoderOptions& options, Size firstPixelSize);

    bool canIncrementalDecodeFromData(const Data* data) override;
    std::shared_ptr<IMProgressiveImageCoder>
    initIncrementalWithOptions(const IMImageCoderOptions& options) override;
    void updateIncrementalData(const Data& data, bool finished) override;
    IMImagePtr incrementalDecodedImageWithOptions(const IMImageCoderOptions& options) override;

    std::shared_ptr<IMAnimatedImageCoder>
    initWithAnimatedImageData(const Data* data, const IMImageCoderOptions& options) override;
    const Data* animatedImageData() const override;
    std::uint64_t animatedImageFrameCount() const override;
    std::uint64_t animatedImageLoopCount() const override;
    IMImagePtr animatedImageFrameAtIndex(std::uint64_t index) override;
    double animatedImageDurationAtIndex(std::uint64_t index) override;
    // A frame made from the source with the stored settings, without taking the lock: for a
    // caller that holds it, or owns the coder alone. None for an index the source lacks.
    IMImagePtr safeAnimatedImageFrameAtIndex(std::uint64_t index);

protected:
    // A new, empty coder of the same class.
    virtual std::shared_ptr<IMImageIOAnimatedCoder> makeInstance() const = 0;

private:
    // The first image of the data at the scale, holding the animation representation of the
    // data; none when the data does not decode.
    static IMImagePtr imageWithAnimatedRep(const Data& data, double scale);
    bool scanAndCheckFramesValidWithImageSource(ImageSource* source);
    void readOptions(const IMImageCoderOptions& options, bool lazyDefault);

    std::uint64_t width_ = 0, height_ = 0;
    std::unique_ptr<ImageSource> imageSource_;
    bool incremental_ = false;
    mutable std::mutex lock_;
    Data imageData_;
    double scale_ = 1;
    std::uint64_t loopCount_ = 0, frameCount_ = 0;
    std::vector<double> frames_; // durations by index
    bool finished_ = false;
    bool preserveAspectRatio_ = true;
    Size thumbnailSize_;
    std::uint64_t limitBytes_ = 0;
    bool lazyDecode_ = false;
    bool firstFrameOnly_ = false;
};

} // namespace qx::imaging
