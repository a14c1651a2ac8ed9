/*
 * Gives each test its own temporary home, cache, manager and loopback server, and turns an
 * asynchronous load into a result the test can inspect. load() starts a request whose recorder()
 * completion fills a shared Load, then waits for the finishing call. Test and server handlers run
 * on different threads, so the switches they share are atomic or guarded by gateMutex.
 */
#pragma once
// A manager over a fresh cache and downloader, loading real PNG files from a loopback server:
// "/a.png" (undecodable while !good), "/b.png" (its version), "/e.png" (validated by an
// entity tag per version) and "/held/N" (answered once released).
#include "ImagingFixtures.h"
#include "MainQueueWaits.h"
#include "TestServer.h"
#include "imaging/IMImageManager.h"
#include "imaging/cache/IMImageCache.h"
#include "imaging/download/IMImageDownloader.h"
#include "platform/dispatch/MainLoop.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>

namespace imaging_fixtures {

using namespace qx;
using namespace qx::imaging;
using namespace std::chrono_literals;

// Keeps the image of every call, null ones included, but only the latest error, type and finished
// flag. After a load, images.back() is therefore the final answer, and a type of -1 means no call
// has come.
struct Load {
    int calls = 0;
    std::vector<IMImagePtr> images;
    std::optional<Error> error;
    IMCacheType type = -1;
    bool finished = false;
};

// The completion shares ownership of the Load, so a call that comes after the test has dropped its
// own pointer still writes to live memory.
inline IMImageManagerCompletion recorder(std::shared_ptr<Load> load) {
    return [load](IMImagePtr image, std::optional<Data>, std::optional<Error> error,
                  IMCacheType type, bool finished, const std::optional<URL>&) {
        ++load->calls;
        load->images.push_back(image);
        load->error = error;
        load->type = type;
        load->finished = finished;
    };
}

inline std::string text(const Data& data) {
    return std::string(data.begin(), data.end());
}

struct ManagerFixture : ::testing::Test {
    void SetUp() override {
        dispatch::MainLoop::bindToCurrentThread();
        server.server().Get("/a.png", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(text(good ? png : Data{'b', 'a', 'd'}), "image/png");
        });
        server.server().Get("/b.png", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(text(version == 0 ? png : png2), "image/png");
        });
        // Validated: an entity tag per version, 304 to a request that repeats the current one.
        server.server().Get("/e.png", [this](const httplib::Request& req, httplib::Response& res) {
            std::string tag = "\"e" + std::to_string(version.load()) + "\"";
            res.set_header("ETag", tag);
            if (req.get_header_value("If-None-Match") == tag) {
                res.status = 304;
                return;
            }
            res.set_content(text(version == 0 ? png : png2), "image/png");
        });
        server.server().Get(R"(/held/\d+)",
                            [this](const httplib::Request&, httplib::Response& res) {
                                ++heldArrivals;
                                // The wait gives up after ten seconds and answers anyway, so a
                                // test that never releases the gate cannot hold a server thread
                                // forever.
                                std::unique_lock lock(gateMutex);
                                gate.wait_for(lock, 10s, [this] { return released; });
                                res.set_content(text(png), "image/png");
                            });
        cache = IMImageCache::initWithNamespace("manager", &folder);
        manager = IMImageManager::create(cache, IMImageDownloader::create());
    }
    // Lets handlers still waiting on the gate return before the members they use are destroyed.
    void TearDown() override { release(); }
    // The flag changes under the mutex, so a handler cannot miss the wake-up between testing it
    // and going to sleep.
    void release() {
        std::lock_guard lock(gateMutex);
        released = true;
        gate.notify_all();
    }
    std::optional<URL> url(const std::string& path) { return URL::parse(server.url(path)); }
    // Counts exact matches in the server's log, so a held request appears here only after its
    // answer; use heldArrivals to see it earlier.
    int requests(const std::string& target) {
        int n = 0;
        for (const auto& r : server.received())
            n += r.target == target;
        return n;
    }
    std::shared_ptr<Load> load(const std::string& path, IMLoadOptions options = 0,
                               const IMLoadContext* context = nullptr) {
        auto result = std::make_shared<Load>();
        manager->loadImageWithURL(url(path), options, context, nullptr, recorder(result));
        waitFor([&] { return result->calls > 0 && result->finished; });
        return result;
    }

    qx::test::TempHome home;
    std::string folder = home.file("caches");
    Data png = pngFile(10, 10, pattern(10, 10, 1));
    Data png2 = pngFile(20, 20, pattern(20, 20, 2));
    std::atomic<bool> good{true};
    std::atomic<int> version{0};
    std::mutex gateMutex;
    std::condition_variable gate;
    bool released = false;
    std::atomic<int> heldArrivals{0}; // the server logs a request once answered

    // Declared after the images, switches and gate its handlers read: members are destroyed in
    // reverse order, so the server goes first.
    qx::test::TestServer server;
    std::shared_ptr<IMImageCache> cache;
    std::shared_ptr<IMImageManager> manager;
};

} // namespace imaging_fixtures
