// The download operation's decoding: partial images while the bytes arrive, and the final
// image for each caller once they are all in, on the operation's serial coder queue.
#include "imaging/download/IMImageDownloaderOperation.h"

#include "imaging/download/IMImageError.h"

#include <algorithm>

namespace qx::imaging {

void IMImageDownloaderOperation::decodeLatestPartially() {
    std::shared_ptr<const Data> prefix;
    {
        std::lock_guard guard(lock_);
        partialStale_ = false;
        // All bytes in (or the transfer over): the final decode follows, no partial is needed.
        bool whole = expectedSize_ > 0 && imageData_.size() >= expectedSize_;
        if (whole || downloadCompleted_ || finished_ || closed_ || isCancelled()) {
            partialPending_ = false;
            return;
        }
        prefix = std::make_shared<const Data>(imageData_);
    }
    decodePartially(std::move(prefix));
}

void IMImageDownloaderOperation::partialDecodeEnded() {
    partialPending_ = false;
    if (partialStale_.exchange(false) && !partialPending_.exchange(true)) decodeLatestPartially();
}

void IMImageDownloaderOperation::decodePartially(std::shared_ptr<const Data> data) {
    std::weak_ptr<IMImageDownloaderOperation> weak =
        std::static_pointer_cast<IMImageDownloaderOperation>(shared_from_this());
    coderQueue_->async([weak, data] {
        auto self = weak.lock();
        if (!self) return;
        struct Ended {
            IMImageDownloaderOperation& operation;
            ~Ended() { operation.partialDecodeEnded(); }
        } ended{*self};
        {
            std::lock_guard guard(self->lock_);
            if (self->isCancelled() || self->downloadCompleted_ || self->closed_) return;
        }
        auto tokens = self->snapshot();
        if (tokens.empty()) return;
        auto image = IMDecodeLoadedImageDataProgressively(
            *data, self->request_.url, false, *self,
            IMImageOptionsFromDownloaderOptions(self->options_), &self->context_);
        if (!image || image->width() == 0 || image->height() == 0) return;
        // Partial images go to callers not yet answered; they are never final.
        for (const auto& token : tokens)
            self->deliver(token, image, std::nullopt, std::nullopt, false);
    });
}

// ---- decoding

IMImagePtr IMImageDownloaderOperation::decode(const Data& data,
                                              const std::optional<IMImageCoderOptions>& options) {
    IMLoadOptions loadOptions = IMImageOptionsFromDownloaderOptions(options_);
    auto own = IMLoaderDecodeOptions(request_.url, loadOptions, &context_);
    // After partial images, the coder that decoded them decodes the whole for every caller who
    // asks the image as they were decoded, so the final image continues what was shown.
    if (IMGetOperationProgressiveCoder(*this) && (!options || *options == own))
        if (auto image = IMDecodeLoadedImageDataProgressively(data, request_.url, true, *this,
                                                              loadOptions, &context_))
            return image;
    // A caller without decode options of its own gets the operation's, keyed by the image's
    // URL (its scale and type hint).
    if (!options) return IMDecodeLoadedImageDataWithOptions(data, own, loadOptions, &context_);
    // Each caller's own decode options decide, also where the operation's options and context
    // (those of the caller that started the transfer) say otherwise, first-frame-only included.
    IMLoadContext context = context_;
    IMApplyDecodeOptionsToContext(context, &loadOptions, *options);
    return IMDecodeLoadedImageDataWithOptions(data, *options, loadOptions, &context);
}

void IMImageDownloaderOperation::decodeFor(std::vector<IMDownloadTokenPtr> tokens,
                                           std::shared_ptr<const Data> data,
                                           std::vector<IMDownloadTokenPtr> finished) {
    std::weak_ptr<IMImageDownloaderOperation> weak =
        std::static_pointer_cast<IMImageDownloaderOperation>(shared_from_this());
    for (const auto& token : tokens) {
        coderQueue_->async([weak, token, data] {
            auto self = weak.lock();
            if (!self || token->isAnswered()) return;
            IMImagePtr image;
            if (token->decodeOptions) {
                std::lock_guard guard(self->lock_);
                image = self->decodedImageLocked(*token->decodeOptions, false);
            }
            if (!image) {
                image = self->decode(*data, token->decodeOptions);
                std::lock_guard guard(self->lock_);
                if (image && token->decodeOptions)
                    self->imageMap_.emplace_back(*token->decodeOptions, image);
                else if (image)
                    self->ownImage_ = image;
            }
            if (!image || image->width() == 0 || image->height() == 0) {
                self->deliver(token, nullptr, std::nullopt,
                              IMMakeImageError(IMImageErrorBadImageData,
                                               image ? "Downloaded image has 0 pixels"
                                                     : "Downloaded image decode failed"),
                              true);
                return;
            }
            self->deliver(token, image, *data, std::nullopt, true);
        });
    }
    finished.insert(finished.end(), tokens.begin(), tokens.end());
    coderQueue_->async([weak, data, finished] {
        auto self = weak.lock();
        if (!self) return;
        // Callers that joined while decoding ran get their own pass; with none the list closes
        // in the same step, so no caller can slip in unanswered.
        std::vector<IMDownloadTokenPtr> joined;
        {
            std::lock_guard guard(self->lock_);
            for (const auto& token : self->callbackTokens_)
                if (std::find(finished.begin(), finished.end(), token) == finished.end())
                    joined.push_back(token);
            if (joined.empty()) {
                self->closed_ = true;
                self->endedData_ = data;
            }
        }
        if (joined.empty())
            self->finishOperation();
        else
            self->decodeFor(std::move(joined), data, finished);
    });
}

} // namespace qx::imaging
