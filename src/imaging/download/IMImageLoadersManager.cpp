/*
 * Keeps a locked list of loaders and passes each request to the last one in the list that accepts
 * the URL. Asking, requesting and judging a failure each pick the loader anew through loaderFor,
 * which works on a copy of the list. The list starts with the shared downloader and holds no null
 * entries, which loaderFor relies on.
 */
#include "imaging/download/IMImageLoadersManager.h"

#include "imaging/IMKeptForProcess.h"
#include "imaging/download/IMImageDownloader.h"
#include "platform/net/URLError.h"

#include <algorithm>

namespace qx::imaging {

std::shared_ptr<IMImageLoadersManager> IMImageLoadersManager::sharedManager() {
    // A function-local static is built once, even when several threads make the first call
    // together.
    static const auto& shared = IMKeptForProcess(std::make_shared<IMImageLoadersManager>());
    return shared;
}

IMImageLoadersManager::IMImageLoadersManager() {
    imageLoaders_.push_back(IMImageDownloader::sharedDownloader());
}

std::vector<IMImageLoaderPtr> IMImageLoadersManager::loaders() const {
    // The copy is made under the lock, so callers can walk it while others change the list.
    std::lock_guard guard(lock_);
    return imageLoaders_;
}

void IMImageLoadersManager::setLoaders(std::vector<IMImageLoaderPtr> loaders) {
    std::lock_guard guard(lock_);
    // Nulls are dropped here, as in addLoader, because loaderFor calls through each entry
    // unchecked.
    std::erase(loaders, nullptr);
    imageLoaders_ = std::move(loaders);
}

void IMImageLoadersManager::addLoader(IMImageLoaderPtr loader) {
    if (!loader) return;
    std::lock_guard guard(lock_);
    // Duplicates are kept: a loader added twice is listed twice, and removeLoader then takes out
    // both.
    imageLoaders_.push_back(std::move(loader));
}

void IMImageLoadersManager::removeLoader(const IMImageLoaderPtr& loader) {
    if (!loader) return;
    std::lock_guard guard(lock_);
    std::erase(imageLoaders_, loader);
}

IMImageLoaderPtr IMImageLoadersManager::loaderFor(const std::optional<URL>& url,
                                                  IMLoadOptions options,
                                                  const IMLoadContext* context) const {
    // The loaders are asked without the lock held. A loader that changed this list from its answer
    // would otherwise deadlock on the non-recursive mutex.
    auto list = loaders();
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if ((*it)->canRequestImageForURL(url, options, context)) return *it;
    return nullptr;
}

bool IMImageLoadersManager::canRequestImageForURL(const std::optional<URL>& url,
                                                  IMLoadOptions options,
                                                  const IMLoadContext* context) {
    return loaderFor(url, options, context) != nullptr;
}

IMImageOperationPtr IMImageLoadersManager::requestImageWithURL(
    const std::optional<URL>& url, IMLoadOptions options, const IMLoadContext* context,
    IMImageLoaderProgressBlock progress, IMImageLoaderCompletedBlock completed) {
    if (!url) return nullptr;
    if (auto loader = loaderFor(url, options, context))
        return loader->requestImageWithURL(url, options, context, std::move(progress),
                                           std::move(completed));
    // Runs before this method returns, so the caller can get its error before it has the null
    // operation.
    if (completed)
        completed(nullptr, std::nullopt,
                  makeURLError(URLErrorUnsupportedURL, url, "No image loader takes this URL"),
                  true);
    return nullptr;
}

bool IMImageLoadersManager::shouldBlockFailedURL(const std::optional<URL>& url, const Error& error,
                                                 IMLoadOptions options,
                                                 const IMLoadContext* context) {
    // The answer comes from whichever loader takes the URL now; when none does, the URL is not
    // blocked.
    auto loader = loaderFor(url, options, context);
    return loader && loader->shouldBlockFailedURL(url, error, options, context);
}

} // namespace qx::imaging
