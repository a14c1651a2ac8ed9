// 1,000 distinct 1024 x 768 JPEG files from a loopback server made into 128 x 128 thumbnails:
// through an image manager with a fresh memory cache, against a plain libcurl multi loop with
// six transfers in flight decoding with libjpeg's DCT scaling (ratio imaging_thumbnails, ours /
// plain). Also the rate of the manager with disk stores.
#include "ImagingFixtures.h"
#include "imaging/IMImageManager.h"
#include "imaging/cache/IMImageCache.h"
#include "imaging/download/IMImageDownloader.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/Paths.h"

#include <curl/curl.h>
#include <httplib.h>
#include <jpeglib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

using namespace qx;
using namespace qx::imaging;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kImages = 1000;
constexpr int kEncodings = 16; // pictures encoded; each URL's file is made distinct below

double seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// libjpeg with DCT scaling to the smallest size still at least 128 on the short side.
bool decodeScaled(const std::string& bytes) {
    jpeg_decompress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.scale_num = 1;
    info.scale_denom = 4; // 256 x 192
    info.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&info);
    std::vector<unsigned char> pixels(info.output_width * info.output_height * 4);
    while (info.output_scanline < info.output_height) {
        unsigned char* row = pixels.data() + info.output_scanline * info.output_width * 4;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

struct Transfer {
    std::string body;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<Transfer*>(user)->body.append(data, size * count);
    return size * count;
}

double plainRun(int port, const std::string& prefix) {
    auto start = Clock::now();
    CURLM* multi = curl_multi_init();
    int next = 0, done = 0, decoded = 0;
    auto add = [&] {
        auto* transfer = new Transfer;
        CURL* easy = curl_easy_init();
        std::string url = "http://127.0.0.1:" + std::to_string(port) + "/" + prefix +
                          std::to_string(next++) + ".jpg";
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer);
        curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer);
        curl_multi_add_handle(multi, easy);
    };
    for (int i = 0; i < 6; ++i)
        add();
    while (done < kImages) {
        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        bool added = false;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            Transfer* transfer = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
            decoded += decodeScaled(transfer->body);
            delete transfer;
            curl_multi_remove_handle(multi, message->easy_handle);
            curl_easy_cleanup(message->easy_handle);
            ++done;
            if (next < kImages) {
                add();
                added = true;
            }
        }
        // A new transfer starts at the next perform; wait only when nothing is new.
        if (!added && done < kImages) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
    curl_multi_cleanup(multi);
    if (decoded != kImages) std::fprintf(stderr, "plain decoded %d\n", decoded);
    return seconds(start);
}

double managerRun(int port, const std::string& prefix, bool toDisk, const std::string& folder) {
    auto cache = IMImageCache::initWithNamespace(prefix, &folder);
    auto manager = IMImageManager::create(cache, IMImageDownloader::create());
    IMLoadContext context;
    context.set(IMLoadContextImageThumbnailPixelSize, Size{128, 128});
    if (!toDisk)
        context.set(IMLoadContextStoreCacheType, static_cast<long long>(IMCacheTypeMemory));
    int done = 0, images = 0;
    auto start = Clock::now();
    for (int i = 0; i < kImages; ++i) {
        auto url = URL::parse("http://127.0.0.1:" + std::to_string(port) + "/" + prefix +
                              std::to_string(i) + ".jpg");
        manager->loadImageWithURL(url, 0, &context, nullptr,
                                  [&](IMImagePtr image, std::optional<Data>, std::optional<Error>,
                                      IMCacheType, bool finished, const std::optional<URL>&) {
                                      if (!finished) return;
                                      ++done;
                                      images += image != nullptr;
                                  });
    }
    dispatch::MainLoop::runUntil([&] { return done == kImages; }, std::chrono::minutes(5));
    double elapsed = seconds(start);
    if (images != kImages) std::fprintf(stderr, "manager images %d of %d\n", images, done);
    return elapsed;
}

} // namespace

int main() {
    dispatch::MainLoop::bindToCurrentThread();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::vector<std::string> jpegs;
    for (int i = 0; i < kEncodings; ++i) {
        Data jpeg =
            imaging_fixtures::jpegFile(1024, 768, imaging_fixtures::pattern(1024, 768, i), 85);
        jpegs.emplace_back(jpeg.begin(), jpeg.end());
    }
    httplib::Server server;
    server.Get(R"(/[a-z]+(\d+)\.jpg)",
               [&](const httplib::Request& request, httplib::Response& res) {
                   // Every URL serves its own file: one of the pictures with a comment segment
                   // naming the URL after the start-of-image marker.
                   const std::string& jpeg = jpegs[std::stoi(request.matches[1]) % kEncodings];
                   std::string comment = "qx bench " + request.path;
                   std::string file = jpeg.substr(0, 2);
                   file += "\xFF\xFE";
                   file += static_cast<char>((comment.size() + 2) >> 8);
                   file += static_cast<char>((comment.size() + 2) & 0xFF);
                   file += comment;
                   file.append(jpeg, 2, std::string::npos);
                   res.set_content(file, "image/jpeg");
               });
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    // The socket listens from bind on; early connections wait in its backlog.

    std::string folder =
        Paths::temporaryDirectory() + "/bench_imaging_thumbs_" + std::to_string(::getpid());
    std::vector<double> ours, plain;
    const char* prefixes[] = {"a", "b", "c", "d", "e", "f"};
    for (int round = 0; round < 3; ++round) {
        std::string p = prefixes[round];
        if (round % 2 == 0) {
            ours.push_back(managerRun(port, p + "m", false, folder));
            plain.push_back(plainRun(port, p + "p"));
        } else {
            plain.push_back(plainRun(port, p + "p"));
            ours.push_back(managerRun(port, p + "m", false, folder));
        }
    }
    std::sort(ours.begin(), ours.end());
    std::sort(plain.begin(), plain.end());
    double withDisk = managerRun(port, "disk", true, folder);
    std::printf("rate imaging_thumbnails_ours %.0f images/s\n", kImages / ours[1]);
    std::printf("rate imaging_thumbnails_plain %.0f images/s\n", kImages / plain[1]);
    std::printf("ratio imaging_thumbnails %.3f\n", ours[1] / plain[1]);
    std::printf("rate imaging_thumbnails_disk_store %.0f images/s\n", kImages / withDisk);
    server.stop();
    thread.join();
    std::filesystem::remove_all(folder);
    curl_global_cleanup();
    return 0;
}
