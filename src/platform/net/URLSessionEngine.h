#pragma once
// Internal to the URL session: the libcurl multi loop behind URLSession.
#include "platform/net/URLSession.h"
#include "platform/net/URLSessionResumeData.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace qx {

// A challenge waiting for the delegate's answer while the TLS handshake is held.
struct ChallengeWait {
    std::mutex mutex;
    std::condition_variable cv;
    bool answered = false;
    bool cancelled = false;
    AuthChallengeDisposition disposition = AuthChallengeDisposition::PerformDefaultHandling;
    std::shared_ptr<URLCredential> credential;
};

struct Transfer;

// Response bytes of one transfer on their way to the delegate queue (see
// URLSession::kMaxBytesQueuedForDelegate). Shared by the transfer (session thread) and the
// delivery operations (delegate queue).
struct DeliveryFlow {
    std::atomic<std::size_t> queued{0};
    // The transfer is paused until the delegate has taken half of what is queued.
    std::atomic<bool> waiting{false};
    // The task was cancelled: what is still queued is dropped, not delivered.
    std::atomic<bool> dropped{false};
};

// What the curl write callback does with a chunk of the response.
enum class DataVerdict { Taken, Pause, Abort };

class URLSessionEngine : public std::enable_shared_from_this<URLSessionEngine> {
public:
    URLSessionEngine(URLSessionConfiguration configuration,
                     std::weak_ptr<URLSessionDelegate> delegate,
                     std::shared_ptr<dispatch::OperationQueue> queue);
    ~URLSessionEngine();
    void startThread(std::weak_ptr<URLSession> session);

    std::uint64_t nextTaskIdentifier() { return nextId_++; }
    bool isInvalidated() const { return invalidated_; }
    void registerTask(const std::shared_ptr<URLSessionTask>& task);

    // Called by tasks and the session from any thread.
    void start(std::shared_ptr<URLSessionTask> task);
    void pause(std::shared_ptr<URLSessionTask> task, bool paused);
    void cancel(std::shared_ptr<URLSessionTask> task);
    // Cancels a running download keeping its partial file; the handler (on the delegate queue,
    // before the completion) gets the resume data, or none when the task cannot be resumed.
    using ResumeDataHandler = std::function<void(std::optional<Data>)>;
    void cancelByProducingResumeData(std::shared_ptr<URLSessionTask> task,
                                     ResumeDataHandler handler);
    // Set at task creation: where a download continues, or the error its start ends with.
    void setResumeData(std::uint64_t taskIdentifier, URLSessionResumeData resume);
    void setStartFailure(std::uint64_t taskIdentifier, Error error);
    void invalidate(bool cancelRunning);
    void getTasks(URLSession::TasksHandler handler);
    URLSession::DeliveryStats deliveryStats() const;

    // Used by the curl callbacks (engine thread).
    bool evaluateTrust(Transfer& t, std::vector<Data> chain);
    // At the end of a 401's header block: whether the delegate answered its Basic or Digest
    // challenge with a credential, so the request is sent again with it (the 401's body is
    // dropped). False: the 401 is delivered as it is.
    bool answerHTTPChallenge(Transfer& t);
    void deliverResponse(Transfer& t);
    DataVerdict deliverData(Transfer& t, const char* bytes, std::size_t n);
    void reportUpload(Transfer& t, std::int64_t totalSent);
    // The URL cache's part (URLSessionEngineCache.cpp).
    void addValidators(Transfer& t);
    void answerFromCache(Transfer& t);
    void keepForCache(Transfer& t, const char* bytes, std::size_t n);
    void finishCaching(Transfer& t);

private:
    void post(std::function<void()> command);
    void run();
    void runCommands();
    void wake();
    // Waits in curl_multi_poll for the transfers' sockets, a post or the next timeout.
    void waitForWork();
    void harvest();
    void checkTimeouts();
    int pollTimeoutMs();
    // Sets up an easy handle for the transfer's request and adds it to the multi handle: for
    // a task's start and for every redirect it follows.
    void launch(std::unique_ptr<Transfer> t);
    bool configure(Transfer& t);
    // The method and the body (bytes or a stream) of the transfer's request.
    void configureBody(Transfer& t, bool hasBody);
    // The request's header lines; false when one would break the header block.
    bool configureHeaders(Transfer& t, bool hasBody);
    void finishTransfer(Transfer& t, int curlCode);
    void handleRedirect(std::unique_ptr<Transfer> t);
    // Puts a challenge to the delegate (task level first) and waits for its answer, at most
    // the transfer's timeout. False when the task was cancelled or no answer came in time
    // (the error is in t.trustError); true with the delegate's answer, or with default
    // handling when the delegate takes no challenges.
    bool askDelegate(Transfer& t, std::shared_ptr<URLAuthenticationChallenge> challenge,
                     AuthChallengeDisposition& disposition,
                     std::shared_ptr<URLCredential>& credential);
    void retryWithCredential(std::unique_ptr<Transfer> t);
    void restart(std::unique_ptr<Transfer> t, URLRequest request);
    void complete(std::unique_ptr<Transfer> t, std::optional<Error> error);
    void completeUnstarted(const std::shared_ptr<URLSessionTask>& task, Error error);
    void cancelNow(const std::shared_ptr<URLSessionTask>& task);
    std::shared_ptr<URLSessionTaskMetrics> collectMetrics(Transfer& t);
    void openResumedFile(Transfer& t, std::int64_t contentLength);
    // Whether a download's file would pass its task's bound at `bytes`; if so the transfer
    // fails with -1103 (its file removed, or a resumed one cut back) before it can finish.
    bool refusedPastDownloadBound(Transfer& t, std::int64_t bytes);
    void onDelegateQueue(std::function<void(const std::shared_ptr<URLSessionDelegate>&,
                                            const std::shared_ptr<URLSession>&)>
                             block,
                         std::shared_ptr<URLSessionDelegate> delegateInFlight = nullptr,
                         bool immediate = false);
    void flushDelegateBatch();
    void detach(Transfer& t);
    Transfer* findTransfer(const URLSessionTask* task);
    std::unique_ptr<Transfer> takeTransfer(Transfer* t);
    // Sets the easy handle's pause state from the task's suspension and the flow of its bytes.
    void applyPause(Transfer& t);
    // Counts n bytes bound for the delegate; false when the transfer must pause instead.
    bool admit(Transfer& t, std::size_t n);
    // On the delegate queue, once n admitted bytes were delivered or dropped.
    static void release(const std::weak_ptr<URLSessionEngine>& engine,
                        const std::shared_ptr<DeliveryFlow>& flow,
                        const std::shared_ptr<URLSessionTask>& task, std::size_t n);
    void resumeDelivery(const std::shared_ptr<URLSessionTask>& task);
    // The body stream of a transfer waiting for bytes has some.
    void resumeBody(const std::shared_ptr<URLSessionTask>& task);

    URLSessionConfiguration configuration_;
    std::weak_ptr<URLSessionDelegate> delegate_;
    std::shared_ptr<dispatch::OperationQueue> queue_;
    std::weak_ptr<URLSession> session_;
    void* multi_ = nullptr;
    std::atomic<std::uint64_t> nextId_{1};
    std::atomic<bool> invalidated_{false};

    std::mutex commandsMutex_;
    // Posted commands, and the batch being run (transfer thread only); the two trade places,
    // so their storage is reused instead of allocated per loop pass.
    std::vector<std::function<void()>> commands_;
    std::vector<std::function<void()>> runningCommands_;
    // Wakes the engine thread from its poll (an eventfd: one read takes any number of wakes).
    // Posts write to it only while the thread is about to poll or polling.
    int wakeFd_ = -1;
    std::atomic<bool> polling_{false};
    bool stopping_ = false;
    bool cancelOnStop_ = false;

    // Engine thread only.
    std::map<void*, std::unique_ptr<Transfer>> active_;         // keyed by easy handle
    std::map<std::uint64_t, std::unique_ptr<Transfer>> parked_; // waiting on the delegate
    struct SpareHandle {
        void* easy;
        bool setUpForPlainGet; // still set up for a plain http GET
    };
    std::vector<SpareHandle> spareHandles_;
    // A delegate event: the block and the delegate held for it while its task is in flight
    // (none: the session's delegate, if it is still there).
    struct DelegateEvent {
        std::function<void(const std::shared_ptr<URLSessionDelegate>&,
                           const std::shared_ptr<URLSession>&)>
            block;
        std::shared_ptr<URLSessionDelegate> keep;
        // Run even when the delegate has gone (a caller's own handler).
        bool withoutDelegate = false;
    };
    std::vector<DelegateEvent> batch_; // delegate events of the current loop pass
    // The storage of the last batch delivered on this thread, kept for the next one.
    std::vector<DelegateEvent> spareBatch_;

    std::atomic<std::size_t> queuedBytes_{0}, peakQueuedBytes_{0};
    std::atomic<std::uint64_t> deliveryPauses_{0};

    std::mutex tasksMutex_;
    std::map<std::uint64_t, std::weak_ptr<URLSessionTask>> tasks_;
    std::map<std::uint64_t, URLSessionResumeData> resumeData_;
    std::map<std::uint64_t, Error> startFailures_;
};

} // namespace qx
