#pragma once
#include "imaging/cache/IMImageCacheDefine.h"

#include <mutex>
#include <vector>

namespace qx::imaging {

using IMCachesPolicy = std::uint64_t;
enum : IMCachesPolicy {
    IMCachesPolicySerial = 0,
    IMCachesPolicyConcurrent = 1,
    IMCachesPolicyHighestOnly = 2,
    IMCachesPolicyLowestOnly = 3,
};

// The handle of one run over several caches: the caches still to answer, and whether the run
// is over (finished by a hit or the last answer, or cancelled). Later answers are dropped.
class IMImageCachesManagerOperation : public IMImageOperation {
public:
    void beginWithTotalCount(std::uint64_t count);
    std::uint64_t pendingCount() const;
    void completeOne();
    void done();
    // Counts one cache's answer and says whether it ends the run: true for exactly one
    // answer, the first that is conclusive (a hit) or the last one, and never once the run is
    // over. Counting and ending are one step, so two answers arriving at once cannot both end
    // the run.
    bool answerEnds(bool conclusive);
    // Ends the run unless it is over already; true when this call ended it.
    bool finishIfRunning();
    void cancel() override;
    void reset();
    bool isExecuting() const;
    bool isFinished() const;
    bool isCancelled() const;
    // Whether the run is over (finished or cancelled).
    bool isOver() const;

private:
    mutable std::mutex lock_;
    std::uint64_t pendingCount_ = 0;
    bool executing_ = false, finished_ = false, cancelled_ = false;
};

// Several caches acting as one. The cache added last has the highest priority; each of the
// five operations goes to one cache or to all of them by its policy.
class IMImageCachesManager : public IMImageCacheProtocol,
                             public std::enable_shared_from_this<IMImageCachesManager> {
public:
    static std::shared_ptr<IMImageCachesManager> sharedManager();
    // Starts with the shared image cache as its only cache.
    static std::shared_ptr<IMImageCachesManager> create();
    static std::shared_ptr<IMImageCachesManager> create(std::vector<IMImageCachePtr> caches);

    std::vector<IMImageCachePtr> caches() const;
    void setCaches(std::vector<IMImageCachePtr> caches);
    void addCache(IMImageCachePtr cache);
    void removeCache(const IMImageCachePtr& cache);

    IMCachesPolicy queryOperationPolicy = IMCachesPolicySerial;
    IMCachesPolicy storeOperationPolicy = IMCachesPolicyHighestOnly;
    IMCachesPolicy removeOperationPolicy = IMCachesPolicyConcurrent;
    IMCachesPolicy containsOperationPolicy = IMCachesPolicySerial;
    IMCachesPolicy clearOperationPolicy = IMCachesPolicyConcurrent;

    using IMImageCacheProtocol::queryImageForKey;
    IMImageOperationPtr queryImageForKey(const std::string* key, IMLoadOptions options,
                                         const IMLoadContext* context, IMCacheType cacheType,
                                         QueryCompletion completion) override;
    void storeImage(IMImagePtr image, std::optional<Data> imageData, const std::string* key,
                    IMLoadOptions options, const IMLoadContext* context, IMCacheType cacheType,
                    Completion completion) override;
    void removeImageForKey(const std::string* key, IMCacheType cacheType,
                           Completion completion) override;
    void containsImageForKey(const std::string* key, IMCacheType cacheType,
                             ContainsCompletion completion) override;
    void clearWithCacheType(IMCacheType cacheType, Completion completion) override;

private:
    // The single cache a call goes to (one cache, or the policy names one end); none when the
    // run covers all caches or nothing runs (*runAll tells which).
    IMImageCachePtr singleCache(const std::vector<IMImageCachePtr>& caches, IMCachesPolicy policy,
                                bool* runAll) const;
    using Action = std::function<void(const IMImageCachePtr&, Completion next)>;
    void serialEach(std::vector<IMImageCachePtr> caches, Action action, Completion completion);
    void concurrentEach(const std::vector<IMImageCachePtr>& caches, Action action,
                        Completion completion);

    mutable std::mutex lock_;
    std::vector<IMImageCachePtr> imageCaches_;
};

} // namespace qx::imaging
