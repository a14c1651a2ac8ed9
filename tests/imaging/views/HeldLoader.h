#pragma once
#include "imaging/AnsweredOnceRequest.h"
#include "imaging/download/IMImageLoader.h"

#include <mutex>

namespace qx::imaging::test {

// A loader whose requests end only when cancelled (2002 at once) or finished by the test. The
// progress callback of the latest request is kept, so a test can feed it from a thread of its own.
class HeldLoader : public IMImageLoader {
public:
    using Request = AnsweredOnceRequest;
    bool canRequestImageForURL(const std::optional<URL>&, IMLoadOptions,
                               const IMLoadContext*) override {
        return true;
    }
    IMImageOperationPtr requestImageWithURL(const std::optional<URL>&, IMLoadOptions,
                                            const IMLoadContext*,
                                            IMImageLoaderProgressBlock progress,
                                            IMImageLoaderCompletedBlock completed) override {
        auto request = std::make_shared<Request>();
        request->completed = std::move(completed);
        std::lock_guard guard(lock);
        latestProgress = std::move(progress);
        latestRequest = request;
        return request;
    }
    bool shouldBlockFailedURL(const std::optional<URL>&, const Error&, IMLoadOptions,
                              const IMLoadContext*) override {
        return false;
    }
    IMImageLoaderProgressBlock progress() {
        std::lock_guard guard(lock);
        return latestProgress;
    }

    // Ends the latest request with the image.
    void finish(IMImagePtr image) {
        std::shared_ptr<Request> request;
        {
            std::lock_guard guard(lock);
            request = latestRequest;
        }
        if (request) request->finish(std::move(image));
    }

    // Lets go of the latest request and its callbacks (they hold the manager that holds this).
    void forget() {
        std::lock_guard guard(lock);
        latestProgress = nullptr;
        latestRequest = nullptr;
    }

    std::mutex lock;
    IMImageLoaderProgressBlock latestProgress;
    std::shared_ptr<Request> latestRequest;
};

} // namespace qx::imaging::test
