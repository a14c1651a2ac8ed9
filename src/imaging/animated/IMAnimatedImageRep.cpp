/*
 * Builds a representation either from encoded data or from ready frames, and answers frame queries
 * from whichever it holds. For data, an image source decodes the first bitmap at once and later
 * frames on request, while a coder picked by content type supplies loop count and durations. The
 * factories fill in the object before handing it out; afterwards only the current frame and its
 * duration change, under the lock that also guards reads of the source.
 */
#include "imaging/animated/IMAnimatedImageRep.h"

#include "imaging/coders/IMImageFormatCoders.h"

namespace qx::imaging {
namespace {

// The coder that reads loop count and durations of an animated content type, and its format.
std::shared_ptr<IMImageIOAnimatedCoder> coderForType(const std::string& type) {
    if (type == kTypeGIF) return IMImageGIFCoder::sharedCoder();
    if (type == kTypePNG) return IMImageAPNGCoder::sharedCoder();
    if (type == kTypeHEICS) return IMImageHEICCoder::sharedCoder();
    if (type == kTypeWebP) return IMImageAWebPCoder::sharedCoder();
    return nullptr;
}

} // namespace

std::shared_ptr<IMAnimatedImageRep> IMAnimatedImageRep::imageRepWithData(const Data& data) {
    auto rep = std::shared_ptr<IMAnimatedImageRep>(new IMAnimatedImageRep());
    rep->data_ = data;
    // The source reads the representation's own copy, which never changes after this.
    rep->source_ = ImageSource::createWithoutCopy(rep->data_);
    if (!rep->source_) return nullptr;
    rep->bitmap_ = rep->source_->createImageAtIndex(0);
    if (!rep->bitmap_) return nullptr;
    std::size_t count = rep->source_->count();
    const std::string& type = rep->source_->type();
    if (count < 2 || type.empty()) {
        // A single image keeps format 0 and no reference to its data.
        rep->data_.clear();
        rep->source_.reset();
        return rep;
    }
    rep->animated_ = true;
    auto coder = coderForType(type);
    // Animated data of another type keeps its data, source and detected format, but its frame
    // count, loop count and duration stay 0.
    if (!coder) {
        rep->format_ = im_imageFormatForImageData(&rep->data_);
        return rep;
    }
    rep->format_ = coder->imageFormat();
    rep->frameCount_ = count;
    rep->loopCount_ = coder->imageLoopCountWithSource(*rep->source_);
    // Needs source_ in place, since this reads the first frame's duration through it.
    rep->setCurrentFrame(0);
    return rep;
}

std::shared_ptr<IMAnimatedImageRep>
IMAnimatedImageRep::imageRepWithFrames(const std::vector<IMImageFrame>& frames) {
    // Only the first frame is checked, so frameImageAtIndex can return null for a later frame that
    // came without an image.
    if (frames.empty() || !frames.front().image || !frames.front().image->hasBitmap())
        return nullptr;
    auto rep = std::shared_ptr<IMAnimatedImageRep>(new IMAnimatedImageRep());
    rep->frames_ = std::make_shared<const std::vector<IMImageFrame>>(frames);
    rep->bitmap_ = frames.front().image;
    rep->frameCount_ = frames.size();
    rep->currentFrameDuration_ = frames.front().duration;
    return rep;
}

std::size_t IMAnimatedImageRep::currentFrame() const {
    std::lock_guard lock(lock_);
    return currentFrame_;
}

double IMAnimatedImageRep::currentFrameDuration() const {
    std::lock_guard lock(lock_);
    return currentFrameDuration_;
}

void IMAnimatedImageRep::setCurrentFrame(std::size_t index) {
    std::lock_guard lock(lock_);
    // The index is stored even when it is out of range. The duration then stays as it was, as it
    // does for a frame reporting 0: after 0.1 s for frame 0, a 0 for frame 1 still reads 0.1 s.
    currentFrame_ = index;
    double duration = 0;
    if (frames_) {
        duration = index < frames_->size() ? (*frames_)[index].duration : 0;
    } else if (source_) {
        if (auto coder = coderForType(source_->type()); coder && index < source_->count())
            duration = coder->frameDurationAtIndex(index, *source_);
    }
    if (duration != 0) currentFrameDuration_ = duration;
}

IMImagePtr IMAnimatedImageRep::frameImageAtIndex(std::size_t index) const {
    // The frames and the first bitmap are fixed once the factory returns, so they are read without
    // the lock. Decoding from the source needs it.
    if (frames_) return index < frames_->size() ? (*frames_)[index].image : nullptr;
    if (index == 0) return bitmap_;
    std::lock_guard lock(lock_);
    if (!source_) return nullptr;
    return source_->createImageAtIndex(index);
}

} // namespace qx::imaging
