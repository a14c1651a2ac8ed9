/*
 * Reads still and animated WebP, whole or while the data is still arriving. parse finds the size,
 * and for an animation the delays of the complete frames, and decodeFrame then picks one of three
 * ways. A still goes to decodeStill, a whole animation to decodeAnimated, and a partial one to
 * composePartial. The caller's data is borrowed, so it must stay alive and unchanged until the
 * next parse or the end of the reader.
 */
#include "platform/image/ImageReaders.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>

namespace qx {
namespace {

class WebPReader final : public ImageReader {
public:
    ~WebPReader() override { reset(); }

    bool parse(const Data& data, bool final) override {
        // Comes first because the animation decoder of an earlier parse still points into the
        // earlier data, and because the delays are appended below.
        reset();
        data_ = &data;
        final_ = final;
        WebPBitstreamFeatures features;
        // Also fails while too few bytes have arrived to read the header.
        if (WebPGetFeatures(data.data(), data.size(), &features) != VP8_STATUS_OK) return false;
        if (!imageSizeAllowed(std::uint64_t(std::max(features.width, 0)),
                              std::uint64_t(std::max(features.height, 0))))
            return false;
        width_ = features.width, height_ = features.height;
        animated_ = features.has_animation;
        if (!animated_) return true;
        WebPData bytes{data.data(), data.size()};
        WebPDemuxState state;
        WebPDemuxer* demux = WebPDemuxPartial(&bytes, &state);
        if (!demux) return false;
        // For an animation the canvas size counts, since the frames may cover only parts of it. It
        // is checked again at the end.
        width_ = int(WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH));
        height_ = int(WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT));
        loopCount_ = WebPDemuxGetI(demux, WEBP_FF_LOOP_COUNT);
        WebPIterator it;
        // The demuxer numbers frames from 1; 0 would mean the last one.
        if (WebPDemuxGetFrame(demux, 1, &it)) {
            do {
                // Counting stops at the first incomplete frame, so the delays cover an unbroken
                // run from frame 0 and their number serves as the frame count. It can be 0 early
                // in a stream.
                if (!it.complete) break;
                // Milliseconds to seconds: 40 becomes 0.04.
                durations_.push_back(it.duration / 1000.0);
            } while (WebPDemuxNextFrame(&it));
            WebPDemuxReleaseIterator(&it);
        }
        WebPDemuxDelete(demux);
        return imageSizeAllowed(std::uint64_t(std::max(width_, 0)),
                                std::uint64_t(std::max(height_, 0)));
    }
    std::size_t frameCount() const override { return animated_ ? durations_.size() : 1; }
    Value containerProperties() const override {
        return animated_ ? imageLoopProperties(kPropertyWebPDictionary, loopCount_)
                         : Value(Dictionary{});
    }
    Value frameProperties(std::size_t index) const override {
        if (!animated_) return imageFrameProperties(width_, height_, 1, nullptr, -1);
        return imageFrameProperties(width_, height_, 1, kPropertyWebPDictionary, durations_[index]);
    }
    std::shared_ptr<Image> decodeFrame(std::size_t index, int maxPixelSize) override {
        if (!animated_) return decodeStill(maxPixelSize);
        // The size limit applies to stills only; frames of an animation come back at canvas size.
        return final_ ? decodeAnimated(index) : composePartial(index);
    }

private:
    // Drops everything tied to the current data. The destructor calls it too, as the decoder is a
    // raw pointer owned by this class.
    void reset() {
        if (anim_) WebPAnimDecoderDelete(anim_);
        anim_ = nullptr;
        durations_.clear();
        nextIndex_ = 0;
    }

    // Decodes the still image, scaled down by the codec when a smaller size is asked for. Data
    // cut short decodes incrementally into a cleared buffer, so the rows not yet received are
    // transparent.
    std::shared_ptr<Image> decodeStill(int maxPixelSize) {
        int w = width_, h = height_;
        if (maxPixelSize > 0 && std::max(w, h) > maxPixelSize) {
            // The longer side becomes maxPixelSize and the other follows, rounded: 4000 x 3000
            // with a limit of 1000 gives a factor of 0.25 and 1000 x 750. A side that would round
            // to 0 is kept at 1, as with 4000 x 1.
            double f = double(maxPixelSize) / std::max(w, h);
            w = std::max(1, int(w * f + 0.5)), h = std::max(1, int(h * f + 0.5));
        }
        WebPDecoderConfig config;
        if (!WebPInitDecoderConfig(&config)) return nullptr;
        if (w != width_ || h != height_) {
            config.options.use_scaling = 1;
            config.options.scaled_width = w, config.options.scaled_height = h;
        }
        Data pixels(static_cast<std::size_t>(w) * h * 4, 0);
        config.output.colorspace = MODE_RGBA;
        // The decoder writes straight into pixels, so the buffer must have its final size before
        // this and must not move until decoding ends. WebPFreeDecBuffer leaves external memory
        // alone.
        config.output.is_external_memory = 1;
        config.output.u.RGBA.rgba = pixels.data();
        config.output.u.RGBA.stride = w * 4;
        config.output.u.RGBA.size = pixels.size();
        bool ok = false;
        if (final_) {
            ok = WebPDecode(data_->data(), data_->size(), &config) == VP8_STATUS_OK;
        } else {
            WebPIDecoder* idec = WebPIDecode(nullptr, 0, &config);
            if (idec) {
                VP8StatusCode status = WebPIUpdate(idec, data_->data(), data_->size());
                // Suspended means that the decoder used all it was given and wants more, which is
                // normal for a prefix and counts as success here.
                ok = status == VP8_STATUS_OK || status == VP8_STATUS_SUSPENDED ||
                     status == VP8_STATUS_NOT_ENOUGH_DATA;
                WebPIDelete(idec);
            }
        }
        WebPFreeDecBuffer(&config.output);
        if (!ok) return nullptr;
        return std::make_shared<Image>(w, h, std::move(pixels));
    }

    // While the data arrives, the complete frames are decoded one by one from the demuxer and
    // composed by their blend and dispose methods.
    std::shared_ptr<Image> composePartial(std::size_t index) {
        if (index >= durations_.size()) return nullptr;
        WebPData bytes{data_->data(), data_->size()};
        WebPDemuxState state;
        WebPDemuxer* demux = WebPDemuxPartial(&bytes, &state);
        if (!demux) return nullptr;
        // The composer lives for this call only, so nothing composed for an earlier request is
        // reused.
        FrameComposer composer(width_, height_);
        auto image =
            composer.compose(index, [&](std::size_t i, Data& rgba, FrameComposer::Region& r) {
                WebPIterator it;
                // The composer counts from 0 and the demuxer from 1.
                if (!WebPDemuxGetFrame(demux, int(i) + 1, &it)) return false;
                bool ok = it.complete;
                int w = 0, h = 0;
                std::uint8_t* pixels =
                    ok ? WebPDecodeRGBA(it.fragment.bytes, it.fragment.size, &w, &h) : nullptr;
                // The decoded picture must fill the frame's rectangle exactly, or its pixels and
                // the region would disagree.
                ok = pixels && w == it.width && h == it.height;
                if (ok) {
                    rgba.assign(pixels, pixels + std::size_t(w) * h * 4);
                    r.x = it.x_offset, r.y = it.y_offset, r.width = w, r.height = h;
                    r.blend = it.blend_method == WEBP_MUX_BLEND;
                    r.dispose = it.dispose_method == WEBP_MUX_DISPOSE_BACKGROUND
                                    ? FrameComposer::kDisposeBackground
                                    : FrameComposer::kDisposeNone;
                }
                // Runs on failure as well; WebPFree accepts null. The iterator is likewise
                // released on both paths, before the demuxer is deleted.
                WebPFree(pixels);
                WebPDemuxReleaseIterator(&it);
                return ok;
            });
        WebPDemuxDelete(demux);
        return image;
    }

    // Frames of a whole animation come composed from the animation decoder, which only reads
    // whole data; frames are decoded in order, so asking for an earlier one starts again.
    std::shared_ptr<Image> decodeAnimated(std::size_t index) {
        if (index >= durations_.size()) return nullptr;
        if (!anim_) {
            WebPAnimDecoderOptions options;
            if (!WebPAnimDecoderOptionsInit(&options)) return nullptr;
            options.color_mode = MODE_RGBA;
            options.use_threads = 0;
            WebPData bytes{data_->data(), data_->size()};
            anim_ = WebPAnimDecoderNew(&bytes, &options);
            if (!anim_) return nullptr;
            nextIndex_ = 0;
        }
        // nextIndex_ is the frame the decoder will deliver next. After frame 3 it is 4: asking for
        // 5 decodes 4 and 5, while asking for 2, or for 3 again, starts over from 0. The loop
        // below therefore runs at least once and always sets buffer.
        if (index < nextIndex_) {
            WebPAnimDecoderReset(anim_);
            nextIndex_ = 0;
        }
        std::uint8_t* buffer = nullptr;
        int timestamp = 0;
        while (nextIndex_ <= index) {
            if (!WebPAnimDecoderGetNext(anim_, &buffer, &timestamp)) return nullptr;
            ++nextIndex_;
        }
        // The buffer belongs to the decoder and is overwritten by its next frame, so the pixels
        // are copied out.
        return std::make_shared<Image>(width_, height_,
                                       Data(buffer, buffer + std::size_t(width_) * height_ * 4));
    }

    const Data* data_ = nullptr;
    bool final_ = true, animated_ = false;
    int width_ = 0, height_ = 0;
    std::uint64_t loopCount_ = 0;
    std::vector<double> durations_;
    WebPAnimDecoder* anim_ = nullptr;
    // Meaningful only while anim_ is set; the two are reset together.
    std::size_t nextIndex_ = 0;
};

} // namespace

std::unique_ptr<ImageReader> makeWebPReader() {
    return std::make_unique<WebPReader>();
}

} // namespace qx
