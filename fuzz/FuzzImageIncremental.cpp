// Incremental decoding: the data fed as growing prefixes to the catch-all and to the format's
// own progressive coder; partial images must keep the size once it is known.
#include "FuzzImagingTargets.h"
#include "imaging/coders/IMImageFormatCoders.h"
#include "imaging/coders/IMImageIOCoder.h"

#include <cstdlib>

int qxFuzzImageIncremental(const std::uint8_t* data, std::size_t size) {
    using namespace qx::imaging;
    qx::Data whole(data, data + size);
    // The catch-all coder is in the list for any input; the three format coders below join only
    // when they recognise the whole data.
    std::vector<std::shared_ptr<IMProgressiveImageCoder>> coders{IMImageIOCoder::sharedCoder()};
    for (std::shared_ptr<IMProgressiveImageCoder> c :
         {std::static_pointer_cast<IMProgressiveImageCoder>(IMImageGIFCoder::sharedCoder()),
          std::static_pointer_cast<IMProgressiveImageCoder>(IMImageAPNGCoder::sharedCoder()),
          std::static_pointer_cast<IMProgressiveImageCoder>(IMImageAWebPCoder::sharedCoder())})
        if (c->canIncrementalDecodeFromData(&whole)) coders.push_back(c);
    for (const auto& prototype : coders) {
        // A new coder for each prototype, so no partial state passes from one coder or input to
        // the next.
        auto coder = prototype->initIncrementalWithOptions({});
        int width = 0, height = 0;
        for (int part = 1; part <= 4; ++part) {
            // Prefixes grow by quarters: 10 bytes are fed as 2, 5, 7 and 10. The first may be
            // empty for inputs under 4 bytes, and only the last is marked final.
            std::size_t n = size * std::size_t(part) / 4;
            coder->updateIncrementalData(qx::Data(data, data + n), part == 4);
            auto image = coder->incrementalDecodedImageWithOptions({});
            if (!image) continue;
            // A width of 0 means no partial image has come out yet, so the first one sets the size
            // the later ones are held to.
            if (width && (image->width() != width || image->height() != height)) std::abort();
            width = image->width(), height = image->height();
        }
    }
    return 0;
}

#ifdef QX_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return qxFuzzImageIncremental(data, size);
}
#endif
