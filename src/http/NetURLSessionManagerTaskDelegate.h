#pragma once
#include "http/NetProgress.h"

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/net/URLSession.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class NetURLSessionManager;

// The per-task state of a session manager: collected bytes, progress, the caller's handlers.
// Made by initWithTask; its progress objects may outlive it (callers hold them), so they
// report to it only while it exists. They are made on first need (a progress block is set, or
// someone asks for them): most requests have neither and skip their allocations.
class NetURLSessionManagerTaskDelegate
    : public std::enable_shared_from_this<NetURLSessionManagerTaskDelegate> {
public:
    using CompletionHandler =
        std::function<void(const std::shared_ptr<qx::HTTPURLResponse>& response,
                           const qx::Value& responseObject, const std::optional<qx::Error>& error)>;
    using ProgressBlock = std::function<void(NetProgress&)>;
    using DownloadDestination = std::function<std::optional<qx::URL>(
        const std::shared_ptr<qx::URLSession>&, const std::shared_ptr<qx::URLSessionTask>&,
        const qx::URL&)>;

    // A delegate whose progress objects cancel, pause and resume the task and report each
    // change of their fraction to the progress blocks.
    static std::shared_ptr<NetURLSessionManagerTaskDelegate>
    initWithTask(const std::shared_ptr<qx::URLSessionTask>& task);
    explicit NetURLSessionManagerTaskDelegate(const std::shared_ptr<qx::URLSessionTask>& task);
    // Stops observing the progress objects it made.
    ~NetURLSessionManagerTaskDelegate();
    NetURLSessionManagerTaskDelegate(const NetURLSessionManagerTaskDelegate&) = delete;
    NetURLSessionManagerTaskDelegate& operator=(const NetURLSessionManagerTaskDelegate&) = delete;

    std::weak_ptr<NetURLSessionManager> manager;
    qx::Data mutableData;
    // The progress objects (made now when they do not exist yet), counting from the task's
    // bytes so far.
    std::shared_ptr<NetProgress> uploadProgress();
    std::shared_ptr<NetProgress> downloadProgress();
    std::optional<qx::URL> downloadFileURL;
    qx::Value sessionTaskMetrics;
    DownloadDestination downloadTaskDidFinishDownloading;
    ProgressBlock uploadProgressBlock;
    ProgressBlock downloadProgressBlock;
    CompletionHandler completionHandler;

    // Events from the manager, on the session's delegate queue.
    // The bytes are appended, or taken over when they are the first.
    void didReceiveData(const std::shared_ptr<qx::URLSessionTask>& task, qx::Data data);
    void didSendBodyData(const std::shared_ptr<qx::URLSessionTask>& task);
    void didWriteData(std::int64_t totalWritten, std::int64_t totalExpected);
    void didResumeAtOffset(std::int64_t fileOffset, std::int64_t expectedTotal);
    void didFinishCollectingMetrics(const std::shared_ptr<qx::URLSessionTaskMetrics>& metrics);
    void didFinishDownloading(const std::shared_ptr<qx::URLSession>& session,
                              const std::shared_ptr<qx::URLSessionTask>& task,
                              const qx::URL& location);
    void didComplete(const std::shared_ptr<qx::URLSessionTask>& task,
                     std::optional<qx::Error> error);

private:
    enum class Direction { Upload, Download };
    std::shared_ptr<NetProgress> progress(Direction direction);
    // The progress to update on an event: the existing one, or a new one when a progress
    // block wants to hear; none when nobody does.
    std::shared_ptr<NetProgress> progressToUpdate(Direction direction);

    std::weak_ptr<qx::URLSessionTask> task_;
    mutable std::mutex progressMutex_; // creation of the two below, from any thread
    std::shared_ptr<NetProgress> uploadProgress_;
    std::shared_ptr<NetProgress> downloadProgress_;

    // The completion notification's user information, or none when nobody observes the
    // notification: then neither it (with its copy of the body) nor its post is made.
    std::optional<qx::Dictionary> completionUserInfo(const NetURLSessionManager& owner,
                                                     const qx::Data& data) const;
};
