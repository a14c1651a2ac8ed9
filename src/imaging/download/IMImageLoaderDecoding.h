#pragma once
#include "imaging/coders/IMImageCoder.h"
#include "imaging/download/IMImageLoader.h"

#include <memory>

namespace qx::imaging {

// Where a loader keeps the incremental coder of one progressive load: the coder that saw the
// first bytes is fed every later prefix. A download operation is one.
class IMProgressiveCoderHolder {
public:
    virtual ~IMProgressiveCoderHolder() = default;
    std::shared_ptr<IMProgressiveImageCoder> progressiveCoder() const;
    void setProgressiveCoder(std::shared_ptr<IMProgressiveImageCoder> coder);

private:
    mutable std::mutex lock_;
    std::shared_ptr<IMProgressiveImageCoder> coder_;
};

std::shared_ptr<IMProgressiveImageCoder>
IMGetOperationProgressiveCoder(const IMProgressiveCoderHolder& operation);
void IMSetOperationProgressiveCoder(IMProgressiveCoderHolder& operation,
                                    std::shared_ptr<IMProgressiveImageCoder> coder);

// The decode options a loader decodes a URL's bytes with: from the context, the options and
// the URL's cache key (its "@2x" scale and its type hint).
IMImageCoderOptions IMLoaderDecodeOptions(const std::optional<URL>& url, IMLoadOptions options,
                                          const IMLoadContext* context);

// Downloaded bytes as an image the way every loader decodes them: decode options from the
// context, the options and the cache key of the URL; the context's "imageCoder" or the shared
// coders manager; the "animatedImageClass" (frames preloaded with PreloadAllFrames); the
// force-decode policy (never under AvoidDecodeImage). None when the data is no image.
IMImagePtr IMDecodeLoadedImageData(const Data& data, const std::optional<URL>& url,
                                   IMLoadOptions options, const IMLoadContext* context);
// The same with decode options already made (a caller of the download asking for its own).
IMImagePtr IMDecodeLoadedImageDataWithOptions(const Data& data,
                                              const IMImageCoderOptions& decodeOptions,
                                              IMLoadOptions options, const IMLoadContext* context);
// The prefix received so far through the operation's incremental coder (found on the first
// call: the context's "imageCoder" when it is incremental, else the first coder that takes
// the data). An animated class gets an animated image following that coder. The result is
// marked incremental until finished; none until some coder takes the data.
IMImagePtr IMDecodeLoadedImageDataProgressively(const Data& data, const std::optional<URL>& url,
                                                bool finished, IMProgressiveCoderHolder& operation,
                                                IMLoadOptions options,
                                                const IMLoadContext* context);

} // namespace qx::imaging
