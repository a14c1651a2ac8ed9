// The session a download operation makes for itself when the one it was given has gone: its
// events reach the operation as the downloader would forward them.
#include "imaging/download/IMImageDownloaderOperation.h"

namespace qx::imaging {

namespace {

// The request timeout of an operation's own session, and the speed below which a transfer
// counts as stalled over it (as on the downloader's session).
constexpr double kOwnedSessionTimeout = 15;
constexpr double kOwnedSessionLowSpeedLimit = 1024;

// Holds the operation weakly: the operation owns the session, which holds its delegate.
class OwnedSessionDelegate : public URLSessionDelegate {
public:
    // Built only in makeOwnedSession below, with a weak reference made from the operation's own
    // shared pointer.
    explicit OwnedSessionDelegate(std::weak_ptr<IMImageDownloaderOperation> operation)
        : operation_(std::move(operation)) {}

    // These three answers go with the callbacks below that take a completion; each of those
    // callbacks hands its completion on or calls it, whether or not the operation still lives.
    bool respondsToTaskChallenge() const override { return true; }
    bool respondsToResponse() const override { return true; }
    bool respondsToWillCacheResponse() const override { return true; }

    void willCacheResponse(const std::shared_ptr<URLSession>&,
                           const std::shared_ptr<URLSessionTask>&,
                           const CachedURLResponsePtr& proposed,
                           std::function<void(CachedURLResponsePtr)> completion) override {
        // The locked pointer keeps the operation alive until this call returns, even if its last
        // outside owner lets go meanwhile. The other callbacks lock for the same reason.
        auto operation = operation_.lock();
        // With the operation gone, the completion still runs and gets a null response instead of
        // the proposed one.
        completion(operation ? operation->willCacheResponse(proposed) : nullptr);
    }
    void didReceiveResponse(const std::shared_ptr<URLSession>&,
                            const std::shared_ptr<URLSessionTask>&,
                            const std::shared_ptr<HTTPURLResponse>& response,
                            std::function<void(ResponseDisposition)> completion) override {
        // Exactly one branch gets the completion: a live operation takes it over by move, and a
        // dead one is answered for with Cancel, as nobody is left to use the body.
        if (auto operation = operation_.lock())
            operation->didReceiveResponse(response, std::move(completion));
        else
            completion(ResponseDisposition::Cancel);
    }
    void didReceiveOwnedData(const std::shared_ptr<URLSession>&,
                             const std::shared_ptr<URLSessionTask>&, Data data) override {
        // The bytes are moved on, not copied, and are dropped when the operation is gone. There is
        // no completion to answer here.
        if (auto operation = operation_.lock()) operation->didReceiveData(std::move(data));
    }
    void didCompleteWithError(const std::shared_ptr<URLSession>&,
                              const std::shared_ptr<URLSessionTask>&,
                              const std::optional<Error>& error) override {
        if (auto operation = operation_.lock()) operation->didCompleteWithError(error);
    }
    void
    didFinishCollectingMetrics(const std::shared_ptr<URLSession>&,
                               const std::shared_ptr<URLSessionTask>&,
                               const std::shared_ptr<URLSessionTaskMetrics>& metrics) override {
        if (auto operation = operation_.lock()) operation->didFinishCollectingMetrics(metrics);
    }
    void taskDidReceiveChallenge(const std::shared_ptr<URLSession>&,
                                 const std::shared_ptr<URLSessionTask>&,
                                 const std::shared_ptr<URLAuthenticationChallenge>& challenge,
                                 ChallengeCompletion completion) override {
        // A challenge nobody can answer is cancelled with a null credential, so the completion is
        // not left uncalled.
        if (auto operation = operation_.lock())
            operation->didReceiveChallenge(challenge, std::move(completion));
        else
            completion(AuthChallengeDisposition::CancelAuthenticationChallenge, nullptr);
    }

private:
    // A strong pointer here would close a cycle of operation, session and delegate, and none of
    // the three would be freed.
    std::weak_ptr<IMImageDownloaderOperation> operation_;
};

} // namespace

// Needs an operation already owned by a shared_ptr: shared_from_this throws otherwise, so this
// can't be called from the constructor.
std::shared_ptr<URLSession> IMImageDownloaderOperation::makeOwnedSession() {
    auto configuration = URLSessionConfiguration::defaultSessionConfiguration();
    configuration.timeoutIntervalForRequest = kOwnedSessionTimeout;
    configuration.lowSpeedLimit = kOwnedSessionLowSpeedLimit;
    // The same 15 seconds serve as request timeout and as the time a transfer may stay under the
    // low speed limit.
    configuration.lowSpeedTime = kOwnedSessionTimeout;
    ownedSessionDelegate_ = std::make_shared<OwnedSessionDelegate>(
        std::static_pointer_cast<IMImageDownloaderOperation>(shared_from_this()));
    return URLSession::create(std::move(configuration), ownedSessionDelegate_, nullptr);
}

} // namespace qx::imaging
