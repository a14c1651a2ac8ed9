// 1,000 distinct 1024 x 768 JPEG files from a loopback server made into 128 x 128 thumbnails:
// through an image manager with a fresh memory cache, against a plain libcurl multi loop with
// six transfers in flight decoding with libjpeg's DCT scaling (ratio imaging_thumbnails, ours /
// plain). Also the rate of the manager with disk stores, and the time and peak memory of one
// 64 x 64 thumbnail of a 10000 x 10000 PNG (the largest picture decoded) through the image
// coder, against the picture's own RGBA size.
#include "ImagingFixtures.h"
#include "imaging/IMImageManager.h"
#include "imaging/cache/IMImageCache.h"
#include "imaging/coders/IMImageIOCoder.h"
#include "imaging/download/IMImageDownloader.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/Paths.h"

#include <curl/curl.h>
#include <httplib.h>
#include <jpeglib.h>
#include <png.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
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

void appendPNG(png_structp png, png_bytep bytes, png_size_t size) {
    auto* out = static_cast<Data*>(png_get_io_ptr(png));
    out->insert(out->end(), bytes, bytes + size);
}

// An RGBA PNG of side x side pixels written row by row (gradients with a little noise), so
// making it never holds the picture.
Data largePNG(int side) {
    Data out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, appendPNG, nullptr);
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, png_uint_32(side), png_uint_32(side), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(std::size_t(side) * 4);
    unsigned seed = 1;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            seed = seed * 1103515245u + 12345u;
            png_byte* p = row.data() + std::size_t(x) * 4;
            p[0] = png_byte(x * 255 / side), p[1] = png_byte(y * 255 / side);
            p[2] = png_byte((seed >> 24) & 0x1F), p[3] = 255;
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// The resident-set size now and at its peak, in KiB, from /proc/self/status.
long statusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

// One 64 x 64 thumbnail of a 10000 x 10000 PNG: seconds and the peak resident memory it added
// (the kernel's peak is reset first, so what came before does not count).
void largePNGThumbnail() {
    constexpr int kSide = 10000;
    Data png = largePNG(kSide);
    std::ofstream("/proc/self/clear_refs") << "5";
    long before = statusKiB("VmRSS:");
    auto start = Clock::now();
    IMImageCoderOptions options{{IMImageCoderDecodeThumbnailPixelSize, Size{64, 64}}};
    auto image = IMImageIOCoder::sharedCoder()->decodedImageWithData(&png, options);
    double elapsed = seconds(start);
    long peak = statusKiB("VmHWM:");
    if (!image || image->width() != 64 || image->height() != 64) {
        std::fprintf(stderr, "large PNG thumbnail failed\n");
        return;
    }
    std::printf("time imaging_thumbnail_large_png %.3f s\n", elapsed);
    std::printf(
        "memory imaging_thumbnail_large_png %.1f MiB (picture RGBA %.0f MiB, file %.1f MiB)\n",
        double(peak - before) / 1024, double(kSide) * kSide * 4 / 1048576,
        double(png.size()) / 1048576);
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
    // First, while the process is small: its peak memory is measured.
    largePNGThumbnail();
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
