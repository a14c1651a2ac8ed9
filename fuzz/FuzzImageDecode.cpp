// Whole-data decoding through the coders manager (the animated coders added), every frame of
// an animation, and the one-frame-only path.
#include "FuzzImagingTargets.h"
#include "imaging/animated/IMAnimatedImage.h"
#include "imaging/coders/IMImageCodersManager.h"
#include "imaging/coders/IMImageFormatCoders.h"

#include <cstdlib>

int qxFuzzImageDecode(const std::uint8_t* data, std::size_t size) {
    using namespace qx::imaging;
    // Built on the first call and kept for later ones, so the two coders are added to the list
    // once and not again for each input.
    static auto manager = [] {
        auto m = std::make_shared<IMImageCodersManager>();
        m->addCoder(IMImageAWebPCoder::sharedCoder());
        m->addCoder(IMImageHEICCoder::sharedCoder());
        return m;
    }();
    qx::Data bytes(data, data + size);
    auto image = manager->decodedImageWithData(&bytes, {});
    if (image && (image->width() <= 0 || image->height() <= 0)) std::abort();
    // The result is dropped: this pass only drives the path that decodes straight to a 16 by 16
    // thumbnail.
    manager->decodedImageWithData(&bytes,
                                  {{IMImageCoderDecodeThumbnailPixelSize, qx::Size{16, 16}}});
    auto coders = manager->coders();
    // Walks the coder list from its end and stops at the first animated coder that accepts the
    // data, even if that coder then yields no instance.
    for (auto it = coders.rbegin(); it != coders.rend(); ++it) {
        auto animated = std::dynamic_pointer_cast<IMAnimatedImageCoder>(*it);
        if (!animated || !animated->canDecodeFromData(&bytes)) continue;
        if (auto coder = animated->initWithAnimatedImageData(&bytes, {}))
            for (std::uint64_t i = 0; i < coder->animatedImageFrameCount() && i < 64; ++i)
                coder->animatedImageFrameAtIndex(i);
        break;
    }
    return 0;
}

#ifdef QX_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return qxFuzzImageDecode(data, size);
}
#endif
