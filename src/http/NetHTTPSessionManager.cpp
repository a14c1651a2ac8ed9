/*
 * Turns verb calls such as GET and POST into started session tasks and routes each outcome to a
 * success or a failure callback. resolve makes the URL string absolute and admits only http and
 * https, buildRequest has the request serializer encode the parameters and then adds the call's
 * own headers, and the base class creates the task. A request that cannot be built gives a null
 * task and a queued failure instead. The completion handler finds its task through a shared
 * holder, which has to be filled before the task is resumed.
 */
#include "http/NetHTTPSessionManager.h"
#include "http/NetException.h"

#include "platform/net/URLError.h"

#include <cstdio>

using namespace qx;

std::shared_ptr<NetHTTPSessionManager> NetHTTPSessionManager::manager() {
    return initWithBaseURL(std::nullopt);
}

std::shared_ptr<NetHTTPSessionManager>
NetHTTPSessionManager::initWithBaseURL(std::optional<URL> baseURL,
                                       std::optional<URLSessionConfiguration> configuration) {
    // Creation has two steps, because the constructor does not call setUp. A manager made without
    // this function would miss that step.
    std::shared_ptr<NetHTTPSessionManager> manager(
        new NetHTTPSessionManager(std::move(baseURL), configuration));
    manager->setUp();
    return manager;
}

// The base class is initialized before the members, so it reads configuration before the move into
// configuration_ empties it. The stored value is what copy later passes on.
NetHTTPSessionManager::NetHTTPSessionManager(std::optional<URL> baseURL,
                                             std::optional<URLSessionConfiguration> configuration)
    : NetURLSessionManager(configuration), configuration_(std::move(configuration)) {
    // Relative URLs replace whatever follows the last slash of the base path. With a base path of
    // /v1, "users" would resolve to /users; with /v1/ it resolves to /v1/users.
    if (baseURL) baseURL = baseURL->appendingTrailingSlash();
    baseURL_ = std::move(baseURL);
    requestSerializer_ = NetHTTPRequestSerializer::serializer();
}

std::shared_ptr<NetHTTPRequestSerializer> NetHTTPSessionManager::requestSerializer() const {
    // The lock covers the pointer, not the serializer's contents. Returning a shared_ptr keeps the
    // serializer alive for a caller even if another thread replaces it meanwhile.
    std::lock_guard lock(serializerMutex_);
    return requestSerializer_;
}

void NetHTTPSessionManager::setRequestSerializer(
    std::shared_ptr<NetHTTPRequestSerializer> serializer) {
    // The serializer must not be null, since buildRequest and copy dereference it without a check.
    // Requests already being built go on with the one they fetched.
    std::lock_guard lock(serializerMutex_);
    requestSerializer_ = std::move(serializer);
}

void NetHTTPSessionManager::setSecurityPolicy(std::shared_ptr<NetSecurityPolicy> policy) {
    // Pinning needs an https base URL, so a manager without any base URL refuses it too. A null
    // policy or one without pinning passes straight to the base class. The throw comes before the
    // base class is called, so a refused policy leaves the current one in place.
    if (policy && policy->SSLPinningMode != NetSSLPinningModeNone &&
        !(baseURL_ && baseURL_->scheme() == "https")) {
        std::string mode;
        switch (policy->SSLPinningMode) {
        case NetSSLPinningModeNone:
            mode = "NetSSLPinningModeNone";
            break;
        case NetSSLPinningModePublicKey:
            mode = "NetSSLPinningModePublicKey";
            break;
        case NetSSLPinningModeCertificate:
            mode = "NetSSLPinningModeCertificate";
            break;
        default:
            mode = "Unknown Pinning Mode";
            break;
        }
        throw NetException(
            "Invalid Security Policy",
            "A security policy configured with `" + mode +
                "` can only be applied on a manager with a secure base URL (i.e. https)");
    }
    NetURLSessionManager::setSecurityPolicy(std::move(policy));
}

std::optional<std::string> NetHTTPSessionManager::resolve(const std::string& URLString,
                                                          Error* error) const {
    // Without a base the string has to parse by itself; with one, a relative string is resolved
    // against it.
    std::optional<URL> url = baseURL_ ? URL::parse(URLString, *baseURL_) : URL::parse(URLString);
    if (!url) {
        // The serializer makes a request without a URL; refuse it here instead.
        setError(error, makeURLError(URLErrorBadURL, std::nullopt, "unsupported URL"));
        return std::nullopt;
    }
    // The check comes after resolution, so it also covers a string that brings its own scheme and
    // thereby overrides the base: a file URL is refused even on an https manager.
    if (url->scheme() != "http" && url->scheme() != "https") {
        setError(error, makeURLError(URLErrorUnsupportedURL, url, "unsupported URL"));
        return std::nullopt;
    }
    return url->absoluteString();
}

std::optional<URLRequest>
NetHTTPSessionManager::buildRequest(const std::string& method, const std::string& URLString,
                                    const Value& parameters, const HTTPHeaders& headers,
                                    const ConstructingBody* block, Error* error) {
    auto absolute = resolve(URLString, error);
    if (!absolute) return std::nullopt;
    // The pointer is fetched once, so the whole request is built by one serializer even if
    // setRequestSerializer runs at the same time.
    auto serializer = requestSerializer();
    // The pointer block picks the multipart path, not the function behind it: an empty function
    // passed by address still takes that path.
    auto request = block ? serializer->multipartFormRequestWithMethod(method, *absolute, parameters,
                                                                      *block, error)
                         : serializer->requestWithMethod(method, *absolute, parameters, error);
    if (!request) return std::nullopt;
    // The call's headers go in after the serializer has applied its defaults, so they have the
    // last word on a field.
    for (const auto& [field, value] : headers.entries())
        request->setValue(value, field);
    return request;
}

void NetHTTPSessionManager::failLater(Failure failure, Error error) {
    // Without a callback the error is dropped, and the null task is the caller's only sign of
    // failure.
    if (!failure) return;
    auto queue = completionQueue ? completionQueue : dispatch::Queue::main();
    // The callback is queued rather than called directly, so it does not run on the stack of the
    // verb that failed. Its task argument is null because no task was created.
    queue->async([failure, error] { failure(nullptr, error); });
}

NetURLSessionManager::CompletionHandler
NetHTTPSessionManager::completionFor(std::shared_ptr<std::shared_ptr<URLSessionTask>> holder,
                                     Success success, Failure failure) {
    // The caller's blocks are moved in, not copied: a copy is an allocation each.
    return [holder, success = std::move(success), failure = std::move(failure)](
               const std::shared_ptr<HTTPURLResponse>&, const Value& responseObject,
               const std::optional<Error>& error) {
        // The local copy keeps the task alive through the callback, while the reset ends the
        // reference from handler to holder to task. The handler is therefore meant to run once; a
        // second run would pass a null task.
        auto task = *holder;
        holder->reset();
        // An error takes precedence over an object. When a response serializer delivers both, as
        // for an unacceptable status with a parsed body, only failure runs and the object is not
        // passed on.
        if (error) {
            if (failure) failure(task, *error);
        } else if (success) {
            success(task, responseObject);
        }
    };
}

namespace {
// The verbs hand out their task already started.
std::shared_ptr<URLSessionTask> resumed(std::shared_ptr<URLSessionTask> task) {
    if (task) task->resume();
    return task;
}
} // namespace

// Creates a task but does not resume it; the verbs do that through resumed, and a direct caller
// has to do it. Parameters go into the query or the body depending on the serializer's set of
// methods, not on anything decided here.
std::shared_ptr<URLSessionTask> NetHTTPSessionManager::dataTaskWithHTTPMethod(
    const std::string& method, const std::string& URLString, const Value& parameters,
    const HTTPHeaders& headers, ProgressBlock uploadProgress, ProgressBlock downloadProgress,
    Success success, Failure failure) {
    Error error;
    auto request = buildRequest(method, URLString, parameters, headers, nullptr, &error);
    // On failure error has been filled by resolve or by the serializer, and both cases reach the
    // caller the same way.
    if (!request) {
        failLater(std::move(failure), std::move(error));
        return nullptr;
    }
    // The handler reaches its task through a holder filled once the task exists.
    auto holder = std::make_shared<std::shared_ptr<URLSessionTask>>();
    auto task = dataTaskWithRequest(std::move(*request), std::move(uploadProgress),
                                    std::move(downloadProgress),
                                    completionFor(holder, std::move(success), std::move(failure)));
    *holder = task;
    // The holder is filled by now, so a handler that runs after the resume finds its task.
    return task;
}

std::shared_ptr<URLSessionTask> NetHTTPSessionManager::GET(const std::string& URLString,
                                                           const Value& parameters,
                                                           const HTTPHeaders& headers,
                                                           ProgressBlock downloadProgress,
                                                           Success success, Failure failure) {
    // The null argument is the upload progress. resumed passes a null task through, so a request
    // that could not be built still returns null here.
    return resumed(dataTaskWithHTTPMethod("GET", URLString, parameters, headers, nullptr,
                                          std::move(downloadProgress), std::move(success),
                                          std::move(failure)));
}

std::shared_ptr<URLSessionTask> NetHTTPSessionManager::HEAD(const std::string& URLString,
                                                            const Value& parameters,
                                                            const HTTPHeaders& headers,
                                                            HeadSuccess success, Failure failure) {
    Success wrapped;
    // wrapped stays empty when success is empty. A lambda around an empty function would count as
    // set in completionFor, and calling it would throw std::bad_function_call.
    if (success)
        wrapped = [success](const std::shared_ptr<URLSessionTask>& task, const Value&) {
            success(task);
        };
    return resumed(dataTaskWithHTTPMethod("HEAD", URLString, parameters, headers, nullptr, nullptr,
                                          std::move(wrapped), std::move(failure)));
}

std::shared_ptr<URLSessionTask> NetHTTPSessionManager::POST(const std::string& URLString,
                                                            const Value& parameters,
                                                            const HTTPHeaders& headers,
                                                            ProgressBlock uploadProgress,
                                                            Success success, Failure failure) {
    // Only upload progress is offered here; the null argument is the download progress.
    return resumed(dataTaskWithHTTPMethod("POST", URLString, parameters, headers,
                                          std::move(uploadProgress), nullptr, std::move(success),
                                          std::move(failure)));
}

std::shared_ptr<URLSessionTask> NetHTTPSessionManager::POSTConstructingBodyWithBlock(
    const std::string& URLString, const Value& parameters, const HTTPHeaders& headers,
    ConstructingBody block, ProgressBlock uploadProgress, Success success, Failure failure) {
    Error error;
    // Passing the address of block is what selects the multipart request. block is used only
    // during this call, so the pointer does not outlive the parameter.
    auto request = buildRequest("POST", URLString, parameters, headers, &block, &error);
    if (!request) {
        failLater(std::move(failure), std::move(error));
        return nullptr;
    }
    auto holder = std::make_shared<std::shared_ptr<URLSessionTask>>();
    // This path needs its own task creation, as the body is streamed by an upload task, but it
    // shares completionFor and the holder with the data tasks.
    auto task = uploadTaskWithStreamedRequest(
        *request, std::move(uploadProgress),
        completionFor(holder, std::move(success), std::move(failure)));
    *holder = task;
    // Resuming comes last: a handler running before the holder was filled would hand the callback
    // a null task.
    return resumed(std::move(task));
}

std::shared_ptr<URLSessionTask> NetHTTPSessionManager::PUT(const std::string& URLString,
                                                           const Value& parameters,
                                                           const HTTPHeaders& headers,
                                                           Success success, Failure failure) {
    // Neither progress callback is offered for this verb, hence the two null arguments.
    return resumed(dataTaskWithHTTPMethod("PUT", URLString, parameters, headers, nullptr, nullptr,
                                          std::move(success), std::move(failure)));
}

std::shared_ptr<URLSessionTask> NetHTTPSessionManager::PATCH(const std::string& URLString,
                                                             const Value& parameters,
                                                             const HTTPHeaders& headers,
                                                             Success success, Failure failure) {
    return resumed(dataTaskWithHTTPMethod("PATCH", URLString, parameters, headers, nullptr, nullptr,
                                          std::move(success), std::move(failure)));
}

std::shared_ptr<URLSessionTask> NetHTTPSessionManager::DELETE(const std::string& URLString,
                                                              const Value& parameters,
                                                              const HTTPHeaders& headers,
                                                              Success success, Failure failure) {
    // With the serializer's default method set, DELETE parameters travel in the query string, as
    // for GET and HEAD, and not in a body.
    return resumed(dataTaskWithHTTPMethod("DELETE", URLString, parameters, headers, nullptr,
                                          nullptr, std::move(success), std::move(failure)));
}

std::shared_ptr<NetHTTPSessionManager> NetHTTPSessionManager::copy() const {
    // The base URL is in place from the start, so the https check in setSecurityPolicy below
    // judges the copied policy against the same base.
    auto other = initWithBaseURL(baseURL_, configuration_);
    other->setRequestSerializer(requestSerializer()->copy());
    // Only a serializer derived from NetHTTPResponseSerializer can be copied this way; with any
    // other, the new manager keeps the one it was created with.
    if (auto response = std::dynamic_pointer_cast<NetHTTPResponseSerializer>(responseSerializer()))
        other->setResponseSerializer(response->copy());
    if (auto policy = securityPolicy()) other->setSecurityPolicy(policy->copy());
    return other;
}

std::string NetHTTPSessionManager::description() const {
    char text[256];
    // snprintf cuts the text at 255 characters plus the terminator, so a long base URL may lose
    // the end of the line but cannot overrun the buffer. Temporary strings behind the c_str calls
    // live until the call returns.
    std::snprintf(text, sizeof text, "<%s: %p, baseURL: %s, session: %p, operationQueue: %s>",
                  className().c_str(), static_cast<const void*>(this),
                  baseURL_ ? baseURL_->absoluteString().c_str() : "(null)",
                  static_cast<const void*>(this), operationQueue()->name().c_str());
    return text;
}
