/*
 * Sends HTTP requests, signed when asked, and brings each to at most one outcome. send() checks
 * the parameters, puts them in the query or a JSON body, signs, and registers the caller's blocks
 * in QXRequestsInFlight under an identifier; the task knows only that identifier. The reply
 * returns through complete(), which takes the entry out, so a reply, a cancel and a forced logout
 * cannot answer the same request twice. post, put and del first pass a check that the path belongs
 * to no lane, which sendInLane does without. One session manager serves data requests and
 * downloads alike.
 */
#include "sync/QXHttpsRequest.h"

#include "http/NetHTTPSessionManager.h"
#include "http/NetJSONRequestSerializer.h"
#include "http/NetJSONResponseSerializer.h"
#include "platform/crypto/Random.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/AsciiCase.h"
#include "platform/foundation/Log.h"
#include "platform/net/URLError.h"
#include "platform/net/URLSessionTask.h"
#include "sync/QXAccountRequests.h"
#include "sync/QXForcedLogout.h"
#include "sync/QXLanePaths.h"
#include "sync/QXQueryString.h"
#include "sync/QXRequestBodies.h"
#include "sync/QXRequestSigning.h"
#include "sync/QXRequestsInFlight.h"
#include "sync/QXServerAddress.h"
#include "sync/QXShellHooks.h"

#include <mutex>

using namespace qx;

namespace {

// Values of the reply's "code" that turn an answer delivered without an error into a failure;
// complete() compares them exactly, case included.
constexpr const char* kSessionExpired = "SessionExpired";
constexpr const char* kAccessBaned = "AccessBaned";

// Queued, so that it runs after the block that asked for it has returned. The hooks are looked up
// when it runs, not when it is queued.
void hideHUDLater() {
    dispatch::Queue::main()->async([] { QXShellHooks::current()->hideHUD(); });
}

// A request that cannot be sent fails as a transport failure would: later, on the main queue.
void failLater(QXHttpsRequest::FailureBlock failure, Error error) {
    // The send that failed has returned before the failure block runs, so a caller never sees its
    // block run inside its own call. The HUD is hidden one turn of the queue later still, after
    // the block is done.
    dispatch::Queue::main()->async([failure = std::move(failure), error = std::move(error)] {
        if (failure) failure(error);
        hideHUDLater();
    });
}

Error layerError(std::int64_t code, std::string description) {
    return Error::withDescription(QXHttpsRequest::kErrorDomain, code, std::move(description));
}

// The parameters as the request's JSON body; the layer's error when they cannot be written.
std::optional<Error> writeJSONBody(const Value& parameters, std::string& body) {
    Error jsonError;
    auto json = parameters.toJSON(false, &jsonError);
    if (!json)
        return layerError(QXHttpsRequest::InvalidParameters,
                          "The parameters cannot be written as JSON: " +
                              jsonError.localizedDescription());
    // The body is touched only on success; after an error it holds what it held before.
    body = std::move(*json);
    return std::nullopt;
}

// A path of the notes server without the server address's own path ("/v1" of
// "https://host/v1"), as the server's routes name it.
std::string serverPath(std::string path) {
    auto base = URL::parse(QXServerAddress::NotesServerBaseURL());
    std::string prefix = base ? base->path() : std::string();
    while (!prefix.empty() && prefix.back() == '/')
        prefix.pop_back();
    if (!prefix.empty() && path.starts_with(prefix)) path.erase(0, prefix.size());
    return path;
}

// The comparison is exact, so methods must be given in capitals, as the callers here do.
bool parametersGoInQuery(std::string_view method) {
    return method == "GET" || method == "DELETE";
}

// GET and DELETE parameters as query items: texts and numbers only.
bool queryItems(const Dictionary& parameters, std::vector<QXQueryString::Item>& items) {
    // Nil, lists and dictionaries have no form as a query item and stop the walk. The items
    // gathered until then stay in the vector, so it is of use only after true.
    for (const auto& [name, value] : parameters) {
        if (const std::string* text = value.string())
            items.emplace_back(name, *text);
        else if (const Number* number = value.number())
            items.emplace_back(name, number->stringValue());
        else
            return false;
    }
    return true;
}

} // namespace

// The first call builds the manager, and the language lets only one thread do so while others
// wait; later calls return the same one.
std::shared_ptr<NetHTTPSessionManager> QXHttpsRequest::sessionManager() {
    // Made once and never destroyed: completions may arrive while the process exits.
    static auto* manager = [] {
        // A reply that trickles ends as timed out; replies in flight share the process's
        // one budget for bodies, so pulls running together cannot each take the bound.
        auto configuration = URLSessionConfiguration::defaultSessionConfiguration();
        configuration.lowSpeedLimit = kLowSpeedLimit;
        configuration.lowSpeedTime = kLowSpeedTime;
        configuration.responseBodyBudget = ResponseBodyBudget::shared();
        auto made = NetHTTPSessionManager::initWithBaseURL(std::nullopt, configuration);
        auto requestSerializer = NetJSONRequestSerializer::serializer();
        requestSerializer->setTimeoutInterval(kTimeoutInterval);
        made->setRequestSerializer(requestSerializer);
        auto responseSerializer = NetJSONResponseSerializer::serializer();
        // A reply of another content type is refused by the serializer. getToFile checks its
        // downloads with this same serializer, so a change here reaches both.
        responseSerializer->acceptableContentTypes =
            std::set<std::string>{"application/json", "text/json", "text/javascript", "text/html"};
        responseSerializer->maxBytes = kMaxReplyBytes;
        made->setResponseSerializer(responseSerializer);
        made->maximumResponseDataLength = kMaxReplyBytes;
        // Downloads have a bound of their own, because getToFile streams them to disk instead of
        // holding them in memory.
        made->maximumDownloadLength = kMaxDownloadBytes;
        return new std::shared_ptr<NetHTTPSessionManager>(std::move(made));
    }();
    return *manager;
}

void QXHttpsRequest::complete(std::uint64_t identifier, const Value& reply,
                              const std::optional<Error>& error) {
    // Taking the entry removes it and hands its blocks to this call alone; whoever takes it first
    // decides the outcome.
    auto entry = QXRequestsInFlight::shared().take(identifier);
    if (!entry) return; // ended already (cancelled, forced logout)
    if (error) {
        if (entry->failure) entry->failure(*error);
        hideHUDLater();
        return;
    }
    // Only a text can match. A reply with any other code, or with none, goes to the success block,
    // which must judge the code itself.
    const std::string* code = reply["code"].string();
    if (code && (*code == kSessionExpired || *code == kAccessBaned)) {
        std::string message = reply["msg"].stringOr();
        // The code and the message travel in the error, so the failure block can tell an expired
        // session from a refused account.
        if (entry->failure)
            entry->failure(Error(kErrorDomain, SessionEnded,
                                 Dictionary{{kLocalizedDescriptionKey, Value(message)},
                                            {kReplyCodeKey, Value(*code)}}));
        hideHUDLater();
        // Decided from the entry, which holds the account and session the request left with, not
        // those current when the reply arrives. The failure block has already run by then, so the
        // request is settled before the logout starts.
        if (QXForcedLogout::endsSignedInSession(*entry)) processingRequestCode(*code, message);
        return;
    }
    if (entry->success) entry->success(reply);
}

void QXHttpsRequest::send(const char* method, const std::string& urlString, const Value& paraments,
                          const Dictionary& headers, bool isSing, SuccessBlock successBlock,
                          FailureBlock failureBlock) {
    // The plain form makes a data task whose completion holds only the identifier. The blocks stay
    // in the registry, where a cancel can reach them.
    send(method, urlString, paraments, headers, isSing, std::move(successBlock),
         std::move(failureBlock),
         [](NetHTTPSessionManager& manager, URLRequest request, std::uint64_t identifier) {
             return manager.dataTaskWithRequest(
                 std::move(request), nullptr, nullptr,
                 [identifier](const std::shared_ptr<HTTPURLResponse>&, const Value& reply,
                              const std::optional<Error>& error) {
                     complete(identifier, reply, error);
                 });
         });
}

void QXHttpsRequest::send(const char* method, const std::string& urlString, const Value& paraments,
                          const Dictionary& headers, bool isSing, SuccessBlock successBlock,
                          FailureBlock failureBlock, MakeTask makeTask) {
    // Nil means no parameters and passes; a list, text or number is refused here, before anything
    // is registered.
    if (!paraments.isNil() && !paraments.isDictionary())
        return failLater(std::move(failureBlock),
                         layerError(InvalidParameters, "The parameters must be a dictionary."));
    const Dictionary* parameters = paraments.dictionary();
    std::string url = urlString;
    const bool inQuery = parametersGoInQuery(method);
    const bool hasBody = parameters && !parameters->empty() && !inQuery;
    if (parameters && !parameters->empty() && inQuery) {
        std::vector<QXQueryString::Item> items;
        if (!queryItems(*parameters, items))
            return failLater(
                std::move(failureBlock),
                layerError(InvalidParameters, "Query parameters must be texts or numbers."));
        // The query joins the URL before parsing and signing, so the signature covers the address
        // as it is sent.
        url = QXQueryString::urlWithQuery(std::move(url), items);
    }
    // A large body is written and signed off the caller's thread (a note's save does not wait
    // for 150 KB of JSON); a small one here, so that it fails before anything is registered.
    const bool bodyAside = hasBody && QXRequestBodies::isLarge(*parameters);
    std::string body;
    // For a large body, the string stays empty until the launch below writes it, and the headers
    // are first made over that empty text.
    if (hasBody && !bodyAside) {
        if (auto error = writeJSONBody(paraments, body))
            return failLater(std::move(failureBlock), std::move(*error));
    }
    auto parsed = URL::parse(url);
    if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https"))
        return failLater(std::move(failureBlock),
                         layerError(InvalidURL, "Not an http or https URL: \"" + url + "\"."));

    auto manager = sessionManager();
    Error requestError;
    // The serializer gets no parameters, because this layer writes the body itself: the bytes sent
    // must be the very bytes that were signed.
    auto request =
        manager->requestSerializer()->requestWithMethod(method, url, Value(), &requestError);
    if (!request) return failLater(std::move(failureBlock), requestError);
    // Signed for this server: a redirect elsewhere ends the request instead of taking its
    // session and signature there.
    request->refusesCrossOriginRedirects = true;
    // The account the request is made under, read once: it signs the request and tags it. A
    // body written aside is signed there with the session, time stamp and nonce taken here.
    const std::string account = QXAccountRequests::currentAccount();
    Dictionary fields = QXRequestSigning::headers(isSing, headers, url, body, account);

    auto entry = std::make_shared<QXRequestsInFlight::Entry>();
    entry->account = account;
    // Read back from the finished headers, so the entry records the session the request really
    // carries.
    if (const Value* session = QXRequestSigning::findHeader(fields, "SessionId"))
        entry->session = session->stringOr();
    entry->signedWithoutSession = isSing && entry->session.empty();
    entry->method = method;
    // The path is kept without its query, which is what a cancel by URL compares.
    entry->path = parsed->path();
    // From here the caller's blocks live in the entry, and a later failure must go through it; the
    // two parameters have been moved from.
    entry->success = std::move(successBlock);
    entry->failure = std::move(failureBlock);
    auto& registry = QXRequestsInFlight::shared();
    std::uint64_t identifier = registry.add(entry);
    if (identifier == 0) // it carries the session of an account that signed out: never sent
        return failLater(std::move(entry->failure),
                         makeURLError(URLErrorCancelled, parsed, "The account signed out."));

    // Runs once only: it fills the body, completes the fields and moves the request out. It holds
    // the parameters themselves only when the body is still to be written.
    auto launch = [manager, identifier, parsed, inQuery, isSing, url,
                   makeTask = std::move(makeTask),
                   request = std::make_shared<URLRequest>(std::move(*request)),
                   fields = std::move(fields), body = std::move(body),
                   aside = bodyAside ? paraments : Value()]() mutable {
        auto& registry = QXRequestsInFlight::shared();
        if (!aside.isNil()) {
            if (auto error = writeJSONBody(aside, body)) {
                // A cancel may have ended the request while the body was being written. Then there
                // is nothing to take, and the failure is not reported a second time.
                if (auto taken = registry.take(identifier))
                    failLater(std::move(taken->failure), std::move(*error));
                return;
            }
            // Must come after the body is written and before the fields are copied into the
            // request, or the request would leave with the signature of an empty body.
            if (isSing) QXRequestSigning::signBody(fields, url, body);
        }
        for (const auto& [field, value] : fields)
            request->setValue(value.stringOr(), field);
        if (!body.empty()) {
            // Set after the signed fields, so that JSON's type stands even if the caller's headers
            // named another.
            request->setValue("application/json", "Content-Type");
            request->httpBody = dataFromString(body);
        } else if (!inQuery) {
            // A POST or PUT without parameters says so ("Content-Length: 0"); servers refuse a
            // body of unknown length.
            request->httpBody = Data();
        }
        // The request is moved into the task here, so its headers and body must be complete by
        // now.
        auto task = makeTask(*manager, std::move(*request), identifier);
        if (!task) {
            if (auto taken = registry.take(identifier))
                failLater(std::move(taken->failure),
                          makeURLError(URLErrorUnknown, parsed, "The request could not be made."));
            return;
        }
        // The task is attached before it starts, so a cancel can find it as soon as it runs. When
        // the registry does not accept it, it is never started.
        if (registry.attachTask(identifier, task)) task->resume();
    };
    QXRequestBodies::launch(bodyAside, std::move(launch));
}

void QXHttpsRequest::get(const std::string& urlString, const Value& paraments,
                         const Dictionary& headers, bool isSing, SuccessBlock successBlock,
                         FailureBlock failureBlock) {
    // Reads skip the lane check, which concerns writes only.
    send("GET", urlString, paraments, headers, isSing, std::move(successBlock),
         std::move(failureBlock));
}

void QXHttpsRequest::post(const std::string& urlString, const Value& paraments,
                          const Dictionary& headers, bool isSing, SuccessBlock successBlock,
                          FailureBlock failureBlock) {
    write("POST", urlString, paraments, headers, isSing, std::move(successBlock),
          std::move(failureBlock));
}

void QXHttpsRequest::put(const std::string& urlString, const Value& paraments,
                         const Dictionary& headers, bool isSing, SuccessBlock successBlock,
                         FailureBlock failureBlock) {
    write("PUT", urlString, paraments, headers, isSing, std::move(successBlock),
          std::move(failureBlock));
}

void QXHttpsRequest::del(const std::string& urlString, const Value& paraments,
                         const Dictionary& headers, bool isSing, SuccessBlock successBlock,
                         FailureBlock failureBlock) {
    // Parameters of a DELETE travel in the query, so they must be texts or numbers, and no body is
    // sent.
    write("DELETE", urlString, paraments, headers, isSing, std::move(successBlock),
          std::move(failureBlock));
}

void QXHttpsRequest::write(const char* method, const std::string& urlString, const Value& paraments,
                           const Dictionary& headers, bool isSing, SuccessBlock successBlock,
                           FailureBlock failureBlock) {
    auto parsed = URL::parse(urlString);
    // The base path is cut off first, so lanes are matched by route: "/v1/notes" is asked about as
    // "/notes". A URL that does not parse passes on to send(), which fails it as InvalidURL.
    if (parsed && QXLanePaths::ownsWriteTo(serverPath(parsed->path()))) {
        Log::write("qxnotes: a write of a record outside its lane was refused: " +
                   std::string(method) + " " + parsed->path());
        return failLater(std::move(failureBlock),
                         layerError(OutsideItsLane, "A record's write leaves only in its lane."));
    }
    send(method, urlString, paraments, headers, isSing, std::move(successBlock),
         std::move(failureBlock));
}

void QXHttpsRequest::sendInLane(LanePass, const char* method, const std::string& urlString,
                                const Value& paraments, SuccessBlock successBlock,
                                FailureBlock failureBlock) {
    // Goes straight to send(), past the check in write(); these requests are always signed and
    // take no extra headers.
    send(method, urlString, paraments, {}, true, std::move(successBlock), std::move(failureBlock));
}

Dictionary QXHttpsRequest::sing(bool isSing, const Dictionary& headers, const Value& paraments,
                                const std::string& urlString) {
    std::string body;
    // Written in the same JSON form as a sent body, so both sign the same text. Parameters that
    // are empty or cannot be written count as an empty body.
    if (paraments.count() > 0) body = paraments.toJSON(false).value_or(std::string());
    return QXRequestSigning::headers(isSing, headers, urlString, body);
}

std::string QXHttpsRequest::signStr(const Value& paraments, const std::string& url,
                                    const std::string& session_id, const std::string& timeStamp,
                                    const std::string& nonce) {
    std::string body;
    // The session, time stamp and nonce are the caller's, so equal arguments can be used to
    // rebuild the text of an earlier request.
    if (paraments.count() > 0) body = paraments.toJSON(false).value_or(std::string());
    return QXRequestSigning::signatureInput(url, session_id, timeStamp, nonce, body);
}

std::string QXHttpsRequest::randomString(std::int64_t length) {
    std::string out;
    // Zero or a negative length gives an empty string; past this line the cast to an unsigned size
    // cannot wrap.
    if (length < 1) return out;
    out.reserve(static_cast<std::size_t>(length));
    // Bytes below 250 taken modulo 25 give the letters "a" to "y" with equal chance; the
    // others are drawn again. One draw of random bytes serves a whole nonce.
    while (static_cast<std::int64_t>(out.size()) < length) {
        // For a length of 16, 24 bytes are drawn, so up to 8 may be refused before a second draw
        // is needed.
        Data bytes = crypto::randomBytes(static_cast<std::size_t>(length) + 8);
        for (std::uint8_t b : bytes) {
            // 250 is ten times 25, so each letter has ten byte values. Keeping 250 to 255 would
            // give "a" to "f" an eleventh. For example, 249 leaves 24, which is "y".
            if (b >= 250) continue;
            out.push_back(static_cast<char>('a' + b % 25));
            if (static_cast<std::int64_t>(out.size()) == length) break;
        }
    }
    return out;
}

void QXHttpsRequest::processingRequestCode(const std::string& code, const std::string& message) {
    QXForcedLogout::run(code, message);
}

bool QXHttpsRequest::forcedLogoutInProgress() {
    return QXForcedLogout::inProgress();
}

void QXHttpsRequest::cancelAllRequest() {
    // Carries the same code as a request refused because its account signed out, so callers can
    // treat both as cancelled.
    QXRequestsInFlight::shared().endAll(makeURLError(URLErrorCancelled, std::nullopt, "cancelled"));
}

void QXHttpsRequest::cancelHttpRequestWithRequestType(const std::string& method,
                                                      const std::string& requestUrlString) {
    auto url = URL::parse(requestUrlString);
    if (!url) return;
    std::string wantedMethod = method;
    // Entries hold their method in capitals, so "get" must become "GET" to match.
    for (auto& c : wantedMethod)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    std::string path = url->path();
    QXRequestsInFlight::shared().endAll(makeURLError(URLErrorCancelled, url, "cancelled"),
                                        [&](const QXRequestsInFlight::Entry& entry) {
                                            return entry.method == wantedMethod &&
                                                   entry.path == path;
                                        });
}

std::shared_ptr<void> QXHttpsRequest::holdAccountRemoval() {
    return QXForcedLogout::holdAccountRemoval();
}

void QXHttpsRequest::resetConnections() {
    sessionManager()->invalidateSessionCancelingTasks(false, true);
}

std::size_t QXHttpsRequest::requestsInFlight() {
    // Counts from registration, so it includes requests whose large body is still being written
    // and downloads whose file is still being read.
    return QXRequestsInFlight::shared().count();
}

std::size_t QXHttpsRequest::setMaxReplyBytes(std::size_t bytes) {
    auto manager = sessionManager();
    auto json = std::dynamic_pointer_cast<NetJSONResponseSerializer>(manager->responseSerializer());
    if (!json) return 0;
    // The old bound is returned so that a caller can put it back; 0 means the serializer is of
    // another kind and nothing was changed. Downloads to a file have their own setter.
    const std::size_t previous = json->maxBytes;
    json->maxBytes = bytes;
    return previous;
}
