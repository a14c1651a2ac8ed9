#pragma once
#include "http/NetHTTPResponseSerializer.h"
#include "http/NetReachabilityManager.h"
#include "http/NetSecurityPolicy.h"
#include "http/NetURLSessionManagerTaskDelegate.h"

#include "platform/dispatch/Group.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/net/URLSession.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

inline constexpr const char* NetNetworkingTaskDidResumeNotification =
    "net.qx.networking.task.resume";
inline constexpr const char* NetNetworkingTaskDidSuspendNotification =
    "net.qx.networking.task.suspend";
inline constexpr const char* NetNetworkingTaskDidCompleteNotification =
    "net.qx.networking.task.complete";
inline constexpr const char* NetURLSessionTaskDidResumeNotification =
    "net.qx.networking.nsurlsessiontask.resume";
inline constexpr const char* NetURLSessionTaskDidSuspendNotification =
    "net.qx.networking.nsurlsessiontask.suspend";
inline constexpr const char* NetURLSessionDidInvalidateNotification =
    "net.qx.networking.session.invalidate";
inline constexpr const char* NetURLSessionDownloadTaskDidMoveFileSuccessfullyNotification =
    "net.qx.networking.session.download.file-manager-succeed";
inline constexpr const char* NetURLSessionDownloadTaskDidFailToMoveFileNotification =
    "net.qx.networking.session.download.file-manager-error";
inline constexpr const char* NetNetworkingTaskDidCompleteResponseSerializerKey =
    "net.qx.networking.task.complete.responseserializer";
inline constexpr const char* NetNetworkingTaskDidCompleteSessionTaskMetrics =
    "net.qx.networking.complete.sessiontaskmetrics";
inline constexpr const char* NetNetworkingTaskDidCompleteAssetPathKey =
    "net.qx.networking.task.complete.assetpath";
inline constexpr const char* NetNetworkingTaskDidCompleteResponseDataKey =
    "net.qx.networking.complete.finish.responsedata";
inline constexpr const char* NetNetworkingTaskDidCompleteSerializedResponseKey =
    "net.qx.networking.task.complete.serializedresponse";
inline constexpr const char* NetNetworkingTaskDidCompleteErrorKey =
    "net.qx.networking.task.complete.error";

// Owns one URL session and is its delegate: makes tasks, keeps one task delegate per task,
// and when a task ends turns its bytes into a response object with the response serializer and
// calls the task's completion handler (on the completion queue, the main queue by default).
//
// A manager may be shared by any number of callers and threads. Its session lives as long as
// the manager: when the last holder lets go (tasks in flight hold it too), the session is
// invalidated and its resources released.
class NetURLSessionManager : public qx::Object, public qx::URLSessionDelegate {
public:
    using CompletionHandler = NetURLSessionManagerTaskDelegate::CompletionHandler;
    using ProgressBlock = NetURLSessionManagerTaskDelegate::ProgressBlock;
    using Destination = std::function<std::optional<qx::URL>(
        const qx::URL& temporaryURL, const std::shared_ptr<qx::HTTPURLResponse>&)>;

    static std::shared_ptr<NetURLSessionManager>
    create(std::optional<qx::URLSessionConfiguration> configuration = std::nullopt);
    ~NetURLSessionManager() override;

    // The session, made on first use.
    std::shared_ptr<qx::URLSession> session();
    const std::shared_ptr<qx::dispatch::OperationQueue>& operationQueue() const {
        return operationQueue_;
    }
    const std::string& taskDescriptionForSessionTasks() const { return taskDescription_; }

    std::shared_ptr<NetURLResponseSerialization> responseSerializer() const;
    void setResponseSerializer(std::shared_ptr<NetURLResponseSerialization> serializer);
    std::shared_ptr<NetSecurityPolicy> securityPolicy() const;
    virtual void setSecurityPolicy(std::shared_ptr<NetSecurityPolicy> policy);
    std::shared_ptr<NetReachabilityManager> reachabilityManager;
    // The most response bytes one data task collects in memory; a longer body (a server that
    // never ends it, say) cancels the task with NSURLErrorDomain -1103 instead of filling the
    // memory. Download tasks write to a file and are not bound by it.
    std::atomic<std::size_t> maximumResponseDataLength{256u << 20};
    // The most bytes one download task writes to its file: a longer body, or one announcing
    // more, fails the task with NSURLErrorDomain -1103 (announced: with its first bytes), and
    // its file is never handed to the destination. Given to each download task when it is made
    // (URLSessionTask::setMaximumDownloadLength), which the session checks as it writes.
    // Unbounded unless set.
    std::atomic<std::size_t> maximumDownloadLength{SIZE_MAX};
    // Where completion handlers run (none: the main queue) and the group they join.
    qx::dispatch::QueuePtr completionQueue;
    std::shared_ptr<qx::dispatch::Group> completionGroup;

    // Tasks (suspended; the caller resumes them). None when the session gives none.
    // The request by value: a caller done with its own moves it in instead of copying it.
    std::shared_ptr<qx::URLSessionTask> dataTaskWithRequest(qx::URLRequest request,
                                                            ProgressBlock uploadProgress,
                                                            ProgressBlock downloadProgress,
                                                            CompletionHandler completionHandler);
    std::shared_ptr<qx::URLSessionTask>
    uploadTaskWithRequestFromFile(const qx::URLRequest& request, const qx::URL& fileURL,
                                  ProgressBlock progress, CompletionHandler completionHandler);
    std::shared_ptr<qx::URLSessionTask>
    uploadTaskWithRequestFromData(const qx::URLRequest& request, const qx::Data& body,
                                  ProgressBlock progress, CompletionHandler completionHandler);
    std::shared_ptr<qx::URLSessionTask>
    uploadTaskWithStreamedRequest(const qx::URLRequest& request, ProgressBlock progress,
                                  CompletionHandler completionHandler);
    std::shared_ptr<qx::URLSessionTask>
    downloadTaskWithRequest(const qx::URLRequest& request, ProgressBlock progress,
                            Destination destination, CompletionHandler completionHandler);
    // Continues a download cancelled with URLSessionTask::cancelByProducingResumeData. Resume
    // data that cannot be used gives a task that fails with NSURLErrorDomain -3003.
    std::shared_ptr<qx::URLSessionTask>
    downloadTaskWithResumeData(const qx::Data& resumeData, ProgressBlock progress,
                               Destination destination, CompletionHandler completionHandler);

    // Archiving: the session's configuration under "sessionConfiguration".
    static bool supportsSecureCoding() { return true; }
    virtual qx::Dictionary encodeWithCoder();
    static std::shared_ptr<NetURLSessionManager> initWithCoder(const qx::Dictionary& archive);

    std::shared_ptr<NetProgress>
    uploadProgressForTask(const std::shared_ptr<qx::URLSessionTask>& task);
    std::shared_ptr<NetProgress>
    downloadProgressForTask(const std::shared_ptr<qx::URLSessionTask>& task);

    // Block the caller until the session answers; never call them on the operation queue.
    std::vector<std::shared_ptr<qx::URLSessionTask>> tasks();
    std::vector<std::shared_ptr<qx::URLSessionTask>> dataTasks();
    std::vector<std::shared_ptr<qx::URLSessionTask>> uploadTasks();
    std::vector<std::shared_ptr<qx::URLSessionTask>> downloadTasks();

    void invalidateSessionCancelingTasks(bool cancelPendingTasks, bool resetSession);

    // Task delegate registry.
    void setDelegate(std::shared_ptr<NetURLSessionManagerTaskDelegate> delegate,
                     const std::shared_ptr<qx::URLSessionTask>& task);
    std::shared_ptr<NetURLSessionManagerTaskDelegate>
    delegateForTask(const std::shared_ptr<qx::URLSessionTask>& task);
    void removeDelegateForTask(const std::shared_ptr<qx::URLSessionTask>& task);

    // Hooks.
    std::function<void(const std::shared_ptr<qx::URLSession>&, const std::optional<qx::Error>&)>
        sessionDidBecomeInvalid;
    std::function<qx::AuthChallengeDisposition(
        const std::shared_ptr<qx::URLSession>&,
        const std::shared_ptr<qx::URLAuthenticationChallenge>&,
        std::shared_ptr<qx::URLCredential>& credential)>
        sessionDidReceiveAuthenticationChallenge;
    // Answers nil (the handler completes the challenge itself), an error (wrapped in
    // qx::ErrorObject), a credential (qx::URLCredential) or a number (a disposition).
    std::function<qx::Value(
        const std::shared_ptr<qx::URLSession>&, const std::shared_ptr<qx::URLSessionTask>&,
        const std::shared_ptr<qx::URLAuthenticationChallenge>&, qx::ChallengeCompletion)>
        authenticationChallengeHandler;
    std::function<std::optional<qx::URLRequest>(
        const std::shared_ptr<qx::URLSession>&, const std::shared_ptr<qx::URLSessionTask>&,
        const std::shared_ptr<qx::HTTPURLResponse>&, const qx::URLRequest&)>
        taskWillPerformHTTPRedirection;
    std::function<std::shared_ptr<qx::InputStream>(const std::shared_ptr<qx::URLSession>&,
                                                   const std::shared_ptr<qx::URLSessionTask>&)>
        taskNeedNewBodyStream;
    std::function<void(const std::shared_ptr<qx::URLSession>&,
                       const std::shared_ptr<qx::URLSessionTask>&, std::int64_t, std::int64_t,
                       std::int64_t)>
        taskDidSendBodyData;
    std::function<void(const std::shared_ptr<qx::URLSession>&,
                       const std::shared_ptr<qx::URLSessionTask>&, const std::optional<qx::Error>&)>
        taskDidComplete;
    using TaskMetricsBlock = std::function<void(const std::shared_ptr<qx::URLSession>&,
                                                const std::shared_ptr<qx::URLSessionTask>&,
                                                const std::shared_ptr<qx::URLSessionTaskMetrics>&)>;
    TaskMetricsBlock taskDidFinishCollectingMetrics;
    void setTaskDidFinishCollectingMetricsBlock(TaskMetricsBlock block) {
        taskDidFinishCollectingMetrics = std::move(block);
    }
    std::function<qx::ResponseDisposition(const std::shared_ptr<qx::URLSession>&,
                                          const std::shared_ptr<qx::URLSessionTask>&,
                                          const std::shared_ptr<qx::HTTPURLResponse>&)>
        dataTaskDidReceiveResponse;
    std::function<void(const std::shared_ptr<qx::URLSession>&,
                       const std::shared_ptr<qx::URLSessionTask>&, const qx::Data&)>
        dataTaskDidReceiveData;
    // Answers the response the session's URL cache keeps, or none to keep nothing.
    std::function<qx::CachedURLResponsePtr(const std::shared_ptr<qx::URLSession>&,
                                           const std::shared_ptr<qx::URLSessionTask>&,
                                           const qx::CachedURLResponsePtr&)>
        dataTaskWillCacheResponse;
    std::function<void(const std::shared_ptr<qx::URLSession>&,
                       const std::shared_ptr<qx::URLSessionTask>&,
                       const std::shared_ptr<qx::URLSessionTask>&)>
        dataTaskDidBecomeDownloadTask;
    std::function<std::optional<qx::URL>(const std::shared_ptr<qx::URLSession>&,
                                         const std::shared_ptr<qx::URLSessionTask>&,
                                         const qx::URL&)>
        downloadTaskDidFinishDownloading;
    std::function<void(const std::shared_ptr<qx::URLSession>&,
                       const std::shared_ptr<qx::URLSessionTask>&, std::int64_t, std::int64_t,
                       std::int64_t)>
        downloadTaskDidWriteData;
    // Called with the file offset and the expected total when a download continues.
    std::function<void(const std::shared_ptr<qx::URLSession>&,
                       const std::shared_ptr<qx::URLSessionTask>&, std::int64_t, std::int64_t)>
        downloadTaskDidResume;

    // The -1202 error for a refused server trust.
    static qx::Error serverTrustErrorForServerTrust(const std::shared_ptr<qx::ServerTrust>& trust,
                                                    const std::optional<qx::URL>& url);

    // URLSessionDelegate.
    bool respondsToSessionChallenge() const override {
        return bool(sessionDidReceiveAuthenticationChallenge);
    }
    bool respondsToTaskChallenge() const override { return true; }
    bool respondsToRedirection() const override { return bool(taskWillPerformHTTPRedirection); }
    bool respondsToResponse() const override { return bool(dataTaskDidReceiveResponse); }
    bool respondsToNeedNewBodyStream() const override { return true; }
    bool respondsToWillCacheResponse() const override { return bool(dataTaskWillCacheResponse); }
    void willCacheResponse(const std::shared_ptr<qx::URLSession>& session,
                           const std::shared_ptr<qx::URLSessionTask>& task,
                           const qx::CachedURLResponsePtr& proposed,
                           std::function<void(qx::CachedURLResponsePtr)> completion) override;
    void didBecomeDownloadTask(const std::shared_ptr<qx::URLSession>& session,
                               const std::shared_ptr<qx::URLSessionTask>& dataTask,
                               const std::shared_ptr<qx::URLSessionTask>& downloadTask) override;
    void didBecomeInvalid(const std::shared_ptr<qx::URLSession>& session,
                          const std::optional<qx::Error>& error) override;
    void didReceiveChallenge(const std::shared_ptr<qx::URLSession>& session,
                             const std::shared_ptr<qx::URLAuthenticationChallenge>& challenge,
                             qx::ChallengeCompletion completion) override;
    void taskDidReceiveChallenge(const std::shared_ptr<qx::URLSession>& session,
                                 const std::shared_ptr<qx::URLSessionTask>& task,
                                 const std::shared_ptr<qx::URLAuthenticationChallenge>& challenge,
                                 qx::ChallengeCompletion completion) override;
    void willPerformHTTPRedirection(
        const std::shared_ptr<qx::URLSession>& session,
        const std::shared_ptr<qx::URLSessionTask>& task,
        const std::shared_ptr<qx::HTTPURLResponse>& response, const qx::URLRequest& newRequest,
        std::function<void(std::optional<qx::URLRequest>)> completion) override;
    void
    needNewBodyStream(const std::shared_ptr<qx::URLSession>& session,
                      const std::shared_ptr<qx::URLSessionTask>& task,
                      std::function<void(std::shared_ptr<qx::InputStream>)> completion) override;
    void didSendBodyData(const std::shared_ptr<qx::URLSession>& session,
                         const std::shared_ptr<qx::URLSessionTask>& task, std::int64_t bytesSent,
                         std::int64_t totalBytesSent,
                         std::int64_t totalBytesExpectedToSend) override;
    void
    didFinishCollectingMetrics(const std::shared_ptr<qx::URLSession>& session,
                               const std::shared_ptr<qx::URLSessionTask>& task,
                               const std::shared_ptr<qx::URLSessionTaskMetrics>& metrics) override;
    void didCompleteWithError(const std::shared_ptr<qx::URLSession>& session,
                              const std::shared_ptr<qx::URLSessionTask>& task,
                              const std::optional<qx::Error>& error) override;
    void didReceiveResponse(const std::shared_ptr<qx::URLSession>& session,
                            const std::shared_ptr<qx::URLSessionTask>& task,
                            const std::shared_ptr<qx::HTTPURLResponse>& response,
                            std::function<void(qx::ResponseDisposition)> completion) override;
    void didReceiveData(const std::shared_ptr<qx::URLSession>& session,
                        const std::shared_ptr<qx::URLSessionTask>& task,
                        const qx::Data& data) override;
    void didReceiveOwnedData(const std::shared_ptr<qx::URLSession>& session,
                             const std::shared_ptr<qx::URLSessionTask>& task,
                             qx::Data data) override;
    void didFinishDownloadingToURL(const std::shared_ptr<qx::URLSession>& session,
                                   const std::shared_ptr<qx::URLSessionTask>& task,
                                   const qx::URL& location) override;
    void didWriteData(const std::shared_ptr<qx::URLSession>& session,
                      const std::shared_ptr<qx::URLSessionTask>& task, std::int64_t bytesWritten,
                      std::int64_t totalBytesWritten,
                      std::int64_t totalBytesExpectedToWrite) override;
    void didResumeAtOffset(const std::shared_ptr<qx::URLSession>& session,
                           const std::shared_ptr<qx::URLSessionTask>& task, std::int64_t fileOffset,
                           std::int64_t expectedTotalBytes) override;

    std::string className() const override { return "NetURLSessionManager"; }
    std::string description() const override;

    // The queue all managers parse responses on, and the group completions join by default.
    static qx::dispatch::QueuePtr processingQueue();
    static std::shared_ptr<qx::dispatch::Group> processingGroup();

    // Errors attached to tasks by challenge handling; they replace the session's error.
    std::optional<qx::Error> takeAttachedError(std::uint64_t taskIdentifier);

protected:
    explicit NetURLSessionManager(std::optional<qx::URLSessionConfiguration> configuration);
    // Second half of initialisation, once the object is held by a shared pointer.
    void setUp();

private:
    // Registration of a new task's delegate, shared by the task factories.
    std::shared_ptr<qx::URLSessionTask>
    addDelegateForDataTask(std::shared_ptr<qx::URLSessionTask> task, ProgressBlock uploadProgress,
                           ProgressBlock downloadProgress, CompletionHandler completionHandler);
    std::shared_ptr<qx::URLSessionTask>
    addDelegateForUploadTask(std::shared_ptr<qx::URLSessionTask> task, ProgressBlock progress,
                             CompletionHandler completionHandler);
    std::shared_ptr<qx::URLSessionTask>
    addDelegateForDownloadTask(std::shared_ptr<qx::URLSessionTask> task, ProgressBlock progress,
                               Destination destination, CompletionHandler completionHandler);
    std::shared_ptr<NetURLSessionManagerTaskDelegate>
    makeDelegate(const std::shared_ptr<qx::URLSessionTask>& task,
                 CompletionHandler completionHandler);
    // Registers the delegate; with replace false only for a task that has none and has not
    // ended (answers whether it was registered).
    bool announcesTooMuch(const qx::URLSessionTask& task) const;
    bool insertDelegate(std::shared_ptr<NetURLSessionManagerTaskDelegate> delegate,
                        const std::shared_ptr<qx::URLSessionTask>& task, bool replace);
    std::vector<std::shared_ptr<qx::URLSessionTask>> tasksForKeyPath(const std::string& keyPath);
    void attachError(std::uint64_t taskIdentifier, qx::Error error);

    qx::URLSessionConfiguration sessionConfiguration_;
    std::shared_ptr<qx::dispatch::OperationQueue> operationQueue_;
    std::mutex sessionMutex_;
    std::shared_ptr<qx::URLSession> session_;
    std::string taskDescription_;

    mutable std::mutex propertiesMutex_;
    std::shared_ptr<NetURLResponseSerialization> responseSerializer_;
    std::shared_ptr<NetSecurityPolicy> securityPolicy_;

    struct Entry {
        std::shared_ptr<NetURLSessionManagerTaskDelegate> delegate;
    };
    // The manager observes the resume and suspend of every task once, and re-posts them for
    // the tasks in its map (one subscription per manager, not two per task).
    qx::NotificationCenter::Token resumeToken_ = 0, suspendToken_ = 0;
    void observeTaskStates();
    bool ownsTask(const qx::URLSessionTask& task);
    std::mutex lock_; // "net.qx.networking.session.manager.lock": the task-delegate map only
    std::map<std::uint64_t, Entry> mutableTaskDelegatesKeyedByTaskIdentifier_;
    std::map<std::uint64_t, qx::Error> attachedErrors_;
};
