/*
 * Sends signed HTTP requests to an object store started in a temporary folder, and gives tests the
 * digests, dates and key encoding they need for it. A SignedCall goes through send(), which builds
 * the URL and headers, signs the text from stringToSign() and hands an HttpCall to perform(),
 * where libcurl does the transfer and fills an HttpReply. The URL carries the encoded key while
 * the signature covers the decoded one, so callers have to set both. startStore() must have
 * succeeded before send() can ask the store for its endpoint.
 */
#include "StoreTestSupport.h"

#include <curl/curl.h>
#include <lzma.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

namespace qx::server::test {

std::string HttpReply::header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
}

std::string HttpReply::errorCode() const {
    // The 6 is the length of "<Code>". For "<Code>NoSuchKey</Code>" b is 0 and e is 15, so 9
    // characters from offset 6 are returned. A body without both tags gives an empty string.
    auto b = body.find("<Code>"), e = body.find("</Code>");
    return b == std::string::npos || e == std::string::npos ? std::string()
                                                            : body.substr(b + 6, e - b - 6);
}

namespace {
std::size_t collectBody(char* data, std::size_t size, std::size_t n, void* user) {
    static_cast<std::string*>(user)->append(data, size * n);
    // libcurl takes a returned count other than the one it passed in as a write error and aborts
    // the transfer.
    return size * n;
}

std::size_t collectHeader(char* data, std::size_t size, std::size_t n, void* user) {
    std::string line(data, size * n);
    auto colon = line.find(':');
    // libcurl also passes the status line and the blank line that ends the headers; neither
    // "HTTP/1.1 200 OK" nor a bare CRLF has a colon, so they are skipped. A header that is
    // repeated keeps its last value.
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        std::string value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' '))
            value.erase(0, 1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n'))
            value.pop_back();
        (*static_cast<std::map<std::string, std::string>*>(user))[name] = value;
    }
    return size * n;
}
} // namespace

HttpReply perform(const HttpCall& call) {
    HttpReply reply;
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, call.url.c_str());
    // Stops libcurl from squashing "/./" and "/../" in the path, which would make the key
    // requested differ from the key signed.
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
    curl_slist* headers = nullptr;
    bool hasContentType = false;
    for (const auto& [name, value] : call.headers) {
        headers = curl_slist_append(headers, (name + ": " + value).c_str());
        if (name == "Content-Type") hasContentType = true;
    }
    // A name with nothing after the colon removes the header libcurl would add by itself. With
    // POSTFIELDS that is a form content type, which would be sent although stringToSign() signed
    // an empty one.
    if (!hasContentType) headers = curl_slist_append(headers, "Content-Type:");
    // Drops "Expect: 100-continue", so an upload does not wait for an interim reply before its
    // body is sent.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    std::FILE* upload = nullptr;
    std::FILE* download = nullptr;
    // HEAD comes first because its reply announces a length but has no body; NOBODY keeps libcurl
    // from waiting for one.
    if (call.method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (!call.uploadFile.empty()) {
        upload = std::fopen(call.uploadFile.c_str(), "rb");
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_READDATA, upload);
        // With no read callback set, libcurl reads the FILE* with fread. Giving the size up front
        // yields a Content-Length instead of a chunked body.
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE,
                         static_cast<curl_off_t>(std::filesystem::file_size(call.uploadFile)));
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, call.method.c_str());
    } else if (call.method == "PUT" || call.method == "POST") {
        // POSTFIELDS keeps the pointer without copying, which works because `call` outlives the
        // transfer. The explicit size lets a body contain zero bytes. The option implies POST, so
        // the verb is set again below for PUT.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, call.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(call.body.size()));
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, call.method.c_str());
    } else if (call.method != "GET") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, call.method.c_str());
    }
    if (!call.downloadFile.empty()) {
        download = std::fopen(call.downloadFile.c_str(), "wb");
        // Without a write callback libcurl writes to the FILE* with fwrite. reply.body then stays
        // empty, and so does errorCode(), even for an error document.
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, download);
    } else {
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    }
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collectHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
    if (!call.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, call.caFile.c_str());
    reply.curlCode = curl_easy_perform(curl);
    // The status stays 0 when no response arrived, for example after a failed TLS handshake;
    // curlCode tells why.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    // libcurl does not copy the header list, so it may be freed only after the transfer. Closing
    // the download below flushes it, so the file can be read once perform() returns.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (upload) std::fclose(upload);
    if (download) std::fclose(download);
    return reply;
}

std::string base64(const std::string& bytes) {
    // Four characters for every three bytes begun, plus one for the NUL that EVP_EncodeBlock
    // writes. A 20-byte digest needs 4 * 7 + 1 = 29; the call returns 28 and the resize drops the
    // NUL.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string hmacSha1Base64(const std::string& key, const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &size);
    return base64(std::string(reinterpret_cast<char*>(digest), size));
}

std::string md5Base64(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // The raw 16 bytes are encoded, not their hex form, so the result has 24 characters.
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
    return base64(std::string(reinterpret_cast<char*>(digest), size));
}

std::uint64_t xzCrc64(const std::string& bytes) {
    // The last argument is the CRC to continue from; 0 starts a new one.
    return lzma_crc64(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0);
}

// Builds the date from fixed English names, so the locale cannot change it. Day 6 becomes "06" and
// tm_year 94 becomes "1994", as in "Sun, 06 Nov 1994 08:49:37 GMT".
std::string httpDate(std::chrono::system_clock::time_point t) {
    std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    auto pad = [](int v, std::size_t width) {
        std::string digits = std::to_string(v);
        // The test comes before the subtraction because both sides are unsigned and a longer
        // number would wrap round.
        return std::string(width > digits.size() ? width - digits.size() : 0, '0') + digits;
    };
    return std::string(days[tm.tm_wday]) + ", " + pad(tm.tm_mday, 2) + " " + months[tm.tm_mon] +
           " " + pad(tm.tm_year + 1900, 4) + " " + pad(tm.tm_hour, 2) + ":" + pad(tm.tm_min, 2) +
           ":" + pad(tm.tm_sec, 2) + " GMT";
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qx-osstore-XXXXXX").string();
    // mkdtemp creates the folder and overwrites the six X's in place, so `pattern` holds the real
    // path afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void StoreTest::SetUp() {
    ObjectStoreOptions options;
    options.dataDir = dir_.path() / "store";
    startStore(options);
}

void StoreTest::startStore(ObjectStoreOptions options) {
    // Lets a test start again with other options: the old server is stopped before its successor
    // is built, and credentials and bucket are added anew.
    if (store_) store_->stop();
    store_ = std::make_unique<ObjectStoreServer>(options);
    std::string error;
    // A failed ASSERT returns from this function alone, leaving the store without credentials or
    // bucket.
    ASSERT_TRUE(store_->start(&error)) << error;
    store_->addCredentials(kAccessKeyId, kAccessKeySecret);
    store_->createBucket("bkt");
}

void StoreTest::TearDown() {
    if (store_) store_->stop();
}

std::string StoreTest::encodeKey(const std::string& key) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    // The unsigned type keeps bytes above 127 from becoming negative indexes into `digits`. A
    // space (0x20) becomes "%20", and "é" in UTF-8 becomes "%C3%A9".
    for (unsigned char c : key) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::string StoreTest::stringToSign(const SignedCall& call) const {
    std::vector<std::pair<std::string, std::string>> cs;
    for (const auto& h : call.headers)
        if (h.first.rfind("x-cs-", 0) == 0) cs.push_back(h);
    std::sort(cs.begin(), cs.end());
    // Empty fields keep their newline. A plain GET of a.txt signs "GET", two empty lines, the date
    // and "/bkt/a.txt".
    std::string text = call.method + "\n" + call.contentMd5 + "\n" + call.contentType + "\n" +
                       httpDate(call.date) + "\n";
    for (const auto& [n, v] : cs)
        text += n + ":" + v + "\n";
    std::string resource = call.bucket.empty() ? "/" : "/" + call.bucket + "/";
    resource += call.key;
    // Only `subresource` is signed; `query` is what reaches the URL, so signed parameters must be
    // given in both.
    if (!call.subresource.empty()) resource += "?" + call.subresource;
    return text + resource;
}

HttpReply StoreTest::send(const SignedCall& call) {
    HttpCall http;
    http.method = call.method;
    // A given baseUrl is used as it is, without the bucket in the path. The signature still names
    // call.bucket, as virtual-host requests need.
    std::string base = call.baseUrl.empty() ? store_->pathStyleEndpoint() +
                                                  (call.bucket.empty() ? "" : "/" + call.bucket)
                                            : call.baseUrl;
    http.url = base + "/" + call.encodedKey + (call.query.empty() ? "" : "?" + call.query);
    http.headers = call.headers;
    http.headers.emplace_back("Date", httpDate(call.date));
    if (!call.contentType.empty()) http.headers.emplace_back("Content-Type", call.contentType);
    if (!call.contentMd5.empty()) http.headers.emplace_back("Content-MD5", call.contentMd5);
    // An empty secret sends the request without an Authorization header, that is, anonymously.
    if (!call.secret.empty())
        http.headers.emplace_back("Authorization",
                                  "CS " + call.accessKeyId + ":" +
                                      hmacSha1Base64(call.secret, stringToSign(call)));
    http.body = call.body;
    http.caFile = call.caFile;
    return perform(http);
}

HttpReply StoreTest::put(const std::string& key, const std::string& body) {
    SignedCall c;
    c.method = "PUT";
    c.key = key;
    c.encodedKey = encodeKey(key);
    c.body = body;
    return send(c);
}

HttpReply StoreTest::get(const std::string& key) {
    SignedCall c;
    c.key = key;
    c.encodedKey = encodeKey(key);
    return send(c);
}

} // namespace qx::server::test
