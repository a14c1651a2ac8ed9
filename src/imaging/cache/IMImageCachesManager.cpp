/*
 * Presents several image caches as one, sending each query, store, remove, contains and clear to a
 * single cache or to all of them, as that call's policy says. A call copies the cache list, lets
 * singleCache choose, and otherwise starts a run at the back of the list, where the highest
 * priority sits. Serial runs go through serialEach, one cache at a time; concurrent runs start all
 * caches without waiting. Queries, contains checks and concurrent runs share an operation object
 * that counts answers and picks the one that reports back. Neither the manager's nor the
 * operation's lock is held while a cache or completion is called.
 */
#include "imaging/cache/IMImageCachesManager.h"

#include "imaging/IMKeptForProcess.h"
#include "imaging/cache/IMImageCache.h"

#include <algorithm>

namespace qx::imaging {

// ---- operation

void IMImageCachesManagerOperation::beginWithTotalCount(std::uint64_t count) {
    // Must run before the first cache is called: a cache may answer during that call, and with a
    // pending count of 0 even a miss would end the run.
    std::lock_guard guard(lock_);
    executing_ = true;
    finished_ = false;
    pendingCount_ = count;
}

std::uint64_t IMImageCachesManagerOperation::pendingCount() const {
    std::lock_guard guard(lock_);
    return pendingCount_;
}

void IMImageCachesManagerOperation::completeOne() {
    std::lock_guard guard(lock_);
    // The count is unsigned, so a surplus call has to stop at 0 instead of wrapping round to a
    // huge value.
    if (pendingCount_ > 0) --pendingCount_;
}

// Finishes whatever the state, unlike finishIfRunning, so it also marks a cancelled run as
// finished and cannot tell the caller who ended it.
void IMImageCachesManagerOperation::done() {
    std::lock_guard guard(lock_);
    finished_ = true;
    executing_ = false;
    pendingCount_ = 0;
}

bool IMImageCachesManagerOperation::answerEnds(bool conclusive) {
    std::lock_guard guard(lock_);
    if (cancelled_ || finished_) return false;
    if (pendingCount_ > 0) --pendingCount_;
    // With three caches, two misses take the count from 3 to 2 to 1 and return false; a third miss
    // takes it to 0 and ends the run. A hit ends it at any count.
    if (!conclusive && pendingCount_ > 0) return false;
    finished_ = true;
    executing_ = false;
    pendingCount_ = 0;
    return true;
}

bool IMImageCachesManagerOperation::finishIfRunning() {
    std::lock_guard guard(lock_);
    if (cancelled_ || finished_) return false;
    finished_ = true;
    executing_ = false;
    pendingCount_ = 0;
    return true;
}

// Only marks the run. Caches already asked go on working, but answerEnds refuses their later
// answers, and a serial query asks no further cache.
void IMImageCachesManagerOperation::cancel() {
    std::lock_guard guard(lock_);
    cancelled_ = true;
    pendingCount_ = 0;
}

// Clears the count alone; the executing, finished and cancelled flags keep their values.
void IMImageCachesManagerOperation::reset() {
    std::lock_guard guard(lock_);
    pendingCount_ = 0;
}

bool IMImageCachesManagerOperation::isExecuting() const {
    std::lock_guard guard(lock_);
    return executing_;
}

bool IMImageCachesManagerOperation::isFinished() const {
    std::lock_guard guard(lock_);
    return finished_;
}

bool IMImageCachesManagerOperation::isCancelled() const {
    std::lock_guard guard(lock_);
    return cancelled_;
}

bool IMImageCachesManagerOperation::isOver() const {
    std::lock_guard guard(lock_);
    return cancelled_ || finished_;
}

// ---- manager

namespace {

using Operation = std::shared_ptr<IMImageCachesManagerOperation>;

// Gives a run its own copy of the context, because a serial run can reach its later caches after
// the caller has returned. Null stays null.
std::shared_ptr<IMLoadContext> copied(const IMLoadContext* context) {
    return context ? std::make_shared<IMLoadContext>(*context) : nullptr;
}

} // namespace

std::shared_ptr<IMImageCachesManager> IMImageCachesManager::sharedManager() {
    // A static local is initialised once, even when several threads make the first call together,
    // so they all get the same manager.
    static const auto& shared = IMKeptForProcess(create());
    return shared;
}

std::shared_ptr<IMImageCachesManager> IMImageCachesManager::create() {
    return create({IMImageCache::sharedImageCache()});
}

std::shared_ptr<IMImageCachesManager>
IMImageCachesManager::create(std::vector<IMImageCachePtr> caches) {
    auto manager = std::make_shared<IMImageCachesManager>();
    manager->setCaches(std::move(caches));
    return manager;
}

std::vector<IMImageCachePtr> IMImageCachesManager::caches() const {
    // Returns a copy, so a run can walk its list without the lock, and changes made meanwhile
    // affect later calls only.
    std::lock_guard guard(lock_);
    return imageCaches_;
}

void IMImageCachesManager::setCaches(std::vector<IMImageCachePtr> caches) {
    std::lock_guard guard(lock_);
    imageCaches_ = std::move(caches);
}

// The new cache goes to the back, so runs over all caches ask it first. Duplicates are not
// filtered: a cache added twice is asked twice.
void IMImageCachesManager::addCache(IMImageCachePtr cache) {
    if (!cache) return;
    std::lock_guard guard(lock_);
    imageCaches_.push_back(std::move(cache));
}

void IMImageCachesManager::removeCache(const IMImageCachePtr& cache) {
    if (!cache) return;
    std::lock_guard guard(lock_);
    // Erases every entry equal to this pointer, so a cache that was added twice goes completely.
    std::erase(imageCaches_, cache);
}

IMImageCachePtr IMImageCachesManager::singleCache(const std::vector<IMImageCachePtr>& caches,
                                                  IMCachesPolicy policy, bool* runAll) const {
    *runAll = false;
    // Null with runAll still false tells the caller to return without asking a cache; an unknown
    // policy with several caches ends the same way.
    if (caches.empty()) return nullptr;
    // A lone cache takes the call whatever the policy, which spares the callers the bookkeeping of
    // a run.
    if (caches.size() == 1) return caches.front();
    switch (policy) {
    case IMCachesPolicyHighestOnly:
        return caches.back();
    case IMCachesPolicyLowestOnly:
        return caches.front();
    case IMCachesPolicySerial:
    case IMCachesPolicyConcurrent:
        *runAll = true;
        return nullptr;
    default:
        return nullptr;
    }
}

// Visits the caches from back to front, starting one only when the previous one has called its
// next. With three caches, step(3) acts on caches[2], step(2) on caches[1], step(1) on caches[0],
// and step(0) calls the completion.
void IMImageCachesManager::serialEach(std::vector<IMImageCachePtr> caches, Action action,
                                      Completion completion) {
    // The chain holds the manager weakly, so a slow cache does not keep it alive. shared_from_this
    // needs a manager that is already owned by a shared pointer.
    std::weak_ptr<IMImageCachesManager> weak = shared_from_this();
    std::size_t count = caches.size();
    // Each step holds the chain through the completion it hands to its cache; the chain refers
    // to itself weakly, so it ends when no cache holds a step any more.
    auto step = std::make_shared<std::function<void(std::size_t)>>();
    std::weak_ptr<std::function<void(std::size_t)>> stepWeak = step;
    *step = [weak, caches = std::move(caches), action, completion,
             stepWeak](std::size_t remaining) {
        // Once the manager is gone the chain stops here: the remaining caches are not visited and
        // the completion is not called.
        if (!weak.lock()) return;
        if (remaining == 0) {
            if (completion) completion();
            return;
        }
        auto self = stepWeak.lock();
        if (!self) return;
        // The strong reference in this callback keeps the chain alive while the cache works, after
        // serialEach has returned and dropped its own.
        action(caches[remaining - 1], [self, remaining] { (*self)(remaining - 1); });
    };
    (*step)(count);
}

// Starts the action on all caches and calls the completion once, after the last of them has called
// next. The order of the answers does not matter.
void IMImageCachesManager::concurrentEach(const std::vector<IMImageCachePtr>& caches, Action action,
                                          Completion completion) {
    auto operation = std::make_shared<IMImageCachesManagerOperation>();
    operation->beginWithTotalCount(caches.size());
    for (auto it = caches.rbegin(); it != caches.rend(); ++it)
        action(*it, [operation, completion] {
            // Passing false makes each answer inconclusive, so only the one that brings the count
            // to 0 gets true.
            if (operation->answerEnds(false) && completion) completion();
        });
}

IMImageOperationPtr IMImageCachesManager::queryImageForKey(const std::string* key,
                                                           IMLoadOptions options,
                                                           const IMLoadContext* context,
                                                           IMCacheType cacheType,
                                                           QueryCompletion completion) {
    // Without a key no cache is asked, the completion is not called and there is no operation to
    // return.
    if (!key) return nullptr;
    auto list = caches();
    bool runAll = false;
    // The chosen cache gets the completion directly and its own operation is returned, so
    // cancelling that acts on the cache's query and not on a run here.
    if (auto cache = singleCache(list, queryOperationPolicy, &runAll))
        return cache->queryImageForKey(key, options, context, cacheType, std::move(completion));
    if (!runAll) return nullptr;
    auto operation = std::make_shared<IMImageCachesManagerOperation>();
    // The count comes from the same copied list that is walked below, so the two agree even if
    // caches are added or removed meanwhile.
    operation->beginWithTotalCount(list.size());
    auto ctx = copied(context);
    std::string keyCopy = *key;
    // Called only by the answer that ended the run.
    auto deliver = [completion](IMImagePtr image, std::optional<Data> data, IMCacheType type) {
        if (completion) completion(std::move(image), std::move(data), type);
    };
    if (queryOperationPolicy == IMCachesPolicyConcurrent) {
        // Caches are started in priority order, but the first hit to arrive wins, even from a
        // cache of lower priority.
        for (auto it = list.rbegin(); it != list.rend(); ++it)
            (*it)->queryImageForKey(
                &keyCopy, options, ctx.get(), cacheType,
                [operation, deliver](IMImagePtr image, std::optional<Data> data, IMCacheType type) {
                    // For three caches answering miss, hit, miss, the first takes the count to 2,
                    // the second delivers its image, and the third is dropped.
                    if (!operation->answerEnds(image != nullptr)) return;
                    if (image)
                        deliver(std::move(image), std::move(data), type);
                    else
                        deliver(nullptr, std::nullopt, IMCacheTypeNone);
                });
        return operation;
    }
    // Asks the next cache only after a miss. If caches[2] of three misses and caches[1] hits,
    // caches[0] is never asked. The action owns the key and context copies, so they last as long
    // as the chain.
    serialEach(
        list,
        [operation, deliver, keyCopy, options, ctx, cacheType](const IMImageCachePtr& cache,
                                                               Completion next) {
            cache->queryImageForKey(&keyCopy, options, ctx.get(), cacheType,
                                    [operation, deliver, next](IMImagePtr image,
                                                               std::optional<Data> data,
                                                               IMCacheType type) {
                                        // A hit or the last miss ends the run.
                                        if (!image) type = IMCacheTypeNone;
                                        if (operation->answerEnds(image != nullptr))
                                            return deliver(std::move(image), std::move(data), type);
                                        // answerEnds also returns false for a cancelled run, so
                                        // this check is what stops the chain after a cancel.
                                        if (!operation->isOver()) next();
                                    });
        },
        [operation, deliver] {
            // Reports a miss only if no answer has ended the run and it was not cancelled, so the
            // completion cannot be called twice.
            if (operation->finishIfRunning()) deliver(nullptr, std::nullopt, IMCacheTypeNone);
        });
    return operation;
}

void IMImageCachesManager::containsImageForKey(const std::string* key, IMCacheType cacheType,
                                               ContainsCompletion completion) {
    if (!key) return;
    auto list = caches();
    bool runAll = false;
    if (auto cache = singleCache(list, containsOperationPolicy, &runAll))
        return cache->containsImageForKey(key, cacheType, std::move(completion));
    if (!runAll) return;
    // This operation is not returned, so callers cannot cancel the check; it serves only to count
    // the answers.
    auto operation = std::make_shared<IMImageCachesManagerOperation>();
    operation->beginWithTotalCount(list.size());
    std::string keyCopy = *key;
    // Called only by the answer that ended the run.
    auto deliver = [completion](IMCacheType type) {
        if (completion) completion(type);
    };
    if (containsOperationPolicy == IMCachesPolicyConcurrent) {
        for (auto it = list.rbegin(); it != list.rend(); ++it)
            (*it)->containsImageForKey(&keyCopy, cacheType, [operation, deliver](IMCacheType type) {
                // A type other than IMCacheTypeNone counts as a hit and is reported at once;
                // IMCacheTypeNone is reported only when the last cache has answered.
                if (operation->answerEnds(type != IMCacheTypeNone)) deliver(type);
            });
        return;
    }
    serialEach(
        list,
        [operation, deliver, keyCopy, cacheType](const IMImageCachePtr& cache, Completion next) {
            cache->containsImageForKey(&keyCopy, cacheType,
                                       [operation, deliver, next](IMCacheType type) {
                                           if (operation->answerEnds(type != IMCacheTypeNone))
                                               return deliver(type);
                                           // Reached after a miss that was not the last one, so
                                           // there is still a cache to ask.
                                           if (!operation->isOver()) next();
                                       });
        },
        [operation, deliver] {
            if (operation->finishIfRunning()) deliver(IMCacheTypeNone);
        });
}

void IMImageCachesManager::storeImage(IMImagePtr image, std::optional<Data> imageData,
                                      const std::string* key, IMLoadOptions options,
                                      const IMLoadContext* context, IMCacheType cacheType,
                                      Completion completion) {
    if (!key) return;
    auto list = caches();
    bool runAll = false;
    if (auto cache = singleCache(list, storeOperationPolicy, &runAll))
        return cache->storeImage(std::move(image), std::move(imageData), key, options, context,
                                 cacheType, std::move(completion));
    if (!runAll) return;
    auto ctx = copied(context);
    std::string keyCopy = *key;
    // Image and data are captured by copy and passed on without moving, because the same action
    // runs once for each cache.
    Action action = [image, imageData, keyCopy, options, ctx,
                     cacheType](const IMImageCachePtr& cache, Completion next) {
        cache->storeImage(image, imageData, &keyCopy, options, ctx.get(), cacheType, next);
    };
    // singleCache sets runAll for the serial and concurrent policies alone, so the else branch can
    // only mean serial.
    if (storeOperationPolicy == IMCachesPolicyConcurrent)
        concurrentEach(list, action, std::move(completion));
    else
        serialEach(list, action, std::move(completion));
}

void IMImageCachesManager::removeImageForKey(const std::string* key, IMCacheType cacheType,
                                             Completion completion) {
    if (!key) return;
    auto list = caches();
    bool runAll = false;
    if (auto cache = singleCache(list, removeOperationPolicy, &runAll))
        return cache->removeImageForKey(key, cacheType, std::move(completion));
    if (!runAll) return;
    std::string keyCopy = *key;
    // A removal has no result to weigh, so a cache's reply only calls next: that starts the
    // following cache in a serial run or counts down in a concurrent one.
    Action action = [keyCopy, cacheType](const IMImageCachePtr& cache, Completion next) {
        cache->removeImageForKey(&keyCopy, cacheType, next);
    };
    if (removeOperationPolicy == IMCachesPolicyConcurrent)
        concurrentEach(list, action, std::move(completion));
    else
        serialEach(list, action, std::move(completion));
}

void IMImageCachesManager::clearWithCacheType(IMCacheType cacheType, Completion completion) {
    auto list = caches();
    bool runAll = false;
    if (auto cache = singleCache(list, clearOperationPolicy, &runAll))
        return cache->clearWithCacheType(cacheType, std::move(completion));
    if (!runAll) return;
    Action action = [cacheType](const IMImageCachePtr& cache, Completion next) {
        cache->clearWithCacheType(cacheType, next);
    };
    // Either way the completion waits for all caches; the policy decides only whether they clear
    // one after another or without waiting for each other.
    if (clearOperationPolicy == IMCachesPolicyConcurrent)
        concurrentEach(list, action, std::move(completion));
    else
        serialEach(list, action, std::move(completion));
}

} // namespace qx::imaging
