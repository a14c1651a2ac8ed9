#pragma once
#include "platform/foundation/Error.h"
#include "platform/foundation/Object.h"
#include "platform/net/HTTPURLResponse.h"
#include "platform/net/URLRequest.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qx {

class URLSessionEngine;
struct ChallengeWait;

enum class URLSessionTaskState { Running = 0, Suspended = 1, Canceling = 2, Completed = 3 };

// One request of a session. Tasks are created suspended; resume() starts them. All members
// may be called from any thread.
class URLSessionTask : public Object {
public:
    enum class Kind { Data, Upload, Download };

    Kind kind() const { return kind_; }
    std::uint64_t taskIdentifier() const { return identifier_; }
    URLRequest originalRequest() const;
    URLRequest currentRequest() const;
    std::shared_ptr<HTTPURLResponse> response() const;
    URLSessionTaskState state() const;
    std::optional<Error> error() const;
    std::string taskDescription() const;
    void setTaskDescription(std::string description);
    // How much the task matters against the session's others, from 0 to 1 (values outside are
    // clamped; not a number is the default). Over HTTP/2 it is the weight of the task's stream
    // on a shared connection, read when the task (or a redirect of it) is sent.
    static constexpr float kPriorityLow = 0.25f;
    static constexpr float kPriorityDefault = 0.5f;
    static constexpr float kPriorityHigh = 0.75f;
    float priority() const { return priority_.load(); }
    void setPriority(float priority);
    // The most bytes a download task's file may hold (a resumed file's bytes included): a body
    // written or announced past it fails the task with NSURLErrorDomain -1103 where the bytes
    // are written, so such a reply is never reported finished, however fast it arrives. Read
    // when the response and each piece of the body arrive; unbounded unless set.
    std::size_t maximumDownloadLength() const { return maximumDownloadLength_.load(); }
    void setMaximumDownloadLength(std::size_t bytes) { maximumDownloadLength_.store(bytes); }

    std::int64_t countOfBytesReceived() const;
    std::int64_t countOfBytesExpectedToReceive() const;
    std::int64_t countOfBytesSent() const;
    std::int64_t countOfBytesExpectedToSend() const;

    void resume();
    void suspend();
    // Ends the task with the cancelled error (-999) unless it already completed.
    void cancel();
    // For a running download: cancels it keeping the bytes received so far, and hands the
    // resume data for URLSession::downloadTaskWithResumeData to the handler (on the delegate
    // queue). Other tasks are cancelled as by cancel() and the handler gets none.
    void cancelByProducingResumeData(std::function<void(std::optional<Data>)> handler);

    // Called after every resume() from a state other than running (resumed = true) and every
    // suspend() from a state other than suspended (false), on the calling thread. One hook per
    // process; installing another replaces it.
    using StateHook = std::function<void(const std::shared_ptr<URLSessionTask>&, bool resumed)>;
    static void setResumeSuspendHook(StateHook hook);

    std::string className() const override;

    URLSessionTask(Kind kind, std::uint64_t identifier, URLRequest request,
                   std::weak_ptr<URLSessionEngine> engine);

private:
    friend class URLSessionEngine;
    const Kind kind_;
    const std::uint64_t identifier_;
    std::weak_ptr<URLSessionEngine> engine_;

    mutable std::mutex mutex_;
    // One shared request until a redirect makes the current one another: a task and its
    // transfer read them without copying.
    std::shared_ptr<const URLRequest> original_, current_;
    std::shared_ptr<HTTPURLResponse> response_;
    URLSessionTaskState state_ = URLSessionTaskState::Suspended;
    bool started_ = false;
    std::optional<Error> error_;
    std::string description_;
    std::atomic<float> priority_{kPriorityDefault};
    std::atomic<std::size_t> maximumDownloadLength_{SIZE_MAX};
    std::int64_t received_ = 0, expectedToReceive_ = -1, sent_ = 0, expectedToSend_ = 0;
    std::shared_ptr<ChallengeWait> challengeWait_;
};

} // namespace qx
