#include "SignatureCheck.h"

#include <nlohmann/json.hpp>

#include "ServerCrypto.h"

namespace qx::server {

namespace {

// A body counts when it is a JSON object with at least one entry: the client leaves an empty
// parameter dictionary out of the signature even where it sends "{}".
bool bodyIsSigned(const std::string& rawBody) {
    if (rawBody.empty()) return false;
    auto parsed = nlohmann::json::parse(rawBody, nullptr, false);
    return !(parsed.is_object() && parsed.empty());
}

bool parseSeconds(const std::string& text, std::int64_t& out) {
    if (text.empty() || text.size() > 15) return false;
    std::int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    out = value;
    return true;
}

bool validNonce(const std::string& nonce) {
    if (nonce.size() < 8 || nonce.size() > 256) return false;
    for (char c : nonce)
        if (c < 0x21 || c > 0x7e) return false;
    return true;
}

} // namespace

std::string expectedSignature(const std::string& baseURL, const std::string& rawTarget,
                              const SignedHeaders& headers, const std::string& rawBody) {
    std::string input = baseURL + rawTarget + headers.sessionId + headers.timestamp + headers.nonce;
    if (bodyIsSigned(rawBody)) input += rawBody;
    return md5Hex(input);
}

std::string SignatureCheck::check(const std::string& baseURL, const std::string& rawTarget,
                                  const SignedHeaders& headers, const std::string& rawBody,
                                  std::int64_t nowSeconds) {
    if (headers.signature.empty()) return "missing signature";
    if (expectedSignature(baseURL, rawTarget, headers, rawBody) != headers.signature)
        return "signature does not match";
    std::int64_t stamp = 0;
    if (!parseSeconds(headers.timestamp, stamp)) return "malformed time stamp";
    if (stamp > nowSeconds + window_ || stamp < nowSeconds - window_)
        return "time stamp outside the accepted window";
    if (!validNonce(headers.nonce)) return "malformed nonce";

    std::lock_guard lock(mutex_);
    // Forget nonces older than the window: their time stamps can no longer pass.
    while (!byTime_.empty() && byTime_.begin()->first < nowSeconds - 2 * window_) {
        seen_.erase(byTime_.begin()->second);
        byTime_.erase(byTime_.begin());
    }
    if (seen_.count(headers.nonce)) return "nonce already used";
    seen_.emplace(headers.nonce, nowSeconds);
    byTime_.emplace(nowSeconds, headers.nonce);
    return {};
}

} // namespace qx::server
