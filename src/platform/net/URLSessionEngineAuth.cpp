// Authentication challenges: putting one to the delegate (server trust during the handshake,
// HTTP Basic and Digest at a 401), and sending the request again with the credential given.
#include "platform/crypto/Digest.h"
#include "platform/crypto/Encoding.h"
#include "platform/net/URLError.h"
#include "platform/net/URLSessionTransfer.h"

#include <strings.h>

#include <map>
#include <random>

namespace qx {

namespace {

// What parseChallenge reads from one header value. supportedChallenge picks one of these per
// response, and answerHTTPChallenge turns it into the Authorization value that retryWithCredential
// sends.
struct HTTPChallenge {
    // Lowercased by parseChallenge, other schemes included; empty when the header value was blank.
    std::string scheme; // "basic" or "digest"
    // Keys are lowercased, values keep their case with quotes and backslash escapes removed.
    // Lookups with [] add an empty entry for a missing name, so absent and empty parameters are
    // treated alike.
    std::map<std::string, std::string> parameters;
};

// Changes ASCII letters only, whatever the locale, which is enough for scheme and parameter names.
std::string lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

// One WWW-Authenticate value: a scheme, then name=value or name="quoted value" pairs.
HTTPChallenge parseChallenge(std::string_view text) {
    // Example: Digest realm="a, b", nonce=xyz gives scheme digest, realm "a, b" and nonce "xyz".
    // The comma inside the quotes does not split the value. A name given twice keeps its last
    // value.
    HTTPChallenge challenge;
    std::size_t at = text.find_first_not_of(' ');
    if (at == std::string_view::npos) return challenge;
    std::size_t end = text.find(' ', at);
    challenge.scheme = lowercase(text.substr(at, end == std::string_view::npos ? end : end - at));
    // A scheme standing alone leaves npos here, so the loop is skipped and the parameters stay
    // empty.
    at = end;
    while (at != std::string_view::npos && at < text.size()) {
        // Also skips the comma left behind by a quoted value, since that branch stops just after
        // the closing quote.
        at = text.find_first_not_of(" ,", at);
        if (at == std::string_view::npos) break;
        std::size_t equals = text.find('=', at);
        // A trailing word without an equals sign ends the parse; the pairs read before it are
        // kept.
        if (equals == std::string_view::npos) break;
        std::string name = lowercase(trimHeaderSpace(text.substr(at, equals - at)));
        std::string value;
        at = equals + 1;
        if (at < text.size() && text[at] == '"') {
            for (++at; at < text.size() && text[at] != '"'; ++at) {
                // A backslash makes the next character literal, so an escaped quote does not end
                // the value.
                if (text[at] == '\\' && at + 1 < text.size()) ++at;
                value += text[at];
            }
            if (at < text.size()) ++at; // the closing quote
        } else {
            std::size_t comma = text.find(',', at);
            value = std::string(trimHeaderSpace(
                text.substr(at, comma == std::string_view::npos ? comma : comma - at)));
            at = comma;
        }
        challenge.parameters[name] = value;
    }
    return challenge;
}

// The strongest challenge of the response this session answers: Digest (MD5) over Basic.
std::optional<HTTPChallenge> supportedChallenge(const HTTPHeaders& headers) {
    std::optional<HTTPChallenge> chosen;
    for (const auto& [name, value] : headers.entries()) {
        if (strcasecmp(name.c_str(), "WWW-Authenticate") != 0) continue;
        auto challenge = parseChallenge(value);
        auto algorithm = lowercase(challenge.parameters["algorithm"]);
        // A Digest challenge without a nonce, or with an algorithm other than MD5, is passed over,
        // which lets a Basic challenge in another header still be chosen. A missing algorithm
        // means MD5.
        bool digest = challenge.scheme == "digest" && !challenge.parameters["nonce"].empty() &&
                      (algorithm.empty() || algorithm == "md5");
        if (digest) return challenge;
        // Basic is only remembered, because a later header may still offer Digest; the first Basic
        // one is kept.
        if (challenge.scheme == "basic" && !chosen) chosen = std::move(challenge);
    }
    return chosen;
}

std::string md5Hex(const std::string& text) {
    auto digest = crypto::md5(text);
    return crypto::hexEncode(digest.data(), digest.size());
}

// Reverses the unescaping done in parseChallenge, so a realm holding a quote or backslash goes
// back to the server in the form it was sent.
std::string quotedValue(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// The Authorization value for a Digest challenge (RFC 7616 with MD5; qop "auth" when offered).
std::string digestAuthorization(HTTPChallenge& challenge, const URLCredential& credential,
                                const URLRequest& request) {
    auto& p = challenge.parameters;
    std::string uri = request.url->absoluteString();
    if (auto scheme = uri.find("://"); scheme != std::string::npos) {
        auto path = uri.find('/', scheme + 3);
        uri = path == std::string::npos ? "/" : uri.substr(path);
    }
    uri = uri.substr(0, uri.find('#'));
    std::string ha1 = md5Hex(credential.user + ":" + p["realm"] + ":" + credential.password);
    std::string ha2 = md5Hex(request.httpMethod + ":" + uri);
    bool auth = false;
    // Looks for "auth" as a whole list item: "auth-int, auth" matches on its second item, while
    // "auth-int" alone does not. An absent qop runs the loop once over an empty string and leaves
    // auth false.
    for (std::size_t at = 0; at != std::string::npos;) {
        std::size_t comma = p["qop"].find(',', at);
        auth |= trimHeaderSpace(std::string_view(p["qop"]).substr(
                    at, comma == std::string::npos ? comma : comma - at)) == "auth";
        at = comma == std::string::npos ? comma : comma + 1;
    }
    std::string value = "Digest username=" + quotedValue(credential.user) +
                        ", realm=" + quotedValue(p["realm"]) +
                        ", nonce=" + quotedValue(p["nonce"]) + ", uri=" + quotedValue(uri);
    if (auth) {
        std::random_device random;
        std::string seed = std::to_string(random()) + std::to_string(random());
        std::string cnonce = crypto::hexEncode(seed.data(), seed.size());
        std::string nc = "00000001";
        value +=
            ", qop=auth, nc=" + nc + ", cnonce=" + quotedValue(cnonce) + ", response=" +
            quotedValue(md5Hex(ha1 + ":" + p["nonce"] + ":" + nc + ":" + cnonce + ":auth:" + ha2));
    } else {
        // Without qop the response covers only the nonce and the two hashes, so no nc or cnonce is
        // sent.
        value += ", response=" + quotedValue(md5Hex(ha1 + ":" + p["nonce"] + ":" + ha2));
    }
    if (!p["opaque"].empty()) value += ", opaque=" + quotedValue(p["opaque"]);
    // Echoed as the server spelled it; supportedChallenge lowercased only its own copy.
    if (!p["algorithm"].empty()) value += ", algorithm=" + p["algorithm"];
    return value;
}

} // namespace

bool URLSessionEngine::askDelegate(Transfer& t,
                                   std::shared_ptr<URLAuthenticationChallenge> challenge,
                                   AuthChallengeDisposition& disposition,
                                   std::shared_ptr<URLCredential>& credential) {
    // Both results are set before any return, so a delegate that takes no challenges yields
    // default handling and no credential.
    disposition = AuthChallengeDisposition::PerformDefaultHandling;
    credential = nullptr;
    auto delegate = t.delegateInFlight;
    bool taskLevel = delegate && delegate->respondsToTaskChallenge();
    bool sessionLevel = delegate && !taskLevel && delegate->respondsToSessionChallenge();
    if (!taskLevel && !sessionLevel) return true;
    const auto& url = t.request->url;
    // Shared with the answer closure, so an answer arriving after the timeout still writes to a
    // live object.
    auto wait = std::make_shared<ChallengeWait>();
    {
        // Registering the wait and checking the state under one lock leaves no gap: a task already
        // canceling is seen here, and a later cancel can reach the wait through the task.
        std::lock_guard lock(t.task->mutex_);
        t.task->challengeWait_ = wait;
        if (t.task->state_ == URLSessionTaskState::Canceling) wait->cancelled = true;
    }
    ChallengeCompletion answer = [wait](AuthChallengeDisposition d,
                                        std::shared_ptr<URLCredential> c) {
        std::lock_guard lock(wait->mutex);
        // The first answer counts; further calls change nothing.
        if (wait->answered) return;
        wait->answered = true;
        wait->disposition = d;
        wait->credential = std::move(c);
        wait->cv.notify_all();
    };
    auto task = t.task;
    // Flushed at once, along with events batched earlier, because this thread is about to block
    // and would not reach its usual flush. An idle delegate queue may run the block right here, so
    // the answer can be in before the wait starts.
    onDelegateQueue(
        [task, challenge, answer, taskLevel](const std::shared_ptr<URLSessionDelegate>& d,
                                             const std::shared_ptr<URLSession>& s) {
            if (taskLevel)
                d->taskDidReceiveChallenge(s, task, challenge, answer);
            else
                d->didReceiveChallenge(s, challenge, answer);
        },
        delegate, true);
    // The transfer waits for the answer; the task's timeout bounds the wait.
    std::unique_lock lock(wait->mutex);
    // The timeout is in seconds. The predicate is tested before sleeping, so an answer or cancel
    // that came earlier is not missed.
    wait->cv.wait_for(lock, std::chrono::duration<double>(t.timeout),
                      [&] { return wait->answered || wait->cancelled; });
    bool cancelled = wait->cancelled, answered = wait->answered;
    disposition = wait->disposition;
    credential = wait->credential;
    // Released before the task's mutex is taken, so this function never holds both.
    lock.unlock();
    {
        std::lock_guard taskLock(t.task->mutex_);
        t.task->challengeWait_.reset();
    }
    // Checked before the answer: a task that was both cancelled and answered ends as cancelled.
    if (cancelled) {
        t.trustError = makeURLError(URLErrorCancelled, url);
        return false;
    }
    if (!answered) {
        t.trustError = makeURLError(URLErrorTimedOut, url);
        return false;
    }
    return true;
}

bool URLSessionEngine::answerHTTPChallenge(Transfer& t) {
    auto delegate = t.delegateInFlight;
    if (!delegate ||
        !(delegate->respondsToTaskChallenge() || delegate->respondsToSessionChallenge()))
        return false;
    // A server refusing every credential is not asked forever: its last 401 is the answer.
    if (t.authFailures >= transfer::kMaxRedirects) return false;
    auto parsed = supportedChallenge(t.responseHeaders);
    if (!parsed) return false;
    const auto& url = t.request->url;
    bool digest = parsed->scheme == "digest";
    URLProtectionSpace space{
        url->host(),   url->effectivePort(),
        url->scheme(), digest ? kAuthenticationMethodHTTPDigest : kAuthenticationMethodHTTPBasic,
        nullptr,       parsed->parameters["realm"]};
    auto challenge = std::make_shared<URLAuthenticationChallenge>(space);
    // 0 on the first challenge, then one more for each credential already sent by this transfer.
    challenge->previousFailureCount = t.authFailures;
    challenge->failureResponse =
        std::make_shared<HTTPURLResponse>(url, t.status, t.responseHeaders);
    AuthChallengeDisposition disposition;
    std::shared_ptr<URLCredential> credential;
    if (!askDelegate(t, challenge, disposition, credential)) return false;
    switch (disposition) {
    case AuthChallengeDisposition::CancelAuthenticationChallenge:
        // Unlike the other refusals, a cancel leaves an error in trustError.
        t.trustError = makeURLError(URLErrorCancelled, url);
        return false;
    case AuthChallengeDisposition::UseCredential:
        // Only a credential with both fields empty is refused; a user without a password, or the
        // reverse, is sent.
        if (credential && !(credential->user.empty() && credential->password.empty())) break;
        return false; // nothing to answer with: the 401 is the answer
    default:
        return false;
    }
    // Basic example: user "u" and password "p" give "Basic dTpw". The value waits in the transfer
    // until retryWithCredential takes it.
    t.authorization =
        digest ? digestAuthorization(*parsed, *credential, *t.request)
               : "Basic " + crypto::base64Encode(credential->user + ":" + credential->password);
    ++t.authFailures;
    return true;
}

void URLSessionEngine::retryWithCredential(std::unique_ptr<Transfer> t) {
    // Works on a copy, which restart receives as the new request along with ownership of the
    // transfer.
    URLRequest request = *t->request;
    request.setValue(t->authorization, "Authorization");
    t->authorization.clear();
    // A streamed body was read by the refused attempt: the retry sends a fresh copy of it.
    if (request.httpBodyStream) {
        request.httpBodyStream = request.httpBodyStream->copy();
        // A stream that cannot be copied cannot be sent twice, so the task ends with an error
        // instead of sending a truncated body.
        if (!request.httpBodyStream) {
            auto url = request.url;
            complete(std::move(t), makeURLError(URLErrorRequestBodyStreamExhausted, url));
            return;
        }
    }
    restart(std::move(t), std::move(request));
}

} // namespace qx
