#pragma once
// What the downloader's tests share: a record of a download's answers, a gate the loopback
// server's handlers wait at until the test opens it, and a server of one PNG file, answered at
// once under "/img/<name>" and once the gate opens under "/gate/<name>".
#include "ImagingFixtures.h"
#include "TestServer.h"
#include "imaging/download/IMImageDownloader.h"
#include "platform/dispatch/MainLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace imaging_fixtures {

// A download's answers: the final one (its image, data and error) and how many partial images
// came before it. `calls` counts final answers and is raised last, so a thread that reads it
// as 1 sees the rest of that answer.
struct Result {
    std::atomic<int> calls{0};
    int partials = 0;
    qx::imaging::IMImagePtr image;
    std::optional<qx::Data> data;
    std::optional<qx::Error> error;
    bool finished = false;
};

inline qx::imaging::IMImageLoaderCompletedBlock recorder(std::shared_ptr<Result> result) {
    return [result](qx::imaging::IMImagePtr image, std::optional<qx::Data> data,
                    std::optional<qx::Error> error, bool finished) {
        if (!finished) {
            ++result->partials;
            return;
        }
        result->image = std::move(image);
        result->data = std::move(data);
        result->error = std::move(error);
        result->finished = true;
        ++result->calls;
    };
}

// The server's handlers call pass() and wait there (up to ten seconds, so that a failed test
// never holds the server's threads) until the test calls release(); arrived() counts them.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int waiting = 0;
    void pass() {
        std::unique_lock lock(mutex);
        ++waiting;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(10), [this] { return open; });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
    int arrived() {
        std::lock_guard lock(mutex);
        return waiting;
    }
};

// A loopback server of one PNG file: "/img/<name>" answers at once, "/gate/<name>" once the
// gate has opened (it opens at the test's end, whatever the test did).
struct GatedServerFixture : ::testing::Test {
    void SetUp() override {
        qx::dispatch::MainLoop::bindToCurrentThread();
        server.server().Get(R"(/img/\w+)", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(png.begin(), png.end()), "image/png");
        });
        server.server().Get(R"(/gate/\w+)",
                            [this](const httplib::Request&, httplib::Response& res) {
                                gate.pass();
                                res.set_content(std::string(png.begin(), png.end()), "image/png");
                            });
    }
    void TearDown() override { release(); }
    void release() { gate.release(); }
    int arrived() { return gate.arrived(); }
    std::optional<qx::URL> url(const std::string& path) { return qx::URL::parse(server.url(path)); }

    qx::Data png = pngFile(6, 6, pattern(6, 6, 4));
    Gate gate;
    qx::test::TestServer server;
};

} // namespace imaging_fixtures
