/*
 * Runs lists of URLs through an image manager, drops the images and reports only counts. Each
 * request becomes a token in runningTokens_ plus one queued operation per URL, and an operation
 * that starts a load ends when that load reports its final result. Final results meet in
 * loadFinished, which counts the URL, sums the running tokens under tokensLock_ and posts the
 * callbacks to a queue. A token leaves the set when its last URL is counted or when it is
 * cancelled. The token's own lock_ guards its cancel flag, callbacks and operation lists, and is
 * released before anything is cancelled.
 */
#include "imaging/IMImagePrefetcher.h"

#include "imaging/IMKeptForProcess.h"
namespace qx::imaging {

namespace {

// Holds its queue slot until the load it started has ended.
class PrefetchOperation : public dispatch::Operation {
public:
    explicit PrefetchOperation(std::function<void(PrefetchOperation&)> work)
        : work_(std::move(work)) {}
    bool isAsynchronous() const override { return true; }
    // The work receives its operation as an argument, so the closure need not hold a reference to
    // the operation that owns it.
    void main() override { work_(*this); }

private:
    std::function<void(PrefetchOperation&)> work_;
};

} // namespace

void IMImagePrefetchToken::cancel() {
    std::vector<std::weak_ptr<dispatch::Operation>> prefetches;
    std::vector<std::weak_ptr<IMImageCombinedOperation>> loads;
    {
        std::lock_guard guard(lock_);
        if (cancelled_) return;
        cancelled_ = true;
        // An operation cancelled before it starts ends without loading. Callbacks already posted
        // hold their own copies of the blocks cleared below and still run.
        prefetches.swap(prefetchOperations_);
        loads.swap(loadOperations_);
        progressBlock_ = nullptr;
        completionBlock_ = nullptr;
    }
    // Out of the running set first: a cancelled load may report at once, on this thread, and
    // a cancelled request no longer counts in the sums.
    if (auto prefetcher = prefetcher_.lock()) prefetcher->removeToken(this);
    for (auto& weak : prefetches)
        if (auto op = weak.lock()) op->cancel();
    for (auto& weak : loads)
        if (auto op = weak.lock()) op->cancel();
}

std::shared_ptr<IMImagePrefetcher> IMImagePrefetcher::sharedImagePrefetcher() {
    static const auto& shared = IMKeptForProcess(create());
    return shared;
}

std::shared_ptr<IMImagePrefetcher>
IMImagePrefetcher::create(std::shared_ptr<IMImageManager> manager) {
    // Without a manager the prefetcher gets a new one, with its own failed URLs and running loads
    // but the default cache and loader.
    return std::make_shared<IMImagePrefetcher>(manager ? std::move(manager)
                                                       : IMImageManager::create());
}

IMImagePrefetcher::IMImagePrefetcher(std::shared_ptr<IMImageManager> manager)
    : manager_(std::move(manager)),
      queue_(dispatch::OperationQueue::create("com.trelwoven.IMImagePrefetcher", 3)) {}

std::shared_ptr<IMImagePrefetchToken>
IMImagePrefetcher::prefetchURLs(const std::vector<std::optional<URL>>& urls,
                                IMPrefetcherProgressBlock progress,
                                IMPrefetcherCompletionBlock completed) {
    // The token made from these copies its options and context, so later changes to the
    // prefetcher's settings do not reach this request.
    IMLoadContext ownContext = context;
    return prefetchURLs(urls, options, &ownContext, std::move(progress), std::move(completed));
}

std::shared_ptr<IMImagePrefetchToken>
IMImagePrefetcher::prefetchURLs(const std::vector<std::optional<URL>>& urls,
                                IMLoadOptions loadOptions, const IMLoadContext* loadContext,
                                IMPrefetcherProgressBlock progress,
                                IMPrefetcherCompletionBlock completed) {
    // With no URL, no load would ever finish and take the token out of the running set. So the
    // completion runs at once, on the caller's thread, and there is no token to return.
    if (urls.empty()) {
        if (completed) completed(0, 0);
        return nullptr;
    }
    auto token = std::make_shared<IMImagePrefetchToken>();
    token->urls_ = urls;
    token->counted_ = std::make_unique<std::atomic<bool>[]>(urls.size());
    // Weak, because the prefetcher's running set owns the token and a strong pointer back would
    // form a cycle.
    token->prefetcher_ = weak_from_this();
    token->options_ = loadOptions;
    if (loadContext) token->context_ = *loadContext;
    token->progressBlock_ = std::move(progress);
    token->completionBlock_ = std::move(completed);
    {
        // Entered before any operation is queued: a load that finishes quickly must find its token
        // in the sums and be able to remove it.
        std::lock_guard guard(tokensLock_);
        runningTokens_.insert(token);
    }
    std::weak_ptr<IMImagePrefetcher> weakSelf = weak_from_this();
    for (std::size_t index = 0; index < urls.size(); ++index) {
        std::weak_ptr<IMImagePrefetchToken> weakToken = token;
        auto operation = std::make_shared<PrefetchOperation>(
            [weakSelf, weakToken, index](PrefetchOperation& op) {
                auto self = weakSelf.lock();
                auto token = weakToken.lock();
                // A URL dropped here is never counted; the operation only gives its slot back.
                if (!self || !token || op.isCancelled()) return op.finishAsynchronously();
                // The token keeps its operations weakly, so the load's completion holds this one
                // until it can be finished.
                auto slot = std::static_pointer_cast<dispatch::Operation>(op.shared_from_this());
                auto load = self->manager_->loadImageWithURL(
                    token->urls_[index], token->options_, &token->context_, nullptr,
                    // The load holds its token: a load that a cancel of the token ends
                    // still reports to the delegate after the token has left the running set.
                    [weakSelf, token, index, slot](IMImagePtr, std::optional<Data>,
                                                   std::optional<Error> error, IMCacheType,
                                                   bool finished, const std::optional<URL>&) {
                        if (!finished) return;
                        if (auto self = weakSelf.lock())
                            self->loadFinished(token, index, error.has_value());
                        slot->finishAsynchronously();
                    });
                // Decided under the token's lock, cancelled after it: a cancel may deliver at
                // once on this thread, and the delivery takes the same lock.
                bool cancelled = false;
                {
                    std::lock_guard guard(token->lock_);
                    cancelled = token->cancelled_;
                    if (!cancelled) token->loadOperations_.push_back(load);
                }
                // The token's cancel has already emptied its load list by now, so this load has to
                // be ended here.
                if (cancelled) load->cancel();
            });
        {
            std::lock_guard guard(token->lock_);
            token->prefetchOperations_.push_back(operation);
        }
        queue_->addOperation(operation);
    }
    return token;
}

void IMImagePrefetcher::setDelegateQueue(dispatch::QueuePtr queue) {
    auto callback = std::make_shared<IMCallbackQueue>(std::move(queue));
    callback->setPolicy(IMCallbackQueue::kDispatch);
    callbackQueue = std::move(callback);
}

dispatch::QueuePtr IMImagePrefetcher::delegateQueue() const {
    return (callbackQueue ? callbackQueue : IMCallbackQueue::mainQueue())->queue();
}

std::shared_ptr<IMCallbackQueue>
IMImagePrefetcher::queueFor(const IMImagePrefetchToken& token) const {
    // The request's own queue wins over the prefetcher's, and the main queue comes last. Delegate
    // calls for the request go there too.
    if (auto own = IMContextObject<IMCallbackQueue>(&token.context_, IMLoadContextCallbackQueue))
        return own;
    return callbackQueue ? callbackQueue : IMCallbackQueue::mainQueue();
}

void IMImagePrefetcher::loadFinished(const std::shared_ptr<IMImagePrefetchToken>& token,
                                     std::size_t index, bool failed) {
    // Each URL counts once: a refreshed URL's second result is not a second finish.
    if (token->counted_[index].exchange(true)) return;
    std::uint64_t finished = ++token->finishedCount_;
    if (failed) ++token->skippedCount_;
    std::uint64_t total = token->urls_.size();
    // The delegate sees sums over all running requests, the token's block only its own. With
    // requests of 3 and 2 URLs, the first finish in the larger one gives the delegate 1 of 5 and
    // the block 1 of 3.
    std::uint64_t sumFinished = 0, sumTotal = 0, sumSkipped = 0;
    std::size_t running = 0;
    {
        std::lock_guard guard(tokensLock_);
        for (const auto& each : runningTokens_) {
            sumFinished += each->finishedCount_;
            sumTotal += each->urls_.size();
            sumSkipped += each->skippedCount_;
        }
        running = runningTokens_.size();
    }
    IMPrefetcherProgressBlock progress;
    IMPrefetcherCompletionBlock completion;
    bool cancelled = false;
    {
        // Copied under the lock because a cancel may clear both blocks at the same time.
        std::lock_guard guard(token->lock_);
        cancelled = token->cancelled_;
        progress = token->progressBlock_;
        completion = token->completionBlock_;
    }
    auto queue = queueFor(*token);
    auto self = shared_from_this();
    std::optional<URL> url = token->urls_[index];
    std::weak_ptr<IMImagePrefetcherDelegate> weakDelegate = delegate;
    // A load that a cancel ended still tells the delegate (the token's own callbacks are gone);
    // the cancelled request has left the running set, so it reports no end.
    queue->async([=] {
        if (auto d = weakDelegate.lock()) d->didPrefetchURL(*self, url, sumFinished, sumTotal);
        if (progress) progress(finished, total);
    });
    if (cancelled) return;
    bool ended = finished == total && !token->allFinished_.exchange(true);
    if (!ended) return;
    std::uint64_t skipped = token->skippedCount_;
    // The running count includes this token, so 1 means no other request is left and the sums
    // cover this one alone. The completion block runs either way.
    queue->async([=] {
        if (auto d = weakDelegate.lock(); d && running == 1)
            d->didFinish(*self, sumTotal, sumSkipped);
        if (completion) completion(finished, skipped);
    });
    removeToken(token.get());
}

// Finding nothing is normal: cancelPrefetching empties the set before it cancels the tokens.
void IMImagePrefetcher::removeToken(const IMImagePrefetchToken* token) {
    std::lock_guard guard(tokensLock_);
    for (auto it = runningTokens_.begin(); it != runningTokens_.end(); ++it)
        if (it->get() == token) {
            runningTokens_.erase(it);
            return;
        }
}

void IMImagePrefetcher::cancelPrefetching() {
    std::set<std::shared_ptr<IMImagePrefetchToken>> tokens;
    {
        std::lock_guard guard(tokensLock_);
        // Each token's cancel calls removeToken, which takes this lock and changes the set, so the
        // loop walks a private copy that also keeps the tokens alive.
        tokens.swap(runningTokens_);
    }
    for (const auto& token : tokens)
        token->cancel();
}

} // namespace qx::imaging
