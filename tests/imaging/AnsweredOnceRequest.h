#pragma once
// The request of the tests' stand-in loaders: it answers its caller exactly once, either when
// the test finishes it or, when cancelled first, at once and on the cancelling thread with the
// cancelled error (2002), as a loader that invokes its callbacks in place does.
#include "imaging/download/IMImageError.h"
#include "imaging/download/IMImageLoader.h"

#include <atomic>

namespace qx::imaging::test {

struct AnsweredOnceRequest : IMImageOperation {
    IMImageLoaderCompletedBlock completed;
    std::atomic<bool> answered{false};
    void cancel() override {
        if (answered.exchange(true)) return;
        completed(nullptr, std::nullopt, IMMakeImageError(IMImageErrorCancelled, "cancelled"),
                  true);
    }
    // Answers with the image, unless the request has been answered already.
    void finish(IMImagePtr image) {
        if (!answered.exchange(true)) completed(std::move(image), std::nullopt, std::nullopt, true);
    }
};

} // namespace qx::imaging::test
