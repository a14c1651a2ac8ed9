/*
 * Holds the default download settings shared across the process and translates option bits between
 * load options and downloader options. Two tables of bit pairs drive the translation: the way to
 * load options reads only the decoding table, the way to downloader options reads both and then
 * adjusts the result for a refresh of an image that is already cached. Bits without a pair are
 * dropped.
 */
#include "imaging/download/IMImageDownloaderConfig.h"

#include "imaging/IMKeptForProcess.h"
namespace qx::imaging {

std::shared_ptr<IMImageDownloaderConfig> IMImageDownloaderConfig::defaultDownloaderConfig() {
    static const auto& config = IMKeptForProcess(std::make_shared<IMImageDownloaderConfig>());
    return config;
}

namespace {

struct Pair {
    IMImageDownloaderOptions downloader;
    IMLoadOptions load;
};
constexpr Pair kDecodingBits[] = {
    {IMImageDownloaderScaleDownLargeImages, IMLoadOptionScaleDownLarge},
    {IMImageDownloaderAvoidDecodeImage, IMLoadOptionNoForceDecode},
    {IMImageDownloaderDecodeFirstFrameOnly, IMLoadOptionFirstFrameOnly},
    {IMImageDownloaderPreloadAllFrames, IMLoadOptionPreloadAllFrames},
    {IMImageDownloaderMatchAnimatedImageClass, IMLoadOptionMatchAnimatedClass},
};
// These pairs apply only on the way to downloader options; how the request is sent means nothing
// to a decoder.
constexpr Pair kRequestBits[] = {
    {IMImageDownloaderLowPriority, IMLoadOptionLowPriority},
    {IMImageDownloaderProgressiveLoad, IMLoadOptionProgressive},
    {IMImageDownloaderUseNSURLCache, IMLoadOptionRefreshCached},
    {IMImageDownloaderContinueInBackground, IMLoadOptionContinueInBackground},
    {IMImageDownloaderHandleCookies, IMLoadOptionHandleCookies},
    {IMImageDownloaderAllowInvalidSSLCertificates, IMLoadOptionAllowUntrustedCertificates},
    {IMImageDownloaderHighPriority, IMLoadOptionHighPriority},
};

} // namespace

IMLoadOptions IMImageOptionsFromDownloaderOptions(IMImageDownloaderOptions options) {
    IMLoadOptions result = 0;
    for (const auto& pair : kDecodingBits)
        if (options & pair.downloader) result |= pair.load;
    return result;
}

IMImageDownloaderOptions IMDownloaderOptionsFromImageOptions(IMLoadOptions options,
                                                             bool hasCachedImage) {
    IMImageDownloaderOptions result = 0;
    for (const auto& pair : kDecodingBits)
        if (options & pair.load) result |= pair.downloader;
    for (const auto& pair : kRequestBits)
        if (options & pair.load) result |= pair.downloader;
    // For example, refresh and progressive together give 4 | 2 = 6 from the table; with a cached
    // image the progressive bit goes and the ignore-cached-response bit comes, leaving 4 | 8 = 12.
    if ((options & IMLoadOptionRefreshCached) && hasCachedImage) {
        result &= ~IMImageDownloaderProgressiveLoad;
        result |= IMImageDownloaderIgnoreCachedResponse;
    }
    return result;
}

} // namespace qx::imaging
