// A 50-frame 256 x 256 animated WebP loaded by URL into an animated image view, every frame
// then decoded as the view's player asks for it, against a plain libcurl fetch of the same file
// decoded frame by frame with libwebp's animation decoder (ratio imaging_animated_load, ours /
// plain). Each load is a distinct URL (a fresh download); the sides take turns load by load;
// the median over nine rounds of each round's ratio.
#include "ImagingFixtures.h"
#include "imaging/IMImageManager.h"
#include "imaging/animated/IMAnimatedImage.h"
#include "imaging/cache/IMImageCache.h"
#include "imaging/coders/IMImageCodersManager.h"
#include "imaging/coders/IMImageFormatCoders.h"
#include "imaging/download/IMImageDownloader.h"
#include "imaging/views/IMAnimatedImageView.h"
#include "imaging/views/IMWebImageView.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/Paths.h"

#include <QApplication>

#include <curl/curl.h>
#include <httplib.h>
#include <webp/demux.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

using namespace qx;
using namespace qx::imaging;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kFrames = 50;
constexpr int kSide = 256;
constexpr int kLoads = 30; // per round

double seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// Fetches and decodes every frame; answers the frames decoded.
int plainLoad(CURL* easy, const std::string& url) {
    std::string body;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(easy) != CURLE_OK) return 0;
    WebPData data{reinterpret_cast<const std::uint8_t*>(body.data()), body.size()};
    WebPAnimDecoderOptions options;
    WebPAnimDecoderOptionsInit(&options);
    options.color_mode = MODE_RGBA;
    WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
    if (!decoder) return 0;
    int frames = 0;
    while (WebPAnimDecoderHasMoreFrames(decoder)) {
        std::uint8_t* pixels = nullptr;
        int timestamp = 0;
        if (!WebPAnimDecoderGetNext(decoder, &pixels, &timestamp)) break;
        ++frames;
    }
    WebPAnimDecoderDelete(decoder);
    return frames;
}

// One side's load of URL number i of a round: answers the frames decoded.
struct PlainSide {
    CURL* easy = curl_easy_init();
    ~PlainSide() { curl_easy_cleanup(easy); }
    int load(const std::string& url) { return plainLoad(easy, url); }
};

struct OurSide {
    OurSide(const std::string& prefix, const std::string& folder)
        : manager(IMImageManager::create(IMImageCache::initWithNamespace(prefix, &folder),
                                         IMImageDownloader::create())) {
        IMContextSetObject(context, IMLoadContextCustomManager, manager);
        // Kept in memory only, the downloaded original too (it would go to disk by default):
        // the plain loop keeps nothing either.
        context.set(IMLoadContextStoreCacheType, static_cast<long long>(IMCacheTypeMemory));
        context.set(IMLoadContextOriginalStoreCacheType, static_cast<long long>(IMCacheTypeMemory));
        // Nothing is ever on disk here, so only memory is asked (a disk query is one more
        // hand-over between threads per load, and costs most when the machine is busy).
        context.set(IMLoadContextQueryCacheType, static_cast<long long>(IMCacheTypeMemory));
        window.resize(300, 300);
        view = new IMAnimatedImageView(&window);
        view->setGeometry(0, 0, kSide, kSide);
        view->autoPlayAnimatedImage = false; // the frames are asked for below, as fast as they come
        window.show();
    }
    int load(const std::string& url) {
        bool done = false;
        im_setImageWithURL(view, URL::parse(url), nullptr, 0, &context, nullptr,
                           [&](IMImagePtr, std::optional<Error>, IMCacheType,
                               const std::optional<URL>&) { done = true; });
        dispatch::MainLoop::runUntil([&] { return done; }, std::chrono::minutes(1));
        auto animated = std::dynamic_pointer_cast<IMAnimatedImage>(view->image());
        if (!animated) return 0;
        int frames = 0;
        for (std::uint64_t f = 0; f < animated->animatedImageFrameCount(); ++f)
            frames += animated->animatedImageFrameAtIndex(f) != nullptr;
        return frames;
    }
    std::shared_ptr<IMImageManager> manager;
    IMLoadContext context;
    QWidget window;
    IMAnimatedImageView* view = nullptr;
};

// One round: the two sides load alternately, one URL each in turn (which goes first swaps
// with every URL), so that both meet the same moments of a shared machine's load; each side's
// time is the sum of its own loads.
void round(int port, const std::string& prefix, const std::string& folder, double& ours,
           double& plain) {
    OurSide our(prefix + "m", folder);
    PlainSide plainSide;
    std::string base = "http://127.0.0.1:" + std::to_string(port) + "/" + prefix;
    int ourFrames = 0, plainFrames = 0;
    ours = plain = 0;
    for (int i = 0; i < kLoads; ++i) {
        auto timeOurs = [&] {
            auto start = Clock::now();
            ourFrames += our.load(base + "m" + std::to_string(i) + ".webp");
            ours += seconds(start);
        };
        auto timePlain = [&] {
            auto start = Clock::now();
            plainFrames += plainSide.load(base + "p" + std::to_string(i) + ".webp");
            plain += seconds(start);
        };
        if (i % 2 == 0) {
            timeOurs();
            timePlain();
        } else {
            timePlain();
            timeOurs();
        }
    }
    if (ourFrames != kLoads * kFrames) std::fprintf(stderr, "our frames %d\n", ourFrames);
    if (plainFrames != kLoads * kFrames) std::fprintf(stderr, "plain frames %d\n", plainFrames);
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    dispatch::MainLoop::bindToCurrentThread();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    IMImageCodersManager::sharedManager()->addCoder(IMImageAWebPCoder::sharedCoder());

    // Frames that differ from one another everywhere, as a real animation's would.
    std::vector<Data> frames;
    for (int i = 0; i < kFrames; ++i)
        frames.push_back(imaging_fixtures::pattern(kSide, kSide, i));
    Data webp = imaging_fixtures::webpAnimated(kSide, kSide, frames, 40, 0);
    std::string body(webp.begin(), webp.end());
    httplib::Server server;
    // Without it the server's body waits behind its header for the client's delayed ACK (Nagle):
    // a 40 ms stall that struck whichever side's timing met it, as no real image server does.
    server.set_tcp_nodelay(true);
    server.Get(R"(/[a-z]+\d+\.webp)", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(body, "image/webp");
    });
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });

    std::string folder =
        Paths::temporaryDirectory() + "/bench_imaging_animated_" + std::to_string(::getpid());
    std::vector<double> ours, plain, ratios;
    const char* prefixes[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i"};
    for (const char* prefix : prefixes) {
        double our = 0, theirs = 0;
        round(port, prefix, folder, our, theirs);
        ours.push_back(our);
        plain.push_back(theirs);
        ratios.push_back(our / theirs);
    }
    // The ratio pairs each round's two sums (they met the same load); its median over rounds.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("file imaging_animated_load %zu bytes, %d frames of %d x %d\n", webp.size(),
                kFrames, kSide, kSide);
    std::printf("rate imaging_animated_load_ours %.1f loads/s\n", kLoads / median(ours));
    std::printf("rate imaging_animated_load_plain %.1f loads/s\n", kLoads / median(plain));
    std::printf("ratio imaging_animated_load %.3f\n", median(ratios));
    server.stop();
    thread.join();
    std::filesystem::remove_all(folder);
    curl_global_cleanup();
    return 0;
}
