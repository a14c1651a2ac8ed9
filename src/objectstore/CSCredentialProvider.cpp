/*
 * Produces request signatures and temporary tokens from fixed keys, a caller's callback, a token
 * getter or an authorisation server. A caller first asks csTemporaryToken; if that gives a token
 * it signs with the token's keys, otherwise it turns to the provider's own sign. The server-backed
 * provider only installs a getter, so caching and renewal stay in the federation provider's
 * getToken, which holds its lock while the getter runs. A fetched expiry arrives as GMT text and
 * is turned into milliseconds on the next getToken call.
 */
#include "objectstore/CSCredentialProvider.h"

#include "objectstore/CSClientError.h"
#include "objectstore/CSDate.h"
#include "objectstore/CSFederationToken.h"
#include "objectstore/CSLog.h"
#include "objectstore/CSUtil.h"
#include "platform/dispatch/Group.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/NumberText.h"
#include "platform/foundation/Value.h"
#include "platform/net/URLSession.h"

#include <limits>

namespace {
qx::Error signingError(std::string message) {
    return CSClientError(CSClientErrorCodeSignFailed, std::move(message));
}
} // namespace

// The fallback for providers that do not override it, such as the federation ones, which have to
// be used through their token.
std::optional<std::string> CSCredentialProvider::sign(const std::string&, qx::Error* error) {
    qx::setError(error, signingError("the credential provider cannot sign"));
    return std::nullopt;
}

// Trimming matters because a line break copied along with a key would change every signature made
// with it.
CSPlainTextAKSKPairCredentialProvider::CSPlainTextAKSKPairCredentialProvider(const std::string& ak,
                                                                             const std::string& sk)
    : accessKey(cs_trim(ak)), secretKey(cs_trim(sk)) {}

std::optional<std::string> CSPlainTextAKSKPairCredentialProvider::sign(const std::string& content,
                                                                       qx::Error* error) {
    // Both keys are public fields that can change after construction, so they are checked on each
    // call.
    if (!cs_isNotEmpty(std::string_view(accessKey)) ||
        !cs_isNotEmpty(std::string_view(secretKey))) {
        qx::setError(error, signingError("accessKey or secretKey can't be null"));
        return std::nullopt;
    }
    return CSUtil::sign(content, accessKey, secretKey);
}

CSCustomSignerCredentialProvider::CSCustomSignerCredentialProvider(SignContent signer)
    : signContent_(std::move(signer)) {}

// The lock is held while the callback runs, so a slow callback holds up other signers. It is
// recursive, so a callback may call back into this provider on the same thread. With no callback,
// or one that returns none without an error, the result is none and the caller's error stays
// untouched.
std::optional<std::string> CSCustomSignerCredentialProvider::sign(const std::string& content,
                                                                  qx::Error* error) {
    std::lock_guard lock(lock_);
    qx::Error callbackError;
    std::optional<std::string> signature;
    if (signContent_) signature = signContent_(content, &callbackError);
    // An error from the callback outweighs any signature it returned. Its domain and code are
    // replaced by the sign failure; only its user info is passed on.
    if (!callbackError.domain.empty()) {
        qx::setError(error, qx::Error(CSClientErrorDomain, CSClientErrorCodeSignFailed,
                                      std::move(callbackError.userInfo)));
        return std::nullopt;
    }
    return signature;
}

CSFederationCredentialProvider::CSFederationCredentialProvider(TokenGetter getter)
    : federationTokenGetter(std::move(getter)) {}

// The lock covers the fetch as well, so callers that arrive during one wait and then find the new
// token instead of each fetching their own.
std::shared_ptr<CSFederationToken> CSFederationCredentialProvider::getToken(qx::Error* error) {
    std::lock_guard lock(lock_);
    auto fetch = [this] { return federationTokenGetter ? federationTokenGetter() : nullptr; };
    if (!cachedToken) {
        cachedToken = fetch();
    } else {
        // Done once per token: the text is cleared after conversion, so later calls use the
        // milliseconds directly. Text that does not parse gives 0, which counts as long expired
        // and leads to a new fetch below. The change is made in the object the getter returned.
        if (const auto gmt = cachedToken->expirationTimeInGMTFormat(); !gmt.empty()) {
            qx::DateFormatter formatter("yyyy-MM-dd'T'HH:mm:ssZ", "en_US_POSIX", "GMT");
            auto instant = formatter.dateFromString(gmt);
            cachedToken->expirationTimeInMilliSecond =
                instant ? static_cast<std::int64_t>(instant->timeIntervalSince1970() * 1000.0) : 0;
            cachedToken->setExpirationTimeInGMTFormat("");
            CSLogVerbose("Transform GMT date to expirationTimeInMilliSecond: " +
                         std::to_string(cachedToken->expirationTimeInMilliSecond));
        }
        // Whole seconds are compared: an expiry of 1700000900999 ms counts as 1700000900, so at
        // 1700000600 exactly 300 s are left and the token is kept, and a moment later it is
        // renewed.
        const auto expiry = static_cast<double>(cachedToken->expirationTimeInMilliSecond / 1000);
        const double left = expiry - CSDate::cs_clockSkewFixedDate().timeIntervalSince1970();
        if (left < 300.0) {
            CSLogDebug("get federation token, but after " + qx::numtext::formatFixed(left, 6) +
                       " second it would be expired");
            // The result replaces the old token even when it is null; the next call then fetches
            // again at once.
            cachedToken = fetch();
        }
    }
    if (!cachedToken) qx::setError(error, signingError("Can't get a federation token"));
    return cachedToken;
}

CSStsTokenCredentialProvider::CSStsTokenCredentialProvider(const std::string& ak,
                                                           const std::string& sk,
                                                           const std::string& token)
    : accessKeyId(cs_trim(ak)), secretKeyId(cs_trim(sk)), securityToken(cs_trim(token)) {}

std::shared_ptr<CSFederationToken> CSStsTokenCredentialProvider::getToken() const {
    auto token = std::make_shared<CSFederationToken>();
    token->tAccessKey = accessKeyId;
    token->tSecretKey = secretKeyId;
    token->tToken = securityToken;
    // The largest value keeps any expiry comparison from treating this token as running out.
    token->expirationTimeInMilliSecond = std::numeric_limits<std::int64_t>::max();
    return token;
}

// Signs with the key pair only; the security token has to reach the request by another way, as the
// presigning code does through its query.
std::optional<std::string> CSStsTokenCredentialProvider::sign(const std::string& content,
                                                              qx::Error*) {
    return CSUtil::sign(content, accessKeyId, secretKeyId);
}

std::shared_ptr<CSFederationToken>
csTemporaryToken(const std::shared_ptr<CSCredentialProvider>& provider, qx::Error* error) {
    // The authorisation-server provider derives from the federation one and is served here too. A
    // null provider fails both casts and ends in nullptr with the error untouched.
    if (auto federation = std::dynamic_pointer_cast<CSFederationCredentialProvider>(provider))
        return federation->getToken(error);
    if (auto sts = std::dynamic_pointer_cast<CSStsTokenCredentialProvider>(provider))
        return sts->getToken();
    return nullptr;
}

// ---- authorisation server ----

namespace {
// Collects one bounded reply body and wakes the waiting caller when the
// transfer ends.
class AuthReplyCollector : public qx::URLSessionDelegate {
public:
    qx::dispatch::Semaphore done;
    qx::Data body;
    bool failed = false;

    void didReceiveData(const std::shared_ptr<qx::URLSession>&,
                        const std::shared_ptr<qx::URLSessionTask>& task,
                        const qx::Data& data) override {
        // Checked before appending, so the body never grows past the limit; exactly 65536 bytes
        // still pass. The waiting caller is not woken here but in didCompleteWithError.
        if (body.size() + data.size() > CSAuthCredentialProvider::kMaxReplyBytes) {
            failed = true;
            task->cancel();
            return;
        }
        body.insert(body.end(), data.begin(), data.end());
    }
    void didCompleteWithError(const std::shared_ptr<qx::URLSession>&,
                              const std::shared_ptr<qx::URLSessionTask>&,
                              const std::optional<qx::Error>& error) override {
        if (error) failed = true;
        // Signalled last, so the waiter sees the final body and failure flag without a lock.
        done.signal();
    }
};

// Only JSON strings count; a number or a missing member gives none.
std::optional<std::string> memberText(const qx::Value& object, const char* name) {
    const auto& v = object[name];
    if (const auto* s = v.string()) return *s;
    return std::nullopt;
}
} // namespace

std::shared_ptr<CSAuthCredentialProvider>
CSAuthCredentialProvider::initWithAuthServerUrl(const std::string& url, ResponseDecoder decoder) {
    auto provider = std::shared_ptr<CSAuthCredentialProvider>(new CSAuthCredentialProvider());
    // The provider owns this getter, so a shared pointer in it would form a cycle and the provider
    // would never be freed. The URL is read at each fetch, so a change takes effect with the next
    // one, while a cached token stays in use until it is due for renewal.
    std::weak_ptr<CSAuthCredentialProvider> weak = provider;
    provider->federationTokenGetter = [weak, decoder]() -> std::shared_ptr<CSFederationToken> {
        auto self = weak.lock();
        if (!self) return nullptr;
        return fetchToken(self->authServerUrl(), decoder);
    };
    provider->setAuthServerUrl(url);
    return provider;
}

// Returns a copy under its own mutex, so the URL can be read or changed while a fetch is running.
std::string CSAuthCredentialProvider::authServerUrl() const {
    std::lock_guard lock(urlMutex_);
    return authServerUrl_;
}

void CSAuthCredentialProvider::setAuthServerUrl(std::string url) {
    std::lock_guard lock(urlMutex_);
    authServerUrl_ = std::move(url);
}

// Blocks until the transfer ends. Each failure gives nullptr without a reason, which getToken
// reports as one general signing error.
std::shared_ptr<CSFederationToken>
CSAuthCredentialProvider::fetchToken(const std::string& url, const ResponseDecoder& decoder) {
    auto parsedURL = qx::URL::parse(url);
    if (!parsedURL) return nullptr;
    auto collector = std::make_shared<AuthReplyCollector>();
    auto session = qx::URLSession::create(
        qx::URLSessionConfiguration::defaultSessionConfiguration(), collector, nullptr);
    auto task = session->dataTaskWithRequest(qx::URLRequest(parsedURL));
    if (!task) return nullptr;
    task->resume();
    // The session's callbacks must run on another thread, or this wait would never end.
    collector->done.wait();
    session->finishTasksAndInvalidate();
    if (collector->failed) return nullptr;
    // The decoder sees the complete reply and must return the JSON text; without one the reply is
    // parsed as it came.
    qx::Data body = decoder ? decoder(collector->body) : collector->body;
    auto json = qx::Value::fromJSON(body);
    if (!json || !json->isDictionary()) return nullptr;
    const auto& status = (*json)["StatusCode"];
    // The status may be a number or a text; other types and a missing status are refused before
    // conversion.
    if (!status.isNumber() && !status.isString()) return nullptr;
    if (status.int64Or(0) != 200) return nullptr;
    auto token = std::make_shared<CSFederationToken>();
    token->tAccessKey = memberText(*json, "AccessKeyId").value_or("");
    token->tSecretKey = memberText(*json, "AccessKeySecret").value_or("");
    token->tToken = memberText(*json, "SecurityToken").value_or("");
    token->setExpirationTimeInGMTFormat(memberText(*json, "Expiration").value_or(""));
    // The secret and the security token never reach the log, even the debug one.
    CSLogDebug("token: " + token->tAccessKey + " " + memberText(*json, "Expiration").value_or(""));
    return token;
}
