// The download operation's list of callers: tokens made for them, the shared transfer joined
// while it is under way, the list closed with the operation's outcome, and what a caller
// arriving after that end hears (the error, or the image still held with its bytes).
#include "imaging/download/IMImageDownloaderOperation.h"

#include "imaging/download/IMImageError.h"

namespace qx::imaging {

IMDownloadTokenPtr
IMImageDownloaderOperation::makeToken(IMImageLoaderProgressBlock progress,
                                      IMImageLoaderCompletedBlock completed,
                                      std::optional<IMImageCoderOptions> decodeOptions) {
    auto token = std::make_shared<IMImageDownloaderOperationToken>();
    token->progressBlock = std::move(progress);
    token->completedBlock = std::move(completed);
    token->decodeOptions = std::move(decodeOptions);
    return token;
}

IMImagePtr IMImageDownloaderOperation::decodedImageLocked(const IMImageCoderOptions& options,
                                                          bool ownOptions) const {
    if (ownOptions)
        if (auto image = ownImage_.lock()) return image;
    for (const auto& [decoded, held] : imageMap_)
        if (decoded == options)
            if (auto image = held.lock()) return image;
    return nullptr;
}

void IMImageDownloaderOperation::endedAnswerLocked(const IMImageCoderOptions& options,
                                                   bool ownOptions, IMImagePtr& image,
                                                   std::optional<Data>& data,
                                                   std::optional<Error>& error) const {
    if (endedError_) {
        error = endedError_;
        return;
    }
    image = endedData_ ? decodedImageLocked(options, ownOptions) : nullptr;
    if (image)
        data = *endedData_;
    else
        error = IMMakeImageError(IMImageErrorInvalidDownloadOperation,
                                 "Operation finished and its image is no longer held");
}

IMDownloadTokenPtr IMImageDownloaderOperation::addHandlersIfAccepting(
    IMImageLoaderProgressBlock progress, IMImageLoaderCompletedBlock completed,
    std::optional<IMImageCoderOptions> decodeOptions) {
    std::lock_guard guard(lock_);
    // Only a transfer still under way is shared: a caller arriving after the bytes are in asks
    // the server again rather than getting what an earlier request fetched.
    if (closed_ || finished_ || downloadCompleted_ || isCancelled() || isFinished()) return nullptr;
    if (!progress && !completed && !decodeOptions) return nullptr;
    auto token = makeToken(std::move(progress), std::move(completed), std::move(decodeOptions));
    callbackTokens_.push_back(token);
    return token;
}

std::vector<IMDownloadTokenPtr>
IMImageDownloaderOperation::closeIfEmpty(std::shared_ptr<const Data> data) {
    std::lock_guard guard(lock_);
    if (callbackTokens_.empty()) {
        closed_ = true;
        endedData_ = std::move(data);
    }
    return callbackTokens_;
}

std::vector<IMDownloadTokenPtr> IMImageDownloaderOperation::close(const Error& error) {
    std::lock_guard guard(lock_);
    closed_ = true;
    endedError_ = error;
    return callbackTokens_;
}

} // namespace qx::imaging
