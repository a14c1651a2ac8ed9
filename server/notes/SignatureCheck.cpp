#include "SignatureCheck.h"

#include <string_view>

#include "ServerCrypto.h"

namespace qx::server {

namespace {

// A body counts unless it is empty or an empty JSON object: the client leaves an empty
// parameter dictionary out of the signature even where it sends "{}". Decided from the bytes
// as a JSON parse would (white space around and inside the braces, a leading byte-order mark),
// without building the document: the signature is checked before any body is parsed.
bool bodyIsSigned(std::string_view body) {
    if (body.empty()) return false;
    if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
    auto skipSpace = [&] {
        while (!body.empty() && (body.front() == ' ' || body.front() == '\t' ||
                                 body.front() == '\n' || body.front() == '\r'))
            body.remove_prefix(1);
    };
    for (char brace : {'{', '}'}) {
        skipSpace();
        if (body.empty() || body.front() != brace) return true;
        body.remove_prefix(1);
    }
    skipSpace();
    return !body.empty();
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
    const std::string_view body = bodyIsSigned(rawBody) ? std::string_view(rawBody) : "";
    return md5Hex({baseURL, rawTarget, headers.sessionId, headers.timestamp, headers.nonce, body});
}

std::string SignatureCheck::verify(const std::string& baseURL, const std::string& rawTarget,
                                   const SignedHeaders& headers, const std::string& rawBody,
                                   std::int64_t nowSeconds) const {
    if (headers.signature.empty()) return "missing signature";
    if (expectedSignature(baseURL, rawTarget, headers, rawBody) != headers.signature)
        return "signature does not match";
    std::int64_t stamp = 0;
    if (!parseSeconds(headers.timestamp, stamp)) return "malformed time stamp";
    if (stamp > nowSeconds + window_ || stamp < nowSeconds - window_)
        return "time stamp outside the accepted window";
    if (!validNonce(headers.nonce)) return "malformed nonce";
    return {};
}

} // namespace qx::server
