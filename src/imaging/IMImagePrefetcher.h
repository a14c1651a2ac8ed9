#pragma once
#include "imaging/IMImageManager.h"
#include "platform/dispatch/OperationQueue.h"

#include <atomic>
#include <set>
#include <vector>

namespace qx::imaging {

class IMImagePrefetcher;

class IMImagePrefetcherDelegate {
public:
    virtual ~IMImagePrefetcherDelegate() = default;
    // Sums over every running request.
    virtual void didPrefetchURL(IMImagePrefetcher&, const std::optional<URL>&,
                                std::uint64_t /*finished*/, std::uint64_t /*total*/) {}
    virtual void didFinish(IMImagePrefetcher&, std::uint64_t /*total*/, std::uint64_t /*skipped*/) {
    }
};

using IMPrefetcherProgressBlock = std::function<void(std::uint64_t finished, std::uint64_t total)>;
using IMPrefetcherCompletionBlock =
    std::function<void(std::uint64_t finished, std::uint64_t skipped)>;

// One list of URLs being prefetched. Each URL counts once, however many results its load
// delivers; cancelling stops its queued URLs and silences its callbacks.
class IMImagePrefetchToken : public IMImageOperation {
public:
    void cancel() override;
    std::uint64_t finishedCount() const { return finishedCount_; }
    std::uint64_t skippedCount() const { return skippedCount_; }
    std::uint64_t totalCount() const { return urls_.size(); }

private:
    friend class IMImagePrefetcher;
    std::vector<std::optional<URL>> urls_;
    std::unique_ptr<std::atomic<bool>[]> counted_;
    std::atomic<std::uint64_t> finishedCount_{0}, skippedCount_{0};
    std::atomic<bool> allFinished_{false};
    std::weak_ptr<IMImagePrefetcher> prefetcher_;
    IMLoadOptions options_ = 0;
    IMLoadContext context_;
    mutable std::mutex lock_;
    bool cancelled_ = false;
    std::vector<std::weak_ptr<dispatch::Operation>> prefetchOperations_;
    std::vector<std::weak_ptr<IMImageCombinedOperation>> loadOperations_;
    IMPrefetcherProgressBlock progressBlock_;
    IMPrefetcherCompletionBlock completionBlock_;
};

// Warms the caches with lists of URLs, a few loads at a time (3 by default, low priority).
class IMImagePrefetcher : public std::enable_shared_from_this<IMImagePrefetcher> {
public:
    static std::shared_ptr<IMImagePrefetcher> sharedImagePrefetcher();
    static std::shared_ptr<IMImagePrefetcher>
    create(std::shared_ptr<IMImageManager> manager = nullptr);
    explicit IMImagePrefetcher(std::shared_ptr<IMImageManager> manager);

    const std::shared_ptr<IMImageManager>& manager() const { return manager_; }
    IMLoadOptions options = IMLoadOptionLowPriority;
    IMLoadContext context;
    std::weak_ptr<IMImagePrefetcherDelegate> delegate;
    // Where reports go; none means the main callback queue.
    std::shared_ptr<IMCallbackQueue> callbackQueue;
    // The dispatch queue of the reports: setting it makes callbackQueue a queue that always
    // submits to it; reading it gives callbackQueue's queue, or the main one.
    void setDelegateQueue(dispatch::QueuePtr queue);
    dispatch::QueuePtr delegateQueue() const;
    void setMaxConcurrentPrefetchCount(int count) { queue_->setMaxConcurrentOperationCount(count); }
    int maxConcurrentPrefetchCount() const { return queue_->maxConcurrentOperationCount(); }

    // None for an empty list (completed at once with 0, 0).
    std::shared_ptr<IMImagePrefetchToken> prefetchURLs(const std::vector<std::optional<URL>>& urls,
                                                       IMPrefetcherProgressBlock progress,
                                                       IMPrefetcherCompletionBlock completed);
    std::shared_ptr<IMImagePrefetchToken> prefetchURLs(const std::vector<std::optional<URL>>& urls,
                                                       IMLoadOptions options,
                                                       const IMLoadContext* context,
                                                       IMPrefetcherProgressBlock progress,
                                                       IMPrefetcherCompletionBlock completed);
    void cancelPrefetching();

private:
    friend class IMImagePrefetchToken;
    void loadFinished(const std::shared_ptr<IMImagePrefetchToken>& token, std::size_t index,
                      bool failed);

    void removeToken(const IMImagePrefetchToken* token);
    std::shared_ptr<IMCallbackQueue> queueFor(const IMImagePrefetchToken& token) const;

    std::shared_ptr<IMImageManager> manager_;
    std::shared_ptr<dispatch::OperationQueue> queue_;
    mutable std::mutex tokensLock_;
    std::set<std::shared_ptr<IMImagePrefetchToken>> runningTokens_;
};

} // namespace qx::imaging
