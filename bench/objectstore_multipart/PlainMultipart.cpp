/*
 * Uploads one file in three stages on a single libcurl multi handle: a POST that yields the upload
 * id, a pool of part PUTs, and a POST that lists the parts' ETags. prepare() signs and sets up
 * each request, the callbacks move its bytes in and out of a Transfer, and finish() frees its
 * handles. libcurl keeps the Transfer's address in between, so a Transfer must not move from
 * prepare() until finish(). A slot whose part is done takes the next part straight away.
 */
#include "PlainMultipart.h"

#include "objectstore/CSUtil.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "plain multipart: %s\n", what.c_str());
    std::exit(1);
}

// The date in the HTTP header format, always in GMT. strftime takes day and month names from the
// current locale, and HTTP wants the English ones of the "C" locale.
std::string httpDate() {
    char text[64];
    const std::time_t now = std::time(nullptr);
    std::tm gmt{};
    gmtime_r(&now, &gmt);
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &gmt);
    return text;
}

std::string base64Md5(const std::uint8_t* bytes, std::size_t size) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes, size, digest, &length, EVP_md5(), nullptr);
    // An MD5 digest is 16 bytes, which become 24 base64 characters plus the null that
    // EVP_EncodeBlock adds: 25 of these 32.
    unsigned char out[32];
    const int n = EVP_EncodeBlock(out, digest, static_cast<int>(length));
    return std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
}

// One request and its reply. Part slots are used again, so startPart resets sent, reply and eTag;
// body keeps its capacity from part to part.
struct Transfer {
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::vector<std::uint8_t> body;
    std::size_t sent = 0;
    std::string reply, eTag;
    int part = 0;
};

std::size_t readBody(char* out, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    // What is left of the body bounds the copy; when all is sent this is 0, which ends the upload.
    const std::size_t take = std::min(size * n, t->body.size() - t->sent);
    std::copy_n(t->body.data() + t->sent, take, out);
    t->sent += take;
    return take;
}

std::size_t writeReply(char* data, std::size_t size, std::size_t n, void* user) {
    static_cast<Transfer*>(user)->reply.append(data, size * n);
    return size * n;
}

std::size_t headerLine(char* data, std::size_t size, std::size_t n, void* user) {
    std::string line(data, size * n);
    if (line.size() > 5 && strncasecmp(line.c_str(), "etag:", 5) == 0) {
        // The quotes stay in the value: 'ETag: "abc"' gives "abc" with its quotes, and it goes
        // into the completing XML that way. A line with a single quote has end == start and is
        // ignored.
        auto start = line.find('"'), end = line.rfind('"');
        if (start != std::string::npos && end > start)
            static_cast<Transfer*>(user)->eTag = line.substr(start, end - start + 1);
    }
    return size * n;
}

// A signed request on the object, the body given.
void prepare(Transfer& t, const PlainMultipartTarget& target, const char* method,
             const std::string& query, const std::string& contentType) {
    // Taken once, because the Date header must carry the very text that was signed.
    const std::string date = httpDate();
    // A request without a body has no Content-MD5 header, but its line in the signed text remains,
    // empty.
    const std::string md5 = t.body.empty() ? "" : base64Md5(t.body.data(), t.body.size());
    // The signed resource names the bucket in its path, whereas the URL below carries it in the
    // host name. For part 2 it ends in "?partNumber=2&uploadId=" and the id.
    const std::string resource = "/" + target.bucket + "/" + target.key + "?" + query;
    const std::string toSign =
        std::string(method) + "\n" + md5 + "\n" + contentType + "\n" + date + "\n" + resource;
    const std::string authorization = CSUtil::sign(toSign, target.accessKey, target.secret);
    t.easy = curl_easy_init();
    const std::string url = "http://" + target.endpointHost + "/" + target.key + "?" + query;
    curl_easy_setopt(t.easy, CURLOPT_URL, url.c_str());
    t.headers = curl_slist_append(t.headers, ("Date: " + date).c_str());
    t.headers = curl_slist_append(t.headers, ("Content-Type: " + contentType).c_str());
    if (!md5.empty()) t.headers = curl_slist_append(t.headers, ("Content-MD5: " + md5).c_str());
    t.headers = curl_slist_append(t.headers, ("Authorization: " + authorization).c_str());
    // A header name with nothing after the colon removes the header, so libcurl does not wait for
    // a "100 Continue" before sending the body.
    t.headers = curl_slist_append(t.headers, "Expect:");
    curl_easy_setopt(t.easy, CURLOPT_HTTPHEADER, t.headers);
    // UPLOAD makes libcurl send the body through readBody, and this sets the verb, so the POST
    // requests take the same path as the PUTs.
    curl_easy_setopt(t.easy, CURLOPT_CUSTOMREQUEST, method);
    curl_easy_setopt(t.easy, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(t.easy, CURLOPT_READFUNCTION, readBody);
    curl_easy_setopt(t.easy, CURLOPT_READDATA, &t);
    curl_easy_setopt(t.easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(t.body.size()));
    curl_easy_setopt(t.easy, CURLOPT_WRITEFUNCTION, writeReply);
    curl_easy_setopt(t.easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(t.easy, CURLOPT_HEADERFUNCTION, headerLine);
    curl_easy_setopt(t.easy, CURLOPT_HEADERDATA, &t);
    // Lets the completion loop get from a finished easy handle back to its Transfer.
    curl_easy_setopt(t.easy, CURLOPT_PRIVATE, &t);
}

// The header list must live as long as the transfer uses it, so it is freed only here. The easy
// handle must have left the multi handle before; connections stay in the multi handle's pool for
// the next request.
void finish(Transfer& t) {
    curl_slist_free_all(t.headers);
    curl_easy_cleanup(t.easy);
    t.headers = nullptr;
    t.easy = nullptr;
}

void expectOk(CURL* easy, const char* what) {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) die(std::string(what) + " answered " + std::to_string(status));
}

} // namespace

void plainMultipartUpload(const PlainMultipartTarget& target, const std::string& file,
                          std::uint64_t partSize, int inFlight) {
    CURLM* multi = curl_multi_init();
    // Drives a single request to its end, sleeping up to a second at a time until there is
    // activity. Without a response the status is 0, which expectOk rejects.
    auto performOne = [&](Transfer& t, const char* what) {
        curl_multi_add_handle(multi, t.easy);
        int running = 1;
        while (running) {
            curl_multi_perform(multi, &running);
            if (running) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
        expectOk(t.easy, what);
        curl_multi_remove_handle(multi, t.easy);
    };

    Transfer init;
    prepare(init, target, "POST", "uploads", "application/octet-stream");
    performOne(init, "initiate");
    finish(init);
    const auto start = init.reply.find("<UploadId>"), end = init.reply.find("</UploadId>");
    if (start == std::string::npos || end == std::string::npos) die("no upload id");
    // 10 is the length of "<UploadId>".
    const std::string uploadId = init.reply.substr(start + 10, end - start - 10);

    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) die("cannot open " + file);
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // Rounds up: 104,857,600 bytes in parts of 262,144 make 400, and one byte more would make 401.
    const int count = static_cast<int>((size + partSize - 1) / partSize);
    std::map<int, std::string> eTags;
    // Sized once and never resized, since libcurl holds pointers to the elements.
    std::vector<Transfer> slots(static_cast<std::size_t>(inFlight));
    int next = 1, active = 0;
    auto startPart = [&](Transfer& t) {
        // Part numbers start at 1, so part 3 of 262,144 bytes begins at 524,288. The last part
        // takes just what remains.
        const std::uint64_t offset = partSize * static_cast<std::uint64_t>(next - 1);
        t.body.resize(std::min(partSize, size - offset));
        if (::pread(fd, t.body.data(), t.body.size(), static_cast<off_t>(offset)) !=
            static_cast<ssize_t>(t.body.size()))
            die("read failed");
        t.sent = 0;
        t.reply.clear();
        t.eTag.clear();
        t.part = next;
        prepare(t, target, "PUT", "partNumber=" + std::to_string(next) + "&uploadId=" + uploadId,
                "application/octet-stream");
        curl_multi_add_handle(multi, t.easy);
        ++next;
        ++active;
    };
    // Starts up to inFlight parts; with fewer parts than slots the rest stay idle.
    for (auto& t : slots)
        if (next <= count) startPart(t);
    while (active > 0) {
        int running = 0;
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg != CURLMSG_DONE) continue;
            Transfer* t = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &t);
            if (message->data.result != CURLE_OK) die("part transfer failed");
            expectOk(t->easy, "part");
            // Parts finish in any order; the map sorts them by number for the list in the
            // completing request.
            eTags[t->part] = t->eTag;
            // The message belongs to the multi handle and is not valid after this call, so
            // everything needed from it has been read above.
            curl_multi_remove_handle(multi, t->easy);
            finish(*t);
            --active;
            if (next <= count) startPart(*t);
        }
        if (active > 0) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    ::close(fd);

    Transfer complete;
    std::string xml = "<CompleteMultipartUpload>";
    for (const auto& [number, eTag] : eTags)
        xml += "<Part><PartNumber>" + std::to_string(number) + "</PartNumber><ETag>" + eTag +
               "</ETag></Part>";
    xml += "</CompleteMultipartUpload>";
    complete.body.assign(xml.begin(), xml.end());
    prepare(complete, target, "POST", "uploadId=" + uploadId, "application/xml");
    performOne(complete, "complete");
    finish(complete);
    curl_multi_cleanup(multi);
}
