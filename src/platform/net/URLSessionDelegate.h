#pragma once
#include "platform/foundation/Error.h"
#include "platform/net/HTTPURLResponse.h"
#include "platform/net/InputStream.h"
#include "platform/net/ServerTrust.h"
#include "platform/net/URLCache.h"
#include "platform/net/URLRequest.h"
#include "platform/net/URLSessionTaskMetrics.h"

#include <functional>
#include <memory>
#include <optional>

namespace qx {

class URLSession;
class URLSessionTask;

inline constexpr const char* kAuthenticationMethodServerTrust =
    "NSURLAuthenticationMethodServerTrust";
inline constexpr const char* kAuthenticationMethodHTTPBasic = "NSURLAuthenticationMethodHTTPBasic";
inline constexpr const char* kAuthenticationMethodHTTPDigest =
    "NSURLAuthenticationMethodHTTPDigest";

// Answers to an authentication challenge and to a response, numbered as the platform does.
enum class AuthChallengeDisposition {
    UseCredential = 0,
    PerformDefaultHandling = 1,
    CancelAuthenticationChallenge = 2,
    RejectProtectionSpace = 3
};
enum class ResponseDisposition { Cancel = 0, Allow = 1, BecomeDownload = 2 };

// A credential: for server trust, the trust being accepted; otherwise a user name and password.
class URLCredential : public Object {
public:
    static std::shared_ptr<URLCredential> forTrust(std::shared_ptr<ServerTrust> trust) {
        auto c = std::make_shared<URLCredential>();
        c->serverTrust = std::move(trust);
        return c;
    }
    std::shared_ptr<ServerTrust> serverTrust;
    std::string user, password;
    std::string className() const override { return "NSURLCredential"; }
};

struct URLProtectionSpace {
    std::string host;
    int port = 0;
    std::string protocol;
    std::string authenticationMethod;
    std::shared_ptr<ServerTrust> serverTrust;
    // The realm an HTTP challenge names; empty for server trust.
    std::string realm;
};

class URLAuthenticationChallenge : public Object {
public:
    explicit URLAuthenticationChallenge(URLProtectionSpace space)
        : protectionSpace(std::move(space)) {}
    URLProtectionSpace protectionSpace;
    // How many credentials the server has refused for this task so far, and its last refusal.
    int previousFailureCount = 0;
    std::shared_ptr<HTTPURLResponse> failureResponse;
    std::string className() const override { return "NSURLAuthenticationChallenge"; }
};

using ChallengeCompletion =
    std::function<void(AuthChallengeDisposition, std::shared_ptr<URLCredential>)>;

// The receiver of a session's events. Every callback runs on the session's delegate queue, one
// at a time. The optional callbacks are used only when the matching responds... answers true;
// otherwise the session handles the event its default way (evaluate server trust against the
// system anchors, follow redirects, allow responses, copy the body stream).
class URLSessionDelegate {
public:
    virtual ~URLSessionDelegate() = default;

    virtual bool respondsToSessionChallenge() const { return false; }
    virtual bool respondsToTaskChallenge() const { return false; }
    virtual bool respondsToRedirection() const { return false; }
    virtual bool respondsToResponse() const { return false; }
    virtual bool respondsToNeedNewBodyStream() const { return false; }
    virtual bool respondsToWillCacheResponse() const { return false; }

    virtual void didBecomeInvalid(const std::shared_ptr<URLSession>& session,
                                  const std::optional<Error>& error) {}
    virtual void didReceiveChallenge(const std::shared_ptr<URLSession>& session,
                                     const std::shared_ptr<URLAuthenticationChallenge>& challenge,
                                     ChallengeCompletion completion) {
        completion(AuthChallengeDisposition::PerformDefaultHandling, nullptr);
    }
    virtual void
    taskDidReceiveChallenge(const std::shared_ptr<URLSession>& session,
                            const std::shared_ptr<URLSessionTask>& task,
                            const std::shared_ptr<URLAuthenticationChallenge>& challenge,
                            ChallengeCompletion completion) {
        completion(AuthChallengeDisposition::PerformDefaultHandling, nullptr);
    }
    virtual void willPerformHTTPRedirection(
        const std::shared_ptr<URLSession>& session, const std::shared_ptr<URLSessionTask>& task,
        const std::shared_ptr<HTTPURLResponse>& response, const URLRequest& newRequest,
        std::function<void(std::optional<URLRequest>)> completion) {
        completion(newRequest);
    }
    virtual void needNewBodyStream(const std::shared_ptr<URLSession>& session,
                                   const std::shared_ptr<URLSessionTask>& task,
                                   std::function<void(std::shared_ptr<InputStream>)> completion) {
        completion(nullptr);
    }
    virtual void didSendBodyData(const std::shared_ptr<URLSession>& session,
                                 const std::shared_ptr<URLSessionTask>& task,
                                 std::int64_t bytesSent, std::int64_t totalBytesSent,
                                 std::int64_t totalBytesExpectedToSend) {}
    // Reported just before didCompleteWithError for every task that reached the network.
    virtual void didFinishCollectingMetrics(const std::shared_ptr<URLSession>& session,
                                            const std::shared_ptr<URLSessionTask>& task,
                                            const std::shared_ptr<URLSessionTaskMetrics>& metrics) {
    }
    virtual void didCompleteWithError(const std::shared_ptr<URLSession>& session,
                                      const std::shared_ptr<URLSessionTask>& task,
                                      const std::optional<Error>& error) {}
    virtual void didReceiveResponse(const std::shared_ptr<URLSession>& session,
                                    const std::shared_ptr<URLSessionTask>& task,
                                    const std::shared_ptr<HTTPURLResponse>& response,
                                    std::function<void(ResponseDisposition)> completion) {
        completion(ResponseDisposition::Allow);
    }
    virtual void didReceiveData(const std::shared_ptr<URLSession>& session,
                                const std::shared_ptr<URLSessionTask>& task, const Data& data) {}
    // The same event with the bytes handed over, so a delegate that keeps them need not copy
    // them; the session calls this one, which by default calls didReceiveData.
    virtual void didReceiveOwnedData(const std::shared_ptr<URLSession>& session,
                                     const std::shared_ptr<URLSessionTask>& task, Data data) {
        didReceiveData(session, task, data);
    }
    // A finished response the session's URL cache may keep: the delegate answers the response to
    // store (this one, another, or none to store nothing).
    virtual void willCacheResponse(const std::shared_ptr<URLSession>& session,
                                   const std::shared_ptr<URLSessionTask>& task,
                                   const CachedURLResponsePtr& proposed,
                                   std::function<void(CachedURLResponsePtr)> completion) {
        completion(proposed);
    }
    // A data task continues as the download task (never on this session: it has no response
    // disposition that turns one into the other; kept for delegates that relay the event).
    virtual void didBecomeDownloadTask(const std::shared_ptr<URLSession>& session,
                                       const std::shared_ptr<URLSessionTask>& dataTask,
                                       const std::shared_ptr<URLSessionTask>& downloadTask) {}
    // location: a temporary file that is removed when this call returns.
    virtual void didFinishDownloadingToURL(const std::shared_ptr<URLSession>& session,
                                           const std::shared_ptr<URLSessionTask>& task,
                                           const URL& location) {}
    // A download made from resume data continues at fileOffset of expectedTotalBytes.
    virtual void didResumeAtOffset(const std::shared_ptr<URLSession>& session,
                                   const std::shared_ptr<URLSessionTask>& task,
                                   std::int64_t fileOffset, std::int64_t expectedTotalBytes) {}
    virtual void didWriteData(const std::shared_ptr<URLSession>& session,
                              const std::shared_ptr<URLSessionTask>& task,
                              std::int64_t bytesWritten, std::int64_t totalBytesWritten,
                              std::int64_t totalBytesExpectedToWrite) {}
};

} // namespace qx
