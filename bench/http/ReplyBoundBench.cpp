// The memory a reply body kept in memory takes under its 256 MiB bound when the body never
// ends: the session manager's data task with the sync layer's settings, over a loopback server
// that streams without end, and the object store's get into memory fed chunks of the sizes a
// transfer hands over. Each measure runs in a child
// process forked before any thread exists, since the peak resident size (VmHWM) only ever
// rises; the figure is how far that peak rose while the body came, against the bound itself:
// `ratio <name> peak/bound` and `rate <name>_peak <MiB> MiB`.
#include "http/NetHTTPResponseSerializer.h"
#include "http/NetHTTPSessionManager.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/net/ResponseBodyBudget.h"
#include "platform/net/URLError.h"
#ifdef QX_BENCH_OBJECTSTORE
#include "objectstore/CSClientConfiguration.h"
#include "objectstore/CSHttpResponseParser.h"
#endif

#include <httplib.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>

using namespace qx;

namespace {

constexpr std::size_t kBound = 256u << 20;

// The process's peak resident size so far, in bytes.
std::size_t peakResident() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    return 0;
}

// The session manager as the sync layer sets it up, against an endless chunked body.
std::size_t managerPeak() {
    httplib::Server server;
    const std::string block(64 * 1024, ' ');
    server.Get("/endless", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/json",
                                         [&](std::size_t, httplib::DataSink& sink) {
                                             return sink.write(block.data(), block.size());
                                         });
    });
    // A busy machine may keep the client from reading for a while: no write timeout then.
    server.set_write_timeout(std::chrono::minutes(5));
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running())
        std::this_thread::yield();

    dispatch::MainLoop::bindToCurrentThread();
    auto configuration = URLSessionConfiguration::defaultSessionConfiguration();
    configuration.responseBodyBudget = ResponseBodyBudget::shared();
    auto manager = NetHTTPSessionManager::initWithBaseURL(std::nullopt, configuration);
    manager->setResponseSerializer(NetHTTPResponseSerializer::serializer());
    manager->maximumResponseDataLength = kBound;
    std::atomic<bool> done{false}, refused{false};
    std::string failure = "it succeeded";
    const std::size_t before = peakResident();
    manager->GET(
        "http://127.0.0.1:" + std::to_string(port) + "/endless", Value(), {}, nullptr,
        [&](auto&, auto&) { done = true; },
        [&](auto&, const Error& e) {
            refused = e.code == URLErrorDataLengthExceedsMaximum;
            failure = e.description();
            done = true;
        });
    dispatch::MainLoop::runUntil([&] { return done.load(); }, std::chrono::minutes(5));
    const std::size_t after = peakResident();
    manager->invalidateSessionCancelingTasks(true, false);
    server.stop();
    serving.join();
    if (!refused) {
        std::fprintf(stderr, "the endless body was not refused at the bound: %s\n",
                     failure.c_str());
        return 0;
    }
    return after - before;
}

#ifdef QX_BENCH_OBJECTSTORE
// The object store's get into memory at its default bound, fed 16 KiB chunks.
std::size_t objectStorePeak() {
    CSHttpResponseParser parser(7); // get
    parser.maxMemoryBodyBytes = CSClientConfiguration::kDefaultMaxMemoryBodyBytes;
    // Chunks of 1,000 to 16,384 bytes, as a transfer hands them over, in a fixed sequence.
    std::mt19937 sizes(23);
    std::uniform_int_distribution<std::size_t> size(1000, 16 * 1024);
    const qx::Data block(16 * 1024, 'e');
    const std::size_t before = peakResident();
    for (;;) {
        const qx::Data chunk(block.begin(), block.begin() + static_cast<long>(size(sizes)));
        if (parser.consumeBody(chunk)) break;
    }
    return peakResident() - before;
}
#endif

// Runs a measure in a child process; its peak rise in bytes (0 when it failed).
std::size_t inChild(const std::function<std::size_t()>& measure) {
    int fds[2];
    if (pipe(fds) != 0) return 0;
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        const std::size_t peak = measure();
        if (write(fds[1], &peak, sizeof peak) != sizeof peak) _exit(1);
        _exit(0);
    }
    close(fds[1]);
    std::size_t peak = 0;
    if (child < 0 || read(fds[0], &peak, sizeof peak) != sizeof peak) peak = 0;
    close(fds[0]);
    if (child > 0) waitpid(child, nullptr, 0);
    return peak;
}

void report(const char* name, std::size_t peak) {
    std::printf("ratio %s %.3f\n", name, static_cast<double>(peak) / kBound);
    std::printf("rate %s_peak %.1f MiB\n", name, static_cast<double>(peak) / (1 << 20));
}

} // namespace

int main() {
    report("http_reply_bound", inChild(managerPeak));
#ifdef QX_BENCH_OBJECTSTORE
    report("objectstore_get_memory_bound", inChild(objectStorePeak));
#endif
    return 0;
}
