#pragma once
// The signature rule of signed requests and the replay guard. The signature is the lower-case
// hexadecimal MD5 of base address + raw request target + session id (when not empty) + time
// stamp + nonce + raw body (when it holds a non-empty JSON object). A request is accepted
// when the signature matches, its time stamp is within the window of the server's clock, its
// session is accepted (checked by the caller between the two steps below), and its nonce was
// not seen within the window. All of it is read from the head and the raw bytes: no body is
// parsed for it. Nonces are remembered only once the session is accepted, so made-up sessions
// leave nothing behind, and within bounds (`NonceStore`).
#include <cstdint>
#include <string>

#include "NonceStore.h"

namespace qx::server {

struct SignedHeaders {
    std::string signature;
    std::string timestamp;
    std::string nonce;
    std::string sessionId;
};

std::string expectedSignature(const std::string& baseURL, const std::string& rawTarget,
                              const SignedHeaders& headers, const std::string& rawBody);

class SignatureCheck {
public:
    // Nonces are kept for twice the window (a time stamp may lead the clock by the window): at
    // most `noncesPerOwner` of one owner (an account, or a verification session), `noncesKept`
    // in all.
    SignatureCheck(std::int64_t windowSeconds, std::size_t noncesPerOwner, std::size_t noncesKept)
        : window_(windowSeconds), nonces_(2 * windowSeconds, noncesPerOwner, noncesKept) {}

    // Empty when the signature matches, the time stamp is within the window and the nonce is
    // well formed; otherwise why not. Remembers nothing.
    std::string verify(const std::string& baseURL, const std::string& rawTarget,
                       const SignedHeaders& headers, const std::string& rawBody,
                       std::int64_t nowSeconds) const;
    // Remembers the nonce of a verified request whose session was accepted, for `owner`.
    NonceStore::Result remember(const std::string& nonce, const std::string& owner,
                                std::int64_t nowSeconds) {
        return nonces_.remember(nonce, owner, nowSeconds);
    }
    std::size_t noncesHeld() const { return nonces_.size(); }

private:
    std::int64_t window_;
    NonceStore nonces_;
};

} // namespace qx::server
