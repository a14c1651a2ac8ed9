#pragma once
#include "objectstore/CSNetworkingConfiguration.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/foundation/Error.h"
#include "platform/net/URLSession.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

class CSNetworkingRequestDelegate;
class CSResult;
class CSTask;
class CSTaskCompletionSource;

// Carries requests from their delegates to settled tasks over one URL session: runs the
// interceptors, builds and starts each attempt, feeds the response parser, maps failures to
// the client and server error domains, retries by the retry handler's rule (pauses are timers
// on the replaceable clock), corrects the clock skew and checks CRC-64.
class CSNetworking : public qx::URLSessionDelegate,
                     public std::enable_shared_from_this<CSNetworking> {
public:
    static std::shared_ptr<CSNetworking> initWithConfiguration(CSNetworkingConfiguration config);
    ~CSNetworking() override;

    const CSNetworkingConfiguration& configuration() const { return configuration_; }
    const std::shared_ptr<qx::URLSession>& session() const { return session_; }
    // Cancels every transfer and refuses new ones (the owning client is going).
    void invalidate();

    std::shared_ptr<CSTask> sendRequest(const std::shared_ptr<CSNetworkingRequestDelegate>& d);
    // One attempt: interceptors, URL request, session task.
    void dataTaskWithDelegate(const std::shared_ptr<CSNetworkingRequestDelegate>& d);
    // Settles the source with the result, or with client error 7 on a CRC-64 mismatch.
    static void checkForCrc64WithResult(const std::shared_ptr<CSResult>& result,
                                        CSNetworkingRequestDelegate& d,
                                        const std::shared_ptr<CSTaskCompletionSource>& source);
    // Accepts a TLS server trust for the domain (by the platform's anchors).
    static bool evaluateServerTrust(qx::ServerTrust& trust, const std::string& domain);

    // Session events.
    bool respondsToTaskChallenge() const override { return true; }
    bool respondsToRedirection() const override { return true; }
    bool respondsToResponse() const override { return true; }
    void taskDidReceiveChallenge(const std::shared_ptr<qx::URLSession>&,
                                 const std::shared_ptr<qx::URLSessionTask>& task,
                                 const std::shared_ptr<qx::URLAuthenticationChallenge>& challenge,
                                 qx::ChallengeCompletion completion) override;
    void willPerformHTTPRedirection(const std::shared_ptr<qx::URLSession>&,
                                    const std::shared_ptr<qx::URLSessionTask>&,
                                    const std::shared_ptr<qx::HTTPURLResponse>&,
                                    const qx::URLRequest& newRequest,
                                    std::function<void(std::optional<qx::URLRequest>)> c) override;
    void didReceiveResponse(const std::shared_ptr<qx::URLSession>&,
                            const std::shared_ptr<qx::URLSessionTask>& task,
                            const std::shared_ptr<qx::HTTPURLResponse>& response,
                            std::function<void(qx::ResponseDisposition)> completion) override;
    void didReceiveOwnedData(const std::shared_ptr<qx::URLSession>&,
                             const std::shared_ptr<qx::URLSessionTask>& task,
                             qx::Data data) override;
    void didSendBodyData(const std::shared_ptr<qx::URLSession>&,
                         const std::shared_ptr<qx::URLSessionTask>& task, std::int64_t bytesSent,
                         std::int64_t totalBytesSent, std::int64_t totalExpected) override;
    void didCompleteWithError(const std::shared_ptr<qx::URLSession>&,
                              const std::shared_ptr<qx::URLSessionTask>& task,
                              const std::optional<qx::Error>& error) override;

    // The status rule: 200 to 299 but 203 is a success; every other status a server error.
    static bool isSuccessStatus(int status);

    // Called (on the session's thread) each time a retry pause starts, after its timer was set
    // on the replaceable clock: tests advance a manual clock by the pause it reports.
    static void setRetryPauseObserver(std::function<void(double seconds)> observer);

    // The most bytes of a failed reply's body kept for its error document.
    static constexpr std::size_t kMaxErrorBodyBytes = 64 * 1024;

private:
    CSNetworking() = default;
    std::shared_ptr<CSNetworkingRequestDelegate> delegateForTask(std::uint64_t identifier) const;
    std::shared_ptr<CSNetworkingRequestDelegate> takeDelegateForTask(std::uint64_t identifier);
    void startAttempt(const std::shared_ptr<CSNetworkingRequestDelegate>& d);
    void finishAttemptWithError(const std::shared_ptr<CSNetworkingRequestDelegate>& d,
                                const qx::Error& error,
                                const std::shared_ptr<qx::HTTPURLResponse>& response,
                                bool transportFailed);
    // The body of an attempt's reply, and the end of an attempt (see the session events).
    void consumeData(const std::shared_ptr<CSNetworkingRequestDelegate>& d,
                     const std::shared_ptr<qx::URLSessionTask>& task, const qx::Data& data);
    void completeAttempt(const std::shared_ptr<CSNetworkingRequestDelegate>& d,
                         const std::shared_ptr<qx::URLSessionTask>& task,
                         const std::optional<qx::Error>& error);
    void retryAfterPause(const std::shared_ptr<CSNetworkingRequestDelegate>& d, double seconds);

    CSNetworkingConfiguration configuration_;
    std::shared_ptr<qx::URLSession> session_;
    std::shared_ptr<qx::dispatch::OperationQueue> taskQueue_;
    mutable std::mutex managerMutex_;
    std::map<std::uint64_t, std::shared_ptr<CSNetworkingRequestDelegate>> sessionDelagateManager_;
};
