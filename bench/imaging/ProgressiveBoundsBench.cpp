// A crafted GIF (10,000 one-pixel frames on a 10000 x 10000 screen, 230 KB; each frame shown
// composes 400 MB of canvas) downloaded from a loopback server: whole, with progressive
// loading, and progressive with scale-down. Each load runs in a fresh child process, so its
// figures are its own: the seconds until the downloader answers, what it answered, and the
// child's peak resident memory (the kernel's count, read by the parent when the child ends).
#include "ImagingFixtures.h"
#include "imaging/download/IMImageDownloader.h"
#include "platform/dispatch/MainLoop.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace qx;
using namespace qx::imaging;
using Clock = std::chrono::steady_clock;

namespace {

struct Load {
    const char* name;
    IMImageDownloaderOptions options;
};

// In the child: serves the GIF, downloads it once and prints the time and the answer.
int runLoad(const Load& load) {
    dispatch::MainLoop::bindToCurrentThread();
    Data gif = imaging_fixtures::tinyFramesGIF(10000, 10000);
    httplib::Server server;
    server.Get("/tiny.gif", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(gif.begin(), gif.end()), "image/gif");
    });
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    auto downloader = IMImageDownloader::create();
    std::atomic<bool> ended{false};
    IMImagePtr image;
    std::optional<Error> error;
    auto start = Clock::now();
    downloader->downloadImageWithURL(
        URL::parse("http://127.0.0.1:" + std::to_string(port) + "/tiny.gif"), load.options, nullptr,
        nullptr, [&](IMImagePtr i, std::optional<Data>, std::optional<Error> e, bool finished) {
            if (!finished) return;
            image = std::move(i);
            error = std::move(e);
            ended = true;
        });
    dispatch::MainLoop::runUntil([&] { return ended.load(); }, std::chrono::minutes(5));
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    std::string answer =
        image ? std::to_string(image->width()) + " x " + std::to_string(image->height()) + " image"
        : error ? "error " + std::to_string(error->code)
                : "no answer";
    std::printf("time imaging_tiny_frames_%s %.3f s (%s)\n", load.name, elapsed, answer.c_str());
    std::fflush(stdout);
    server.stop();
    thread.join();
    return ended ? 0 : 1;
}

} // namespace

int main() {
    const Load loads[] = {
        {"whole", 0},
        {"progressive", IMImageDownloaderProgressiveLoad},
        {"progressive_scale_down",
         IMImageDownloaderProgressiveLoad | IMImageDownloaderScaleDownLargeImages},
    };
    int failed = 0;
    for (const auto& load : loads) {
        std::fflush(stdout);
        pid_t child = ::fork();
        if (child == 0) ::_exit(runLoad(load));
        int status = 0;
        struct rusage usage {};
        if (child < 0 || ::wait4(child, &status, 0, &usage) != child) return 1;
        std::printf("memory imaging_tiny_frames_%s %.0f MiB (peak resident)\n", load.name,
                    double(usage.ru_maxrss) / 1024);
        failed += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    return failed == 0 ? 0 : 1;
}
