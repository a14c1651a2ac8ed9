#pragma once
#include "imaging/download/IMImageLoader.h"

#include <mutex>
#include <vector>

namespace qx::imaging {

// A loader made of loaders: the most recently added one that accepts a URL takes it. A URL
// that no loader takes ends at once with NSURLErrorUnsupportedURL (-1002), so a load never
// waits for an answer that cannot come.
class IMImageLoadersManager : public IMImageLoader {
public:
    static std::shared_ptr<IMImageLoadersManager> sharedManager();
    // Starts with the shared downloader as its only loader.
    IMImageLoadersManager();

    std::vector<IMImageLoaderPtr> loaders() const;
    void setLoaders(std::vector<IMImageLoaderPtr> loaders);
    void addLoader(IMImageLoaderPtr loader);
    void removeLoader(const IMImageLoaderPtr& loader);

    bool canRequestImageForURL(const std::optional<URL>& url, IMLoadOptions options,
                               const IMLoadContext* context) override;
    IMImageOperationPtr requestImageWithURL(const std::optional<URL>& url, IMLoadOptions options,
                                            const IMLoadContext* context,
                                            IMImageLoaderProgressBlock progress,
                                            IMImageLoaderCompletedBlock completed) override;
    bool shouldBlockFailedURL(const std::optional<URL>& url, const Error& error,
                              IMLoadOptions options, const IMLoadContext* context) override;

private:
    IMImageLoaderPtr loaderFor(const std::optional<URL>& url, IMLoadOptions options,
                               const IMLoadContext* context) const;
    mutable std::mutex lock_;
    std::vector<IMImageLoaderPtr> imageLoaders_;
};

} // namespace qx::imaging
