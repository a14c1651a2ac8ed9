/*
 * Signs a batch of requests and runs them together on one curl multi handle, which lives as long
 * as the object and so keeps connections open between calls. Each request gets its own easy
 * handle, header list and reply buffer, all released before perform returns. The signature is an
 * MD5 over the request's parts, with a new timestamp and nonce per request.
 */
#include "CurlSigned.h"

#include "model/QXDate.h"
#include "platform/crypto/Random.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
    // A reply can arrive in several pieces, hence the append. Returning fewer bytes than were
    // given would make curl abort the transfer.
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

struct Transfer {
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::string reply;
};

} // namespace

std::string benchMd5Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        // The high four bits come first, so byte 0xAF becomes "af".
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 15]);
    }
    return out;
}

std::string benchNonce() {
    qx::Data bytes = qx::crypto::randomBytes(80);
    std::string out;
    // Bytes from 250 up are dropped because 250 is 10 * 25, which gives the letters 'a' to 'y'
    // equal chances. If fewer than 64 of the 80 bytes remain, the whole draw is repeated.
    for (std::uint8_t b : bytes)
        if (b < 250 && out.size() < 64) out.push_back(static_cast<char>('a' + b % 25));
    return out.size() == 64 ? out : benchNonce();
}

CurlSigned::CurlSigned(std::string session, std::string deviceId, std::string deviceName)
    : session_(std::move(session)), deviceId_(std::move(deviceId)),
      deviceName_(std::move(deviceName)) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi_ = curl_multi_init();
    // The client's sessions open at most 6 connections to a host; the same here, so both
    // sides run at the same concurrency.
    curl_multi_setopt(static_cast<CURLM*>(multi_), CURLMOPT_MAX_HOST_CONNECTIONS, 6L);
}

CurlSigned::~CurlSigned() {
    curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

std::vector<std::string> CurlSigned::perform(const std::vector<CurlRequest>& requests) {
    auto* multi = static_cast<CURLM*>(multi_);
    // Sized once and never grown, because curl keeps a pointer to each element's reply.
    std::vector<Transfer> transfers(requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const CurlRequest& request = requests[i];
        Transfer& t = transfers[i];
        const std::string stamp = QXDate::nowTimeInterVal(), once = benchNonce();
        const bool signBody = request.body.size() > 2; // "{}" signs nothing
        // The order is URL, session, timestamp, nonce, body. The timestamp and nonce must be the
        // same values that go into the headers below.
        const std::string signature = benchMd5Hex(request.url + session_ + stamp + once +
                                                  (signBody ? request.body : std::string()));
        for (const std::string& header :
             {std::string("Content-Type: application/json"), "SessionId: " + session_,
              "Signature: " + signature, "Timestamp: " + stamp, "Nonce: " + once,
              "DeviceId: " + deviceId_, "DeviceName: " + deviceName_, std::string("OS: macOS"),
              std::string("UserAgent: vorlane-macOS")})
            t.headers = curl_slist_append(t.headers, header.c_str());
        t.easy = curl_easy_init();
        curl_easy_setopt(t.easy, CURLOPT_URL, request.url.c_str());
        // Setting POSTFIELDS alone would send a POST; this keeps the request's own verb, such as
        // PUT.
        curl_easy_setopt(t.easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        curl_easy_setopt(t.easy, CURLOPT_HTTPHEADER, t.headers);
        if (!request.body.empty()) {
            // curl does not copy the body, so the caller's requests must stay alive until the
            // transfers end, which they do within this call.
            curl_easy_setopt(t.easy, CURLOPT_POSTFIELDS, request.body.c_str());
            curl_easy_setopt(t.easy, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request.body.size()));
        }
        curl_easy_setopt(t.easy, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(t.easy, CURLOPT_WRITEDATA, &t.reply);
        curl_multi_add_handle(multi, t.easy);
    }
    int running = 1;
    while (running > 0) {
        if (curl_multi_perform(multi, &running) != CURLM_OK) break;
        // Sleeps until a socket has activity or one second passes, instead of spinning.
        if (running > 0) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    bool failed = false;
    int queued = 0;
    // Results are collected before the handles are removed. Only transport errors count here; a
    // reply with an HTTP error status is still returned.
    while (CURLMsg* message = curl_multi_info_read(multi, &queued))
        if (message->msg == CURLMSG_DONE && message->data.result != CURLE_OK) failed = true;
    std::vector<std::string> replies;
    for (Transfer& t : transfers) {
        curl_multi_remove_handle(multi, t.easy);
        curl_easy_cleanup(t.easy);
        curl_slist_free_all(t.headers);
        replies.push_back(std::move(t.reply));
    }
    if (failed) {
        std::fprintf(stderr, "baseline: a transfer failed\n");
        std::exit(1);
    }
    return replies;
}
