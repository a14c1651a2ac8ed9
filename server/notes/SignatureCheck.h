#pragma once
// The signature rule of signed requests and the replay guard. The signature is the lower-case
// hexadecimal MD5 of base address + raw request target + session id (when not empty) + time
// stamp + nonce + raw body (when it holds a non-empty JSON object). A request is accepted
// when the signature matches, its time stamp is within the window of the server's clock, and
// its nonce was not seen within the window. All of it is read from the head and the raw bytes:
// no body is parsed for it.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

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
    explicit SignatureCheck(std::int64_t windowSeconds) : window_(windowSeconds) {}
    // Empty when accepted (the nonce is then remembered); otherwise why not.
    std::string check(const std::string& baseURL, const std::string& rawTarget,
                      const SignedHeaders& headers, const std::string& rawBody,
                      std::int64_t nowSeconds);

private:
    std::int64_t window_;
    std::mutex mutex_;
    // nonce -> the server time it was first seen, dropped once outside the window.
    std::map<std::string, std::int64_t> seen_;
    std::multimap<std::int64_t, std::string> byTime_;
};

} // namespace qx::server
