#pragma once
// The baseline's HTTP side: signed requests sent with plain libcurl, several at once through
// one multi handle, as a caller that skipped the whole client would send them.
#include <string>
#include <vector>

struct CurlRequest {
    std::string method; // "GET", "PUT", "POST"
    std::string url;
    std::string body; // compact JSON ("" for none)
};

class CurlSigned {
public:
    CurlSigned(std::string session, std::string deviceId, std::string deviceName);
    ~CurlSigned();
    CurlSigned(const CurlSigned&) = delete;
    CurlSigned& operator=(const CurlSigned&) = delete;

    // Sends every request at once (connections reused between calls) and answers the reply
    // bodies in order; exits the program on a transport failure.
    std::vector<std::string> perform(const std::vector<CurlRequest>& requests);
    void setSession(std::string session) { session_ = std::move(session); }

private:
    std::string session_, deviceId_, deviceName_;
    void* multi_ = nullptr;
};

// The lower-case hex MD5 of text.
std::string benchMd5Hex(const std::string& text);
// A fresh 64-letter nonce.
std::string benchNonce();
