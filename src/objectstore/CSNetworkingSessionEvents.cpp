// The URL session's events for the requests of a CSNetworking: response, body,
// progress, redirects, server trust and the end of an attempt with its error
// mapping and retry.
#include "objectstore/CSClientError.h"
#include "objectstore/CSDate.h"
#include "objectstore/CSHttpResponseParser.h"
#include "objectstore/CSLog.h"
#include "objectstore/CSNetworking.h"
#include "objectstore/CSNetworkingRequestDelegate.h"
#include "objectstore/CSURLRequestRetryHandler.h"
#include "objectstore/CSXMLDictionary.h"
#include "platform/dispatch/Queue.h"
#include "platform/net/URLError.h"
#include "platform/net/URLSessionTask.h"

#include <chrono>
#include <mutex>

namespace {
// The observer belongs to the whole process, not to one CSNetworking, and this mutex guards both
// setting and copying it.
std::mutex gRetryObserverMutex;
std::function<void(double)> gRetryObserver;

// "name:port" -> "name", "[::1]:port" -> "::1"; a bare name or address stays as it is.
std::string hostWithoutPort(const std::string& host) {
    // In "[::1]:80" the closing bracket is at 4, so the 3 characters from index 1 give "::1".
    // Without a closing bracket the text is returned unchanged.
    if (!host.empty() && host.front() == '[') {
        const auto end = host.find(']');
        return end == std::string::npos ? host : host.substr(1, end - 1);
    }
    const auto colon = host.find(':');
    if (colon == std::string::npos || host.find(':', colon + 1) != std::string::npos)
        return host; // no port, or an unbracketed IPv6 address
    return host.substr(0, colon);
}

qx::Error clientError(std::int64_t code, qx::Dictionary userInfo = {}) {
    return qx::Error(CSClientErrorDomain, code, std::move(userInfo));
}

qx::Error exceptionError(const std::exception& e) {
    return CSClientError(CSClientErrorCodeExcpetionCatched,
                         std::string("Catch exception - ") + e.what());
}
} // namespace

// 203 is left out of the success range: in HTTP it marks a reply that a proxy has altered. Such a
// reply is handled as an HTTP error.
bool CSNetworking::isSuccessStatus(int status) {
    return status >= 200 && status <= 299 && status != 203;
}

// An empty function switches the observer off.
void CSNetworking::setRetryPauseObserver(std::function<void(double seconds)> observer) {
    std::lock_guard lock(gRetryObserverMutex);
    gRetryObserver = std::move(observer);
}

// Calls the completion exactly once. Only a server trust that passes the evaluation yields a
// credential; a failed one, or another kind of challenge, is left to the session's default
// handling.
void CSNetworking::taskDidReceiveChallenge(
    const std::shared_ptr<qx::URLSession>&, const std::shared_ptr<qx::URLSessionTask>& task,
    const std::shared_ptr<qx::URLAuthenticationChallenge>& challenge,
    qx::ChallengeCompletion completion) {
    const auto& space = challenge->protectionSpace;
    if (space.authenticationMethod == qx::kAuthenticationMethodServerTrust && space.serverTrust) {
        const auto request = task->currentRequest();
        // The certificate must name the host the request addresses; the Host header may
        // carry a port, which no certificate names.
        std::string domain =
            hostWithoutPort(request.valueForHTTPHeaderField("Host").value_or(space.host));
        if (evaluateServerTrust(*space.serverTrust, domain)) {
            completion(qx::AuthChallengeDisposition::UseCredential,
                       qx::URLCredential::forTrust(space.serverTrust));
            return;
        }
    }
    completion(qx::AuthChallengeDisposition::PerformDefaultHandling, nullptr);
}

bool CSNetworking::evaluateServerTrust(qx::ServerTrust& trust, const std::string& domain) {
    // The SSL policy also matches the certificate against the host name. With no name to match,
    // the basic X.509 policy is used instead.
    if (domain.empty())
        trust.setPolicy(qx::ServerTrust::Policy::BasicX509);
    else
        trust.setPolicy(qx::ServerTrust::Policy::SSLServer, domain);
    return trust.evaluate();
}

void CSNetworking::willPerformHTTPRedirection(
    const std::shared_ptr<qx::URLSession>&, const std::shared_ptr<qx::URLSessionTask>&,
    const std::shared_ptr<qx::HTTPURLResponse>&, const qx::URLRequest& newRequest,
    std::function<void(std::optional<qx::URLRequest>)> completion) {
    // Passing no request declines the redirect.
    if (configuration_.enableFollowRedirects)
        completion(newRequest);
    else
        completion(std::nullopt);
}

// Decides, before any body arrives, where the body will go. A failure status marks the delegate so
// that consumeData collects an error document; a success gives the response headers to the parser.
// A task without a delegate is simply allowed to go on.
void CSNetworking::didReceiveResponse(const std::shared_ptr<qx::URLSession>&,
                                      const std::shared_ptr<qx::URLSessionTask>& task,
                                      const std::shared_ptr<qx::HTTPURLResponse>& response,
                                      std::function<void(qx::ResponseDisposition)> completion) {
    if (auto d = delegateForTask(task->taskIdentifier())) {
        CSLogVerbose(std::to_string(d->operType) + ",response: " + response->description());
        if (!CSNetworking::isSuccessStatus(response->statusCode())) {
            d->isHttpRequestNotSuccessResponse = true;
        } else if (d->responseParser) {
            d->responseParser->consumeHttpResponse(response);
            // When the caller takes the data itself the parser stores no body, so its length limit
            // doesn't apply.
            auto tooLarge =
                d->onRecieveData ? std::nullopt : d->responseParser->announcedLengthError();
            if (tooLarge) {
                CSLogError("refused reply: " + tooLarge->description());
                // The error is stored before the cancel, so completeAttempt reports this reason
                // instead of a plain cancellation.
                d->sinkError = std::move(tooLarge);
                completion(qx::ResponseDisposition::Cancel);
                return;
            }
        }
    }
    completion(qx::ResponseDisposition::Allow);
}

void CSNetworking::didReceiveOwnedData(const std::shared_ptr<qx::URLSession>&,
                                       const std::shared_ptr<qx::URLSessionTask>& task,
                                       qx::Data data) {
    auto d = delegateForTask(task->taskIdentifier());
    // Once storing has failed, chunks that still arrive before the cancel takes effect are
    // dropped.
    if (!d || d->sinkError) return;
    try {
        consumeData(d, task, data);
    } catch (const std::exception& e) {
        // Out of memory, say: the request ends with the error instead of losing its end.
        d->sinkError = exceptionError(e);
        task->cancel();
    }
}

// Sends a chunk to one place: the error document, the caller's block or the parser, in that order.
// Bytes of an error document return early and are not reported as download progress.
void CSNetworking::consumeData(const std::shared_ptr<CSNetworkingRequestDelegate>& d,
                               const std::shared_ptr<qx::URLSessionTask>& task,
                               const qx::Data& data) {
    if (d->isHttpRequestNotSuccessResponse) {
        // An error document is small; a longer body is cut, not kept.
        auto& body = d->httpRequestNotSuccessResponseBody;
        // The inner min keeps the unsigned subtraction from wrapping. With a limit of 100, 90
        // bytes held and a chunk of 30, room is 10, so only the first 10 bytes are added.
        const std::size_t room = kMaxErrorBodyBytes - std::min(body.size(), kMaxErrorBodyBytes);
        body.insert(body.end(), data.begin(), data.begin() + std::min(room, data.size()));
        return;
    }
    if (d->onRecieveData) {
        d->onRecieveData(data);
    } else if (d->responseParser) {
        if (auto error = d->responseParser->consumeBody(data)) {
            CSLogError("consume data error: " + error->description());
            d->sinkError = *error;
            task->cancel();
            return;
        }
    }
    if (d->downloadProgress) {
        const auto length = static_cast<std::int64_t>(data.size());
        // Counts the bytes of this attempt only, since reset() returns the total to 0 before a
        // retry.
        d->payloadTotalBytesWritten += length;
        auto response = task->response();
        // The expected length is given as -1 when the task has no response.
        d->downloadProgress(length, d->payloadTotalBytesWritten,
                            response ? response->expectedContentLength() : -1);
    }
}

void CSNetworking::didSendBodyData(const std::shared_ptr<qx::URLSession>&,
                                   const std::shared_ptr<qx::URLSessionTask>& task,
                                   std::int64_t bytesSent, std::int64_t totalBytesSent,
                                   std::int64_t totalExpected) {
    auto d = delegateForTask(task->taskIdentifier());
    if (d && d->uploadProgress) d->uploadProgress(bytesSent, totalBytesSent, totalExpected);
}

void CSNetworking::didCompleteWithError(const std::shared_ptr<qx::URLSession>&,
                                        const std::shared_ptr<qx::URLSessionTask>& task,
                                        const std::optional<qx::Error>& transportError) {
    // Declared outside the try so that the handler below can still reach the delegate and settle
    // the request.
    std::shared_ptr<CSNetworkingRequestDelegate> d;
    try {
        d = takeDelegateForTask(task->taskIdentifier());
        completeAttempt(d, task, transportError);
    } catch (const std::exception& e) {
        // Whatever failed, the request's task is settled (settling twice is harmless).
        if (d && d->completionHandler) d->completionHandler(nullptr, exceptionError(e));
    }
}

// Sorts the end of an attempt into storage error, transport error, HTTP failure and success, in
// that order. Only transport errors and HTTP failures go through finishAttemptWithError and may be
// retried; the others call the completion handler directly.
void CSNetworking::completeAttempt(const std::shared_ptr<CSNetworkingRequestDelegate>& d,
                                   const std::shared_ptr<qx::URLSessionTask>& task,
                                   const std::optional<qx::Error>& transportError) {
    if (transportError)
        CSLogError(std::to_string(task->taskIdentifier()) +
                   ",error: " + transportError->description());
    if (!d) {
        CSLogVerbose("delegate: (null)");
        return;
    }
    auto response = task->response();
    // Tested before the transport error, because cancelling the task after a storage failure can
    // itself arrive here as a transport error.
    if (d->sinkError) {
        // The body could not be stored here; another attempt would meet the same
        // sink.
        d->completionHandler(nullptr, *d->sinkError);
        return;
    }
    // An error already kept in the delegate wins over the one the session reports.
    if (transportError && !d->error) d->error = transportError;
    if (d->error) {
        CSLogDebug("networking request completed with error: " + d->error->description());
        qx::Error mapped;
        // A cancellation gets its own code, so callers can tell it from a network failure. For
        // other errors the original code would be lost in the mapping, so it is kept as text under
        // "OriginErrorCode".
        if (d->error->domain == qx::kURLErrorDomain && d->error->code == qx::URLErrorCancelled) {
            mapped = clientError(CSClientErrorCodeTaskCancelled, d->error->userInfo);
        } else {
            qx::Dictionary info = d->error->userInfo;
            info.set("OriginErrorCode", qx::Value(std::to_string(d->error->code)));
            mapped = clientError(CSClientErrorCodeNetworkError, std::move(info));
        }
        finishAttemptWithError(d, mapped, response, true);
        return;
    }
    // Status 0 stands for no response at all and leads to the client error below.
    const int status = response ? response->statusCode() : 0;
    if (d->isHttpRequestNotSuccessResponse || !response) {
        if (status != 0) {
            const auto& body = d->httpRequestNotSuccessResponseBody;
            CSLogError("http error response: " + qx::stringFromData(body));
            // The XML error document becomes the error's user info, or an empty dictionary if it
            // can't be read. The code is the negated status, so a 404 gives -404.
            auto document = cs_dictionaryWithXMLData(body);
            finishAttemptWithError(
                d, qx::Error(CSServerErrorDomain, -status, document.value_or(qx::Dictionary())),
                response, false);
        } else {
            finishAttemptWithError(d,
                                   CSClientError(CSClientErrorCodeNetworkingFailWithResponseCode0,
                                                 "Request failed, response code 0"),
                                   response, false);
        }
        return;
    }
    // The result is null when the request has no parser. The parser's reply error is looked at
    // after the result is built, and it ends the request without a retry even though the status
    // was a success.
    auto result = d->responseParser ? d->responseParser->constructResultObject() : nullptr;
    if (d->responseParser && d->responseParser->replyError()) {
        CSLogError("unreadable reply: " + d->responseParser->replyError()->description());
        d->completionHandler(nullptr, *d->responseParser->replyError());
        return;
    }
    d->completionHandler(std::move(result), std::nullopt);
}

// Asks the retry handler what to do, then either settles the request with the error or schedules
// another attempt. transportFailed only decides whether a missing Date header is logged.
void CSNetworking::finishAttemptWithError(const std::shared_ptr<CSNetworkingRequestDelegate>& d,
                                          const qx::Error& error,
                                          const std::shared_ptr<qx::HTTPURLResponse>& response,
                                          bool transportFailed) {
    const auto type = d->retryHandler->shouldRetry(d->currentRetryCount, *d, response.get(), error);
    CSLogVerbose("current retry count: " + std::to_string(d->currentRetryCount) +
                 ", retry type: " + std::to_string(static_cast<int>(type)));
    if (type == CSNetworkingRetryTypeShouldCorrectClockSkewAndRetry) {
        const auto date = response ? response->valueForHTTPHeaderField("Date") : std::nullopt;
        if (date && !date->empty()) {
            // A Date that does not parse tells nothing: the skew stays as it was.
            if (auto serverTime = CSDate::cs_dateFromString(*date))
                CSDate::cs_setClockSkew(qx::Date::now().timeIntervalSinceDate(*serverTime));
        } else if (!transportFailed) {
            CSLogError("Date header does not exist, unable to fix the clock skew");
        }
        // Goes to the front of the list, ahead of the interceptors already there. It survives the
        // reset() before the retry, which leaves interceptors alone.
        d->interceptors.insert(d->interceptors.begin(),
                               std::make_shared<CSTimeSkewedFixingInterceptor>());
    }
    if (type == CSNetworkingRetryTypeShouldNotRetry) {
        d->completionHandler(nullptr, error);
        return;
    }
    // The pause is worked out from the count before it is raised, the same value shouldRetry saw:
    // 0 after the first failure.
    const double pause = d->retryHandler->timeIntervalForRetry(d->currentRetryCount, type);
    d->currentRetryCount += 1;
    retryAfterPause(d, pause);
}

// Starts the next attempt at once or after a pause. During a pause the cancel and the timer
// compete for the pending retry, and only the one that takes it goes on to settle or resend the
// request.
void CSNetworking::retryAfterPause(const std::shared_ptr<CSNetworkingRequestDelegate>& d,
                                   double seconds) {
    // A weak reference, so a waiting retry doesn't keep the networking object alive. If that
    // object is gone by then, the request ends as cancelled. The delegate is held strongly, so its
    // completion handler can still be called.
    std::weak_ptr<CSNetworking> weakSelf = weak_from_this();
    auto proceed = [weakSelf, d] {
        auto self = weakSelf.lock();
        // A cancel that came while the retry waited ends the request; reset would
        // forget it.
        if (!self || d->isRequestCancelled) {
            d->completionHandler(
                nullptr, CSClientError(CSClientErrorCodeTaskCancelled, "This task is cancelled"));
            return;
        }
        try {
            // The caller's block runs before reset(), while the state of the failed attempt is
            // still in place.
            if (d->retryCallback) d->retryCallback();
            d->reset();
        } catch (const std::exception& e) {
            // A caller's block that throws ends the request instead of leaving it unsettled.
            d->completionHandler(nullptr, exceptionError(e));
            return;
        }
        self->dataTaskWithDelegate(d);
    };
    // Without a pause the retry runs right here on the calling thread, and neither a pending retry
    // nor the observer is involved.
    if (seconds <= 0) {
        proceed();
        return;
    }
    // Has to be stored before the timer starts: a timer that finds nothing to take treats the
    // request as cancelled and does nothing.
    d->setPendingRetry([d] {
        d->completionHandler(
            nullptr, CSClientError(CSClientErrorCodeTaskCancelled, "This task is cancelled"));
    });
    const auto delay =
        std::chrono::duration_cast<qx::dispatch::Duration>(std::chrono::duration<double>(seconds));
    qx::dispatch::Queue::global()->after(delay, [d, proceed] {
        // Taking the function without calling it claims the retry, so a cancel from now on finds
        // nothing to abort and is noticed through the cancel mark in proceed.
        if (!d->takePendingRetry()) return; // cancelled meanwhile
        proceed();
    });
    std::function<void(double)> observer;
    {
        // The observer is copied under the lock and called outside it, so it may itself call
        // setRetryPauseObserver without a deadlock.
        std::lock_guard lock(gRetryObserverMutex);
        observer = gRetryObserver;
    }
    if (observer) observer(seconds);
}
