// A 100 MiB file uploaded in 400 parts of 262144 bytes, five in flight: the client's
// multipartUpload against plain libcurl doing the same requests on one multi handle, on the
// same in-process local store. Also the resumable mode (it reads the file once more for its
// MD5) and CRC-64 checking on. Five rounds alternate which side goes first; each ratio is
// ours / plain of the medians.
#include "BenchSupport.h"
#include "ObjectStoreServer.h"
#include "PlainMultipart.h"

#include "objectstore/CSClient.h"
#include "objectstore/CSClientConfiguration.h"
#include "objectstore/CSCredentialProvider.h"
#include "objectstore/CSMultipartRecords.h"
#include "objectstore/CSUtil.h"
#include "objectstore/task/CSTask.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr std::uint64_t kBytes = 100ull << 20;
constexpr std::uint64_t kPartSize = 262144;
constexpr int kRounds = 5;
const char* kBucket = qx::server::kPictureBucket;

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
}

// Seconds of CPU the whole process (both sides and the store) has used.
double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void figure(const char* name, const std::function<void()>& ours,
            const std::function<void()>& plain) {
    // QX_BENCH_ONLY=<name> runs one figure.
    if (const char* only = std::getenv("QX_BENCH_ONLY"); only && *only && name != std::string(only))
        return;
    ours(); // warm both paths
    plain();
    // Besides the wall clock, the process's CPU time per round (the store's included): on a
    // machine shared with other work it moves far less than the wall clock does.
    std::vector<double> oursCpu, plainCpu;
    auto cpuOf = [](const std::function<void()>& run, std::vector<double>& out) {
        return [&run, &out] {
            const double before = processCpuSeconds();
            run();
            out.push_back(processCpuSeconds() - before);
        };
    };
    const auto [oursTime, plainTime] =
        alternate(kRounds, cpuOf(ours, oursCpu), cpuOf(plain, plainCpu));
    std::printf("rate %s_ours %.0f MB/s\n", name, kBytes / 1e6 / oursTime);
    std::printf("rate %s_plain %.0f MB/s\n", name, kBytes / 1e6 / plainTime);
    std::printf("ratio %s %.3f\n", name, oursTime / plainTime);
    std::printf("ratio %s_cpu %.3f\n", name, median(oursCpu) / median(plainCpu));
    std::fflush(stdout);
}

void run() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const std::string dir = (std::filesystem::temp_directory_path() /
                             ("qx-bench-multipart-" + std::to_string(::getpid())))
                                .string();
    std::filesystem::create_directories(dir + "/records");
    ::setenv("HOME", dir.c_str(), 1); // the part-infos folder of the CRC run
    std::filesystem::create_directories(dir + "/Documents");
    const std::string file = dir + "/upload.bin";
    {
        std::vector<char> bytes(kBytes);
        std::mt19937_64 random(42);
        for (std::size_t i = 0; i < bytes.size(); i += 8) {
            const auto v = random();
            std::memcpy(bytes.data() + i, &v, 8);
        }
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<long>(kBytes));
    }
    {
        qx::server::ObjectStoreOptions options;
        options.dataDir = dir + "/store";
        qx::server::ObjectStoreServer store(options);
        std::string error;
        if (!store.start(&error)) die("store: " + error);
        store.createPictureBucket();
        store.setRecordBodyLimit(0);
        CSUtil::setDomainSuffixes(".cs.localhost", ".cs-internal.localhost");
        auto provider = std::make_shared<CSPlainTextAKSKPairCredentialProvider>(
            qx::server::kPictureAccessKeyId, qx::server::kPictureAccessKeySecret);
        auto makeClient = [&](bool crc) {
            auto configuration = std::make_shared<CSClientConfiguration>();
            configuration->maxRetryCount = 0;
            configuration->crc64Verifiable = crc;
            return CSClient::initWithEndpoint(store.virtualHostEndpoint(), provider, configuration);
        };
        auto client = makeClient(false), crcClient = makeClient(true);
        auto upload = [&](const std::shared_ptr<CSClient>& c, bool resumable) {
            std::shared_ptr<CSMultipartUploadRequest> r;
            if (resumable) {
                auto rr = std::make_shared<CSResumableUploadRequest>();
                rr->recordDirectoryPath = dir + "/records";
                r = rr;
            } else {
                r = std::make_shared<CSMultipartUploadRequest>();
            }
            r->bucketName = kBucket;
            r->objectKey = "bench/multipart.bin";
            r->uploadingFileURL = qx::URL::fileURL(file);
            r->partSize = kPartSize;
            auto task = resumable ? c->resumableUpload(r) : c->multipartUpload(r);
            task->waitUntilFinished();
            if (!task->isSuccessful()) {
                auto e = task->toError();
                die("multipart upload failed: " + (e ? e->description() : std::string("?")));
            }
        };
        const std::string host = store.virtualHostEndpoint().substr(7); // after "http://"
        PlainMultipartTarget target{std::string(kBucket) + "." + host, kBucket, "bench/plain.bin",
                                    qx::server::kPictureAccessKeyId,
                                    qx::server::kPictureAccessKeySecret};
        auto plain = [&] { plainMultipartUpload(target, file, kPartSize, 5); };
        figure(
            "objectstore_multipart", [&] { upload(client, false); }, plain);
        figure(
            "objectstore_multipart_resumable", [&] { upload(client, true); }, plain);
        figure(
            "objectstore_multipart_crc", [&] { upload(crcClient, false); }, plain);
        if (store.objectInfo(kBucket, "bench/multipart.bin")->size != kBytes ||
            store.objectInfo(kBucket, "bench/plain.bin")->size != kBytes)
            die("an upload lost bytes");
        store.stop();
    }
    std::filesystem::remove_all(dir);
}

} // namespace

int main() {
    // Waiting on the main thread makes the task library warn; the uploads run on a thread of
    // their own, as an application's would.
    std::thread([] { run(); }).join();
    return 0;
}
