#pragma once
// What the store's tests share: a store in a temporary folder, plain libcurl requests, and a
// signer written here from the protocol's text (not the store's code), so a misreading in the
// store cannot pass unseen.
#include "ObjectStoreServer.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qx::server::test {

inline constexpr const char* kAccessKeyId = "AKTESTSTORE0000000000001";
inline constexpr const char* kAccessKeySecret = "testsecret0000000000000000000A";

struct HttpReply {
    int curlCode = 0; // CURLcode
    long status = 0;
    std::map<std::string, std::string> headers; // lower-case names
    std::string body;
    std::string header(const std::string& lowerName) const;
    std::string errorCode() const; // the <Code> of an error document
};

struct HttpCall {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string caFile;       // TLS: trust this CA
    std::string uploadFile;   // PUT this file instead of `body`
    std::string downloadFile; // write the body here instead of the reply
};

HttpReply perform(const HttpCall& call);

std::string base64(const std::string& bytes);
std::string hmacSha1Base64(const std::string& key, const std::string& text);
std::string md5Base64(const std::string& bytes);
std::uint64_t xzCrc64(const std::string& bytes);
std::string httpDate(std::chrono::system_clock::time_point t);

// A temporary folder removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A signed request, addressed path style unless `url` names another host.
struct SignedCall {
    std::string method = "GET";
    std::string bucket = "bkt";
    std::string encodedKey;  // as it goes into the path
    std::string key;         // as it goes into the signature (decoded)
    std::string query;       // as it goes into the URL (without "?")
    std::string subresource; // the signed part of the query, sorted: "partNumber=1&uploadId=X"
    std::vector<std::pair<std::string, std::string>> headers; // sent and, "x-cs-*", signed
    std::string contentType;
    std::string contentMd5;
    std::string body;
    std::string secret = kAccessKeySecret;
    std::string accessKeyId = kAccessKeyId;
    std::string baseUrl; // "" = the store's path-style endpoint + "/" + bucket
    std::string caFile;
    std::chrono::system_clock::time_point date = std::chrono::system_clock::now();
};

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    void startStore(ObjectStoreOptions options);

    HttpReply send(const SignedCall& call);
    HttpReply put(const std::string& key, const std::string& body);
    HttpReply get(const std::string& key);
    // The path of a key as the client sends it: every byte but unreserved ones and "/" encoded.
    static std::string encodeKey(const std::string& key);
    std::string stringToSign(const SignedCall& call) const;

    TempDir dir_;
    std::unique_ptr<ObjectStoreServer> store_;
};

} // namespace qx::server::test
