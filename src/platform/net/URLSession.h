#pragma once
#include "platform/dispatch/OperationQueue.h"
#include "platform/net/ResponseBodyBudget.h"
#include "platform/net/URLSessionDelegate.h"
#include "platform/net/URLSessionTask.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qx {

struct URLSessionConfiguration {
    std::string identifier;
    // Seconds without progress after which a request fails, when the request sets none.
    double timeoutIntervalForRequest = 60;
    // Seconds a whole transfer may take, redirects included, however steadily bytes arrive;
    // then it fails with NSURLErrorTimedOut. Zero or less: no limit.
    double timeoutIntervalForResource = 7 * 24 * 60 * 60;
    // Headers every request gets unless it sets them itself.
    HTTPHeaders HTTPAdditionalHeaders;
    // A proxy URL ("http://host:port"); none: the environment's proxy variables, never for
    // loopback addresses.
    std::optional<std::string> proxy;
    long HTTPMaximumConnectionsPerHost = 6;
    // A transfer that moves (sends or receives) fewer than lowSpeedLimit bytes a second over
    // lowSpeedTime seconds fails with NSURLErrorTimedOut, however steadily its few bytes come.
    // Time the transfer spends paused (suspended, or held for its delegate) does not count.
    // Zero or less: no such limit.
    double lowSpeedLimit = 0;
    double lowSpeedTime = 30;
    // Memory the session's response bodies share with other sessions (not archived); none:
    // bodies are not counted.
    std::shared_ptr<ResponseBodyBudget> responseBodyBudget;
    // Where GET responses are kept and revalidated (not archived); none: nothing is kept. A
    // request of cache policy 0 with a kept response asks the server with its validators
    // (If-None-Match, If-Modified-Since), and a 304 answer is delivered as the kept response.
    std::shared_ptr<URLCache> urlCache;

    static URLSessionConfiguration defaultSessionConfiguration() { return {}; }
    static URLSessionConfiguration ephemeralSessionConfiguration() { return {}; }

    // Archiving as a dictionary of property-list values; decoding answers none for anything
    // but such a dictionary, and keeps the default of every field that is absent or malformed.
    Dictionary encodeWithCoder() const;
    static std::optional<URLSessionConfiguration> initWithCoder(const Value& archive);
};

// A URL session over libcurl: one multi handle driven by a thread of its own, delegate
// callbacks on a delegate queue (an operation queue of width 1 unless one is given). Only the
// http and https schemes are loaded, for redirects too. Server trust is evaluated during the
// TLS handshake: by the delegate's challenge callback when it answers one, else against the
// system anchors for the host; a refused trust ends the task with -1202.
//
// The session keeps its delegate alive only while tasks are in flight; it never keeps it for
// its own sake, so a delegate that owns its session can go, and invalidate it, when released.
class URLSession : public Object {
public:
    static std::shared_ptr<URLSession>
    create(URLSessionConfiguration configuration, std::weak_ptr<URLSessionDelegate> delegate,
           std::shared_ptr<dispatch::OperationQueue> delegateQueue);
    ~URLSession() override;

    const URLSessionConfiguration& configuration() const { return configuration_; }
    const std::shared_ptr<dispatch::OperationQueue>& delegateQueue() const { return queue_; }

    // Whether finishTasksAndInvalidate or invalidateAndCancel was called: no new tasks.
    bool isInvalidated() const;

    // New suspended tasks; nullptr once the session was invalidated.
    std::shared_ptr<URLSessionTask> dataTaskWithRequest(URLRequest request);
    std::shared_ptr<URLSessionTask> uploadTaskWithRequest(URLRequest request, SharedBody body);
    std::shared_ptr<URLSessionTask> uploadTaskWithRequestFromFile(URLRequest request,
                                                                  const URL& fileURL);
    // The request's body stream is the upload body.
    std::shared_ptr<URLSessionTask> uploadTaskWithStreamedRequest(URLRequest request);
    std::shared_ptr<URLSessionTask> downloadTaskWithRequest(URLRequest request);
    // A download continuing from the resume data of a cancelled one (see
    // URLSessionTask::cancelByProducingResumeData). Resume data that cannot be used still gives
    // a task; it ends with NSURLErrorDomain -3003 when resumed.
    std::shared_ptr<URLSessionTask> downloadTaskWithResumeData(const Data& resumeData);

    // The tasks not yet completed, by kind; the answer arrives on the delegate queue.
    using TasksHandler = std::function<void(std::vector<std::shared_ptr<URLSessionTask>> data,
                                            std::vector<std::shared_ptr<URLSessionTask>> upload,
                                            std::vector<std::shared_ptr<URLSessionTask>> download)>;
    void getTasksWithCompletionHandler(TasksHandler handler);

    // No new tasks; running ones finish, then the delegate hears didBecomeInvalid.
    void finishTasksAndInvalidate();
    // As above, but running tasks are cancelled first.
    void invalidateAndCancel();

    // Response bytes handed from the session's thread to the delegate queue and not yet
    // delivered. A transfer whose delegate is kMaxBytesQueuedForDelegate behind pauses (the
    // server then waits on its socket) until the delegate has caught up, so a body that never
    // ends, or a delegate that is slow, cannot fill the memory. For tests and diagnostics.
    static constexpr std::size_t kMaxBytesQueuedForDelegate = 512 * 1024;
    struct DeliveryStats {
        std::size_t queuedBytes = 0;     // waiting now
        std::size_t peakQueuedBytes = 0; // the most ever waiting at once
        std::uint64_t pauses = 0;        // transfers paused for a delegate that was behind
    };
    DeliveryStats deliveryStats() const;

    std::string className() const override { return "NSURLSession"; }

private:
    URLSession() = default;
    std::shared_ptr<URLSessionTask> makeTask(URLSessionTask::Kind kind, URLRequest request);
    URLSessionConfiguration configuration_;
    std::shared_ptr<dispatch::OperationQueue> queue_;
    std::shared_ptr<URLSessionEngine> engine_;
};

} // namespace qx
