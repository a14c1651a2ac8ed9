/*
 * Encodes one image as a still WebP, or several as an animation. For an animation, frames are
 * brought to the first image's size and handed to libwebp's encoder with running start times, then
 * assembled into one stream. A failure at a frame ends the loop and skips assembly, but the
 * cleanup at the end still runs.
 */
#include "platform/image/ImageDestination.h"

#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cmath>

namespace qx {
namespace {

// Quality 1.0 writes lossless; below it, lossy at that quality.
std::optional<Data> encodeStill(const DestinationImage& entry) {
    const Image& image = *entry.image;
    Data rgba = image.rgbaPixels();
    std::uint8_t* output = nullptr;
    std::size_t size = entry.quality >= 1.0
                           ? WebPEncodeLosslessRGBA(rgba.data(), image.width(), image.height(),
                                                    image.width() * 4, &output)
                           : WebPEncodeRGBA(rgba.data(), image.width(), image.height(),
                                            image.width() * 4, float(entry.quality * 100), &output);
    std::optional<Data> out;
    // A size of 0 signals failure and leaves the result empty. The bytes are copied because
    // libwebp allocated the output and WebPFree has to release it.
    if (size > 0 && output) out = Data(output, output + size);
    WebPFree(output);
    return out;
}

} // namespace

std::optional<Data> writeWebP(const std::vector<DestinationImage>& images,
                              std::uint64_t loopCount) {
    if (images.size() == 1) return encodeStill(images.front());
    int w = images.front().image->width(), h = images.front().image->height();
    WebPAnimEncoderOptions options;
    WebPConfig config;
    if (!WebPAnimEncoderOptionsInit(&options) || !WebPConfigInit(&config)) return std::nullopt;
    // The loop count is a 16-bit field in the file, so larger values are capped.
    options.anim_params.loop_count = int(std::min<std::uint64_t>(loopCount, 65535));
    // The first image's quality applies to every frame. In lossless mode the number sets the
    // compression effort, not the loss.
    config.lossless = images.front().quality >= 1.0;
    config.quality = config.lossless ? 75.f : float(images.front().quality * 100);
    WebPAnimEncoder* encoder = WebPAnimEncoderNew(w, h, &options);
    if (!encoder) return std::nullopt;
    bool ok = true;
    int timestamp = 0;
    for (const auto& entry : images) {
        std::shared_ptr<Image> frame = entry.image;
        if (frame->width() != w || frame->height() != h) frame = frame->resampled(w, h);
        WebPPicture picture;
        if (!frame || !WebPPictureInit(&picture)) {
            ok = false;
            break;
        }
        // Must be set before the import, which otherwise converts the pixels to YUV.
        picture.use_argb = 1;
        picture.width = w, picture.height = h;
        Data rgba = frame->rgbaPixels();
        ok = WebPPictureImportRGBA(&picture, rgba.data(), w * 4) &&
             WebPAnimEncoderAdd(encoder, &picture, timestamp, &config);
        WebPPictureFree(&picture);
        if (!ok) break;
        // Each frame is stamped with its start time, the sum of the delays before it. Delays of
        // 0.1 and 0.2 s give 0 and 100, leaving 300 as the end time.
        timestamp += int(std::lround(std::max(entry.delay, 0.0) * 1000));
    }
    WebPData assembled;
    WebPDataInit(&assembled);
    // The null frame marks the end of the animation; without it the last frame's delay would not
    // be passed on.
    ok = ok && WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr) &&
         WebPAnimEncoderAssemble(encoder, &assembled);
    std::optional<Data> out;
    if (ok) out = Data(assembled.bytes, assembled.bytes + assembled.size);
    // Initialised above, so clearing it is harmless even when nothing was assembled.
    WebPDataClear(&assembled);
    WebPAnimEncoderDelete(encoder);
    return out;
}

} // namespace qx
