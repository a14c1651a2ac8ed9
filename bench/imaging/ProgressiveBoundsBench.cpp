// Crafted animations of 10,000 one-pixel frames on a 10000 x 10000 canvas (GIF 230 KB, APNG
// and WebP a few hundred KB; each frame shown composes 400 MB of canvas): the GIF and the WebP
// downloaded from a loopback server whole, with progressive loading, and progressive with
// scale-down (WebP through the default coders' catch-all coder), and each format fed in four
// prefixes to the catch-all incremental decoder. Each load runs in a fresh child process, so
// its figures are its own: the seconds until the answer, what it answered, and the child's
// peak resident memory (the kernel's count, read by the parent when the child ends).
#include "ImagingFixtures.h"
#include "imaging/coders/IMImageIOCoder.h"
#include "imaging/download/IMImageDownloader.h"
#include "platform/dispatch/MainLoop.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qx;
using namespace qx::imaging;
using Clock = std::chrono::steady_clock;

namespace {

struct Crafted {
    const char* name;
    const char* type;
    Data (*craft)(int side, int frames);
};

const Crafted kGIF{"gif", "image/gif", imaging_fixtures::tinyFramesGIF};
const Crafted kWebP{"webp", "image/webp", imaging_fixtures::tinyFramesWebP};
const Crafted kAPNG{"apng", "image/png", imaging_fixtures::tinyFramesAPNG};

std::string answerOf(const IMImagePtr& image, const std::optional<Error>& error) {
    return image
               ? std::to_string(image->width()) + " x " + std::to_string(image->height()) + " image"
           : error ? "error " + std::to_string(error->code)
                   : "none";
}

// In the child: serves the file, downloads it once and prints the time and the answer.
int runDownload(const Crafted& file, const std::string& label, IMImageDownloaderOptions options) {
    dispatch::MainLoop::bindToCurrentThread();
    Data data = file.craft(10000, 10000);
    httplib::Server server;
    server.Get("/tiny", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(data.begin(), data.end()), file.type);
    });
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    auto downloader = IMImageDownloader::create();
    std::atomic<bool> ended{false};
    IMImagePtr image;
    std::optional<Error> error;
    auto start = Clock::now();
    downloader->downloadImageWithURL(
        URL::parse("http://127.0.0.1:" + std::to_string(port) + "/tiny"), options, nullptr, nullptr,
        [&](IMImagePtr i, std::optional<Data>, std::optional<Error> e, bool finished) {
            if (!finished) return;
            image = std::move(i);
            error = std::move(e);
            ended = true;
        });
    dispatch::MainLoop::runUntil([&] { return ended.load(); }, std::chrono::minutes(5));
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("time imaging_tiny_frames_%s %.3f s (%s)\n", label.c_str(), elapsed,
                ended ? answerOf(image, error).c_str() : "no answer");
    std::fflush(stdout);
    server.stop();
    thread.join();
    return ended ? 0 : 1;
}

// In the child: the catch-all coder decodes the file as it arrives, in four prefixes, asking
// for an image after each.
int runIncremental(const Crafted& file) {
    Data data = file.craft(10000, 10000);
    auto start = Clock::now();
    auto coder = IMImageIOCoder::sharedCoder()->initIncrementalWithOptions({});
    IMImagePtr image;
    for (int quarter = 1; quarter <= 4; ++quarter) {
        std::size_t part = data.size() * std::size_t(quarter) / 4;
        coder->updateIncrementalData(Data(data.begin(), data.begin() + std::ptrdiff_t(part)),
                                     quarter == 4);
        image = coder->incrementalDecodedImageWithOptions({});
    }
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("time imaging_tiny_frames_%s_incremental_decoder %.3f s (%s)\n", file.name, elapsed,
                answerOf(image, std::nullopt).c_str());
    std::fflush(stdout);
    return 0;
}

struct Run {
    std::string name;
    std::function<int()> body;
};

} // namespace

int main() {
    const std::pair<const char*, IMImageDownloaderOptions> downloads[] = {
        {"whole", 0},
        {"progressive", IMImageDownloaderProgressiveLoad},
        {"progressive_scale_down",
         IMImageDownloaderProgressiveLoad | IMImageDownloaderScaleDownLargeImages},
    };
    std::vector<Run> runs;
    // The GIF's figures keep their names from before the other formats were measured.
    for (const Crafted* file : {&kGIF, &kWebP})
        for (const auto& [name, options] : downloads) {
            std::string label = (file == &kGIF ? "" : std::string(file->name) + "_") + name;
            runs.push_back({label, [file, label, options = options] {
                                return runDownload(*file, label, options);
                            }});
        }
    for (const Crafted* file : {&kGIF, &kAPNG, &kWebP})
        runs.push_back({std::string(file->name) + "_incremental_decoder",
                        [file] { return runIncremental(*file); }});
    int failed = 0;
    for (const auto& run : runs) {
        std::fflush(stdout);
        pid_t child = ::fork();
        if (child == 0) ::_exit(run.body());
        int status = 0;
        struct rusage usage {};
        if (child < 0 || ::wait4(child, &status, 0, &usage) != child) return 1;
        std::printf("memory imaging_tiny_frames_%s %.0f MiB (peak resident)\n", run.name.c_str(),
                    double(usage.ru_maxrss) / 1024);
        failed += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    return failed == 0 ? 0 : 1;
}
