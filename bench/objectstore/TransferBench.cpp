// 64 MB PUT (from memory, from a file) and GET (to memory, to a file) through the client,
// against plain libcurl on presigned URLs of the same in-process local store, in the same run.
// With CRC-64 checking on, the baseline also runs lzma_crc64 over the same bytes and compares
// it with the store's "x-cs-hash-crc64ecma", as the client does. Five rounds alternate which
// side goes first; each ratio is ours / plain of the medians.
#include "BenchSupport.h"

#ifdef QX_BENCH_HAS_STORE
#include "ObjectStoreServer.h"
#include "objectstore/CSClient.h"
#include "objectstore/CSClientConfiguration.h"
#include "objectstore/CSCredentialProvider.h"
#include "objectstore/CSObjectRecords.h"
#include "objectstore/CSUtil.h"
#include "objectstore/task/CSTask.h"
#include "platform/net/URL.h"

#include <curl/curl.h>
#include <lzma.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <strings.h>
#include <thread>
#include <unistd.h>
#include <unistd.h>

namespace {

// 64u << 20 is 67,108,864 bytes. The same constant sizes the random buffer, is announced to
// libcurl as the upload length and is the length a body read to memory must have, so the buffer
// and upload.bin must both hold exactly this many bytes.
constexpr std::size_t kBytes = 64u << 20;
constexpr int kRounds = 5;
const char* kBucket = qx::server::kPictureBucket;

// std::exit does not unwind the stack, so after a failure the clean-up at the end of runTransfers
// does not run.
[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
}

// --- plain libcurl ------------------------------------------------------------------------

// A request on key in the bench bucket, with the CRC check on or off.
template <class Request> std::shared_ptr<Request> objectRequest(const std::string& key, bool crc) {
    auto request = std::make_shared<Request>();
    request->bucketName = kBucket;
    request->objectKey = key;
    request->crcFlag = crc ? 1 : 2;
    return request;
}

// A cursor over bytes owned by the caller: readBody moves data forward and counts left down, so
// the buffer must outlive the transfer.
struct Upload {
    const std::uint8_t* data;
    std::size_t left;
};

std::size_t readBody(char* out, std::size_t size, std::size_t n, void* user) {
    auto* up = static_cast<Upload*>(user);
    // libcurl offers room for size * n bytes. Once left is 0 this returns 0, which libcurl takes
    // as the end of the body.
    std::size_t take = std::min(size * n, up->left);
    std::memcpy(out, up->data, take);
    up->data += take;
    up->left -= take;
    return take;
}

// libcurl hands the body over in pieces, each appended in order. Returning anything but size * n
// would make it abort the transfer.
std::size_t toMemory(char* data, std::size_t size, std::size_t n, void* user) {
    auto* body = static_cast<std::vector<std::uint8_t>*>(user);
    body->insert(body->end(), data, data + size * n);
    return size * n;
}

std::size_t toFile(char* data, std::size_t size, std::size_t n, void* user) {
    // A short write, on a full disk for example, returns fewer bytes than libcurl passed in.
    // libcurl then ends the transfer with a write error, and perform() dies on it.
    return std::fwrite(data, 1, size * n, static_cast<std::FILE*>(user));
}

// Called for each response header line, which arrives without a terminating null and is therefore
// copied into a string first. Lines other than the CRC header are accepted and ignored.
std::size_t headerLine(char* data, std::size_t size, std::size_t n, void* user) {
    std::string line(data, size * n);
    constexpr std::string_view name = "x-cs-hash-crc64ecma:";
    // Header names are case-insensitive, hence strncasecmp over the 20 characters of the name,
    // colon included.
    if (line.size() > name.size() && strncasecmp(line.c_str(), name.data(), name.size()) == 0) {
        auto value = line.substr(name.size());
        // The value is trimmed at both ends: "x-cs-hash-crc64ecma: 123\r\n" gives " 123\r\n", then
        // "123\r\n", then "123". A header with no value ends up as an empty string.
        value.erase(0, value.find_first_not_of(' '));
        value.erase(value.find_last_not_of("\r\n ") + 1);
        *static_cast<std::string*>(user) = value;
    }
    return size * n;
}

// Owns one easy handle for the whole run. curl_easy_reset clears its options but keeps its open
// connections, so later rounds can reuse them. The destructor cleans the handle up, so an instance
// must not be copied.
class Plain {
public:
    Plain() : easy_(curl_easy_init()) {}
    ~Plain() { curl_easy_cleanup(easy_); }

    // PUT from memory or from a file (read as the client reads it), optionally checking CRC.
    void put(const std::string& url, const std::vector<std::uint8_t>* data, const std::string* file,
             bool crc) {
        // data is used when it is not null, otherwise file must be given. Each transfer starts
        // from reset(), so no option of the one before it carries over.
        reset(url);
        std::vector<std::uint8_t> fileBytes;
        std::FILE* in = nullptr;
        Upload up{};
        if (data) {
            up = {data->data(), data->size()};
            curl_easy_setopt(easy_, CURLOPT_READFUNCTION, readBody);
            curl_easy_setopt(easy_, CURLOPT_READDATA, &up);
        } else {
            in = std::fopen(file->c_str(), "rb");
            // No read function is set here: after the reset libcurl is back to its default, which
            // calls fread on the FILE* given as READDATA.
            curl_easy_setopt(easy_, CURLOPT_READDATA, in);
        }
        curl_easy_setopt(easy_, CURLOPT_UPLOAD, 1L);
        // Announces the body length up front, so either source has to supply kBytes bytes.
        curl_easy_setopt(easy_, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(kBytes));
        perform();
        if (in) std::fclose(in);
        if (crc) {
            std::uint64_t local = 0;
            if (data) {
                local = lzma_crc64(data->data(), data->size(), 0);
            } else {
                // The file is read a second time for the checksum, 65,536 bytes at a time, which
                // makes 1024 blocks for 64 MB. Passing the previous result back to lzma_crc64
                // gives the same value as one call over all the bytes.
                std::FILE* again = std::fopen(file->c_str(), "rb");
                std::vector<std::uint8_t> block(1 << 16);
                std::size_t n;
                while ((n = std::fread(block.data(), 1, block.size(), again)) > 0)
                    local = lzma_crc64(block.data(), n, local);
                std::fclose(again);
            }
            // The store sends the CRC as decimal text, so the local value is compared in that
            // form. If the header did not come, remoteCrc_ is empty and can't match, which counts
            // as a failure too.
            if (std::to_string(local) != remoteCrc_) die("plain PUT: CRC mismatch");
        }
    }

    // With a file, the body goes to a ".part" file beside it, is checked there and takes the
    // target's name only at the end, so a failed check leaves the target as it was. A null file
    // collects the body in memory.
    void get(const std::string& url, const std::string* file, bool crc) {
        reset(url);
        std::vector<std::uint8_t> body;
        std::FILE* out = nullptr;
        std::string part;
        if (file) {
            part = *file + ".part";
            out = std::fopen(part.c_str(), "wb");
            curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, toFile);
            curl_easy_setopt(easy_, CURLOPT_WRITEDATA, out);
        } else {
            // Reserving the full size up front keeps the vector from growing and copying itself
            // during the timed transfer.
            body.reserve(kBytes);
            curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, toMemory);
            curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &body);
        }
        perform();
        if (out) {
            // The same durable replacement the client makes: the bytes reach the disk before
            // the rename puts them in the target's place.
            if (std::fflush(out) != 0 || ::fsync(fileno(out)) != 0) die("plain GET: sync failed");
            std::fclose(out);
        }
        if (crc) {
            std::uint64_t local = 0;
            if (file) {
                // The checksum is taken from the part file after it was flushed and closed, so it
                // covers what was written, not what was received.
                std::FILE* again = std::fopen(part.c_str(), "rb");
                std::vector<std::uint8_t> block(1 << 16);
                std::size_t n;
                while ((n = std::fread(block.data(), 1, block.size(), again)) > 0)
                    local = lzma_crc64(block.data(), n, local);
                std::fclose(again);
            } else {
                local = lzma_crc64(body.data(), body.size(), 0);
            }
            if (std::to_string(local) != remoteCrc_) die("plain GET: CRC mismatch");
        }
        // The rename comes last, after the CRC check. The part file lies in the target's own
        // directory, so this is a rename within one file system and no copy.
        if (file)
            std::filesystem::rename(part, *file);
        else if (body.size() != kBytes)
            die("plain GET: short body");
    }

private:
    // Without the reset, a get after a put on the same handle would still have the upload option
    // set.
    void reset(const std::string& url) {
        curl_easy_reset(easy_);
        // Cleared so that a CRC left by the previous transfer can't pass for this one's.
        remoteCrc_.clear();
        curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
        // Stops libcurl from collapsing "/./" and "/../" in the path, so the request goes out with
        // the path that was signed.
        curl_easy_setopt(easy_, CURLOPT_PATH_AS_IS, 1L);
        curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, headerLine);
        curl_easy_setopt(easy_, CURLOPT_HEADERDATA, &remoteCrc_);
    }
    void perform() {
        CURLcode rc = curl_easy_perform(easy_);
        long status = 0;
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
        // libcurl reports CURLE_OK for an HTTP error answer as well, so the status is tested
        // separately. It stays 0 when no response came.
        if (rc != CURLE_OK || status != 200)
            die("plain transfer failed: " + std::to_string(rc) + " " + std::to_string(status));
    }
    CURL* easy_;
    std::string remoteCrc_;
};

// --- ours ---------------------------------------------------------------------------------

void runTask(const CSTaskPtr& task, const char* what) {
    // Blocks the calling thread until the task ends, so the timed lambdas cover the whole
    // transfer. A failure ends the program and so can't enter the medians.
    task->waitUntilFinished();
    if (!task->isSuccessful()) {
        auto e = task->toError();
        die(std::string(what) + " failed: " + (e ? e->description() : "?"));
    }
}

// Holds what both sides share. store is borrowed and must outlive this object; dir must already
// contain upload.bin with the same bytes as data, because run() uploads from both.
struct Bench {
    qx::server::ObjectStoreServer* store;
    std::shared_ptr<CSClient> client;
    Plain plain;
    std::vector<std::uint8_t> data;
    std::string dir;

    // Called outside the timed lambdas, so the cost of signing is not part of the plain side's
    // time.
    std::string presigned(const std::string& key, const char* method) {
        auto task =
            client->presignConstrainURLWithBucketName(kBucket, key, method, 3600, qx::Dictionary());
        task->waitUntilFinished();
        const qx::Value url = task->result();
        if (!url.string()) die("presign failed");
        return *url.string();
    }

    void figure(const char* name, const std::function<void()>& ours,
                const std::function<void()>& baseline) {
        // The name includes the "_crc" suffix and must match in full: "get_file" runs only the
        // figure without the CRC check, "get_file_crc" only the one with it.
        if (!benchOnly().empty() && benchOnly() != name) return;
        ours(); // warm both paths (connections, page cache)
        baseline();
        auto [a, b] = alternate(kRounds, ours, baseline);
        // kBytes / 1e6 is about 67.1 MB, so a median of 0.05 s prints as 1342 MB/s.
        std::printf("rate objectstore_%s_ours %.0f MB/s\n", name, kBytes / 1e6 / a);
        std::printf("rate objectstore_%s_plain %.0f MB/s\n", name, kBytes / 1e6 / b);
        // These are times, so a value below 1 means that the client was faster.
        std::printf("ratio objectstore_%s %.3f\n", name, a / b);
        std::fflush(stdout);
    }

    // The order matters: the PUT figures come first because the GET figures read the object stored
    // under keyMem. Both sides write the same bytes to the same keys, so it makes no difference
    // which of them wrote last.
    void run(bool crc) {
        const std::string suffix = crc ? "_crc" : "";
        const std::string file = dir + "/upload.bin";
        const std::string keyMem = "bench/mem.bin", keyFile = "bench/file.bin";
        // The caller's bytes are shared with the request (made once, outside the timed part),
        // as the plain side reads its buffer in place.
        const qx::SharedBody shared{qx::Data(data.begin(), data.end())};
        // After the upload it also checks that the request still refers to the shared storage and
        // that this still has its full length.
        auto putData = [&] {
            auto r = objectRequest<CSPutObjectRequest>(keyMem, crc);
            r->uploadingData = shared;
            runTask(client->putObject(r), "PUT from memory");
            if (!r->uploadingData->sharesBytesWith(shared) || shared.size() != kBytes)
                die("PUT from memory: the request lost its bytes");
        };
        auto putFile = [&] {
            auto r = objectRequest<CSPutObjectRequest>(keyFile, crc);
            r->uploadingFileURL = qx::URL::fileURL(file);
            runTask(client->putObject(r), "PUT from file");
        };
        // A presigned URL holds for one method and one object, so each PUT key gets its own and
        // the GET below needs another.
        std::string putMemURL = presigned(keyMem, "PUT"), putFileURL = presigned(keyFile, "PUT");
        figure(("put_data" + suffix).c_str(), putData,
               [&] { plain.put(putMemURL, &data, nullptr, crc); });
        figure(("put_file" + suffix).c_str(), putFile,
               [&] { plain.put(putFileURL, nullptr, &file, crc); });

        // A get measured alone still needs the object to get.
        if (benchOnly().rfind("get", 0) == 0) putData();
        std::string getURL = presigned(keyMem, "GET");
        auto getMemory = [&] {
            auto task = client->getObject(objectRequest<CSGetObjectRequest>(keyMem, crc));
            runTask(task, "GET to memory");
            auto result = task->result().objectAs<CSGetObjectResult>();
            if (!result || !result->downloadedData || result->downloadedData->size() != kBytes)
                die("GET to memory: short body");
        };
        // Each side has its own output file, so neither replaces the other's result.
        const std::string oursOut = dir + "/ours.bin", plainOut = dir + "/plain.bin";
        auto getFile = [&] {
            auto r = objectRequest<CSGetObjectRequest>(keyMem, crc);
            r->downloadToFileURL = qx::URL::fileURL(oursOut);
            runTask(client->getObject(r), "GET to file");
        };
        figure(("get_memory" + suffix).c_str(), getMemory,
               [&] { plain.get(getURL, nullptr, crc); });
        figure(("get_file" + suffix).c_str(), getFile, [&] { plain.get(getURL, &plainOut, crc); });
    }
};

} // namespace

// Declared ahead because runTransferBenchmark starts it on a thread before its definition is
// reached.
void runTransfers();

void runTransferBenchmark() {
    // Waiting on the main thread makes the task library warn once per wait; the transfers run
    // on a thread of their own, as the application's uploads do.
    std::thread([] { runTransfers(); }).join();
}

void runTransfers() {
    // libcurl's global set-up has to come before the first easy handle, which Bench creates
    // through Plain.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // The process id in the name keeps runs at the same time out of each other's directories.
    std::string dir = (std::filesystem::temp_directory_path() /
                       ("qx-bench-objectstore-" + std::to_string(::getpid())))
                          .string();
    std::filesystem::create_directories(dir);
    {
        qx::server::ObjectStoreOptions options;
        options.dataDir = dir + "/store";
        qx::server::ObjectStoreServer store(options);
        std::string error;
        if (!store.start(&error)) die("store: " + error);
        store.createPictureBucket();
        CSUtil::setDomainSuffixes(".cs.localhost", ".cs-internal.localhost");
        auto configuration = std::make_shared<CSClientConfiguration>();
        // With no retries a failed request stops the run, where a retry would show up only as a
        // slow round.
        configuration->maxRetryCount = 0;
        auto provider = std::make_shared<CSPlainTextAKSKPairCredentialProvider>(
            qx::server::kPictureAccessKeyId, qx::server::kPictureAccessKeySecret);
        // The values follow the order of Bench's fields; the empty braces build plain in place.
        // data starts as zeros and is filled below.
        Bench bench{
            &store,
            CSClient::initWithEndpoint(store.virtualHostEndpoint(), provider, configuration),
            {},
            std::vector<std::uint8_t>(kBytes),
            dir};
        // A fixed seed gives the same bytes on every run.
        std::mt19937_64 rng(7);
        for (auto& b : bench.data)
            b = static_cast<std::uint8_t>(rng());
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before any figure opens the file.
        std::ofstream(dir + "/upload.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(bench.data.data()),
                   static_cast<std::streamsize>(bench.data.size()));
        bench.run(false);
        bench.run(true);
        // Setting the variable to anything, even an empty string, turns the dump on. Targets are
        // cut to 40 characters and header values to 60.
        if (std::getenv("QX_BENCH_DUMP"))
            for (const auto& r : store.recordedRequests()) {
                std::printf("%s %s %llu\n", r.method.c_str(), r.target.substr(0, 40).c_str(),
                            static_cast<unsigned long long>(r.bodySize));
                for (const auto& [k, v] : r.headers)
                    std::printf("   %s: %s\n", k.c_str(), v.substr(0, 60).c_str());
            }
        // The client is let go while the server it talks to is still running.
        bench.client.reset();
        store.stop();
    }
    // Runs after the block above has destroyed the store, whose data directory lies inside dir.
    std::filesystem::remove_all(dir);
}

#else

#include <cstdio>

// The same entry point for a build without the store, so main can call it in either case.
void runTransferBenchmark() {
    std::printf("(the local object store is not built: transfer figures skipped)\n");
}

#endif
