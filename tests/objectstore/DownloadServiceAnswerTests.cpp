// The download service against crafted answers: a 206 whose body does not fill its
// Content-Range, and downloads over a file that is already at the target.
#include "DownloadServiceSupport.h"

#include "objectstore/CSClientError.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace cstest;
using qx::test::HostileServer;

namespace {

constexpr const char* kTag = "\"tag-2\"";

class DownloadServiceAnswerTests : public ::testing::Test {
protected:
    DownloadServiceAnswerTests() { std::filesystem::create_directories(home.file("downloads")); }
    // Starts a download from `server` into the target; the outcome tells when it ended.
    std::shared_ptr<QXCloudDownloadService>
    start(HostileServer& server, DownloadOutcome& outcome,
          std::shared_ptr<QXCheckpoint> checkpoint = {},
          CSClientConfiguration bounds = CSClientConfiguration()) {
        QXDownloadRequest request = downloadRequest(outcome, server.url("/object"),
                                                    server.url("/object"), target, checkpoint);
        request.configuration = bounds;
        auto service = QXCloudDownloadService::downloadServiceWithRequest(request);
        service->resume();
        return service;
    }
    void write(const std::string& bytes) const {
        std::ofstream(target, std::ios::binary | std::ios::trunc) << bytes;
    }
    std::string onDisk() const {
        std::ifstream in(target, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::vector<std::string> folderEntries() const {
        std::vector<std::string> names;
        for (const auto& entry :
             std::filesystem::directory_iterator(std::filesystem::path(target).parent_path()))
            names.push_back(entry.path().filename().string());
        return names;
    }

    qx::test::TempHome home;
    std::string target = home.file("downloads/picture.png");
};

// A script answering the GET with `head` (status line and headers) and `body`, then closing.
HostileServer::Script answering(std::string head, std::string body) {
    return [head = std::move(head), body = std::move(body)](HostileServer::Connection& c) {
        if (c.write(head + "Connection: close\r\n\r\n")) c.write(body);
    };
}

} // namespace

// A partial file of 1,000 bytes resumed with "bytes=1000-": the 206's body must hold exactly
// the bytes its Content-Range names and end the file at the range's total. One that does not
// is a failure that leaves the partial file as it was; the checkpoint's total is the range's.
TEST_F(DownloadServiceAnswerTests, AResumedBodyMustFillItsContentRangeExactly) {
    const std::string partial(1000, 'p');
    struct Case {
        const char* name;
        const char* range;
        std::size_t body;
        bool withLength; // a Content-Length, else the body ends with the connection
        bool fills;
    };
    const Case cases[] = {
        {"short", "bytes 1000-9999/10000", 100, true, false},
        {"long", "bytes 1000-9999/10000", 9500, true, false},
        {"short, total unknown", "bytes 1000-9999/*", 100, true, false},
        {"short, no length", "bytes 1000-9999/10000", 100, false, false},
        {"long, no length", "bytes 1000-9999/10000", 9500, false, false},
        {"short, total unknown, no length", "bytes 1000-9999/*", 100, false, false},
        {"exact", "bytes 1000-9999/10000", 9000, true, true},
        {"exact, total unknown, no length", "bytes 1000-9999/*", 9000, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(partial);
        std::string head = std::string("HTTP/1.1 206 Partial Content\r\nETag: ") + kTag +
                           "\r\nContent-Range: " + c.range + "\r\n";
        if (c.withLength) head += "Content-Length: " + std::to_string(c.body) + "\r\n";
        auto server = serveTagged(kTag, answering(head, std::string(c.body, 'q')));
        auto checkpoint = std::make_shared<QXCheckpoint>();
        checkpoint->etag = kTag;
        checkpoint->totalExpectedLength = 10000;
        DownloadOutcome outcome;
        auto service = start(*server, outcome, checkpoint);
        ASSERT_TRUE(outcome.wait()) << "the download never ended";
        EXPECT_EQ(service->checkpoint()->totalExpectedLength, 10000u);
        if (c.fills) {
            EXPECT_FALSE(outcome.error) << outcome.error->description();
            EXPECT_TRUE(outcome.result);
            EXPECT_EQ(onDisk(), partial + std::string(9000, 'q'));
            continue;
        }
        EXPECT_FALSE(outcome.result)
            << "a wrong file of " << onDisk().size() << " bytes was reported as downloaded";
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->domain, CSClientErrorDomain);
        EXPECT_EQ(outcome.error->code, CSClientErrorCodeNetworkError)
            << outcome.error->description();
        ASSERT_TRUE(outcome.checkpoint());
        EXPECT_EQ(outcome.checkpoint()->totalExpectedLength, 10000u);
        EXPECT_EQ(onDisk(), partial);
    }
}

// A whole download into a target that holds an earlier file writes beside it and replaces it
// only once complete: whatever ends it early leaves the earlier file byte for byte, and no
// temporary stays behind.
TEST_F(DownloadServiceAnswerTests, AFailedDownloadLeavesAnEarlierFileAsItWas) {
    const std::string earlier(5000, 'e');
    CSClientConfiguration bounded;
    bounded.maxMemoryBodyBytes = 256 * 1024;
    struct Case {
        const char* name;
        HostileServer::Script get;
        bool pause = false; // paused after its first bytes
    };
    const Case cases[] = {
        {"cut by the server",
         answering("HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n", std::string(1000, 'n'))},
        {"cut at the maximum",
         [](HostileServer::Connection& c) {
             if (!c.write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")) return;
             const std::string chunk(64 * 1024, 'n');
             while (c.write(chunk)) {
             }
         }},
        {"a whole 206 short of its range",
         answering("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-9999/10000\r\n",
                   std::string(100, 'n'))},
        {"paused",
         [](HostileServer::Connection& c) {
             if (c.write("HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n") &&
                 c.write(std::string(100000, 'n')))
                 c.pause(std::chrono::seconds(60)); // until the server stops
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(earlier);
        auto server = serveTagged(kTag, c.get);
        DownloadOutcome outcome;
        auto service = start(*server, outcome, nullptr, bounded);
        if (c.pause) {
            ASSERT_TRUE(outcome.firstBytes.wait(std::chrono::seconds(30)));
            service->pause();
        }
        ASSERT_TRUE(outcome.wait()) << "the download never ended";
        EXPECT_FALSE(outcome.result);
        ASSERT_TRUE(outcome.error);
        if (!c.pause) EXPECT_FALSE(outcome.totals.empty()) << "refused before a byte was written";
        EXPECT_TRUE(onDisk() == earlier)
            << "the earlier file now holds " << onDisk().size() << " bytes";
        EXPECT_EQ(folderEntries(), std::vector<std::string>{"picture.png"});
    }

    // A complete one takes its place.
    const std::string fresh(3000, 'f');
    auto server = serveTagged(kTag, answering("HTTP/1.1 200 OK\r\nContent-Length: 3000\r\nETag: " +
                                                  std::string(kTag) + "\r\n",
                                              fresh));
    DownloadOutcome outcome;
    auto service = start(*server, outcome, nullptr, bounded);
    ASSERT_TRUE(outcome.wait());
    EXPECT_FALSE(outcome.error) << outcome.error->description();
    EXPECT_TRUE(onDisk() == fresh);
    EXPECT_EQ(folderEntries(), std::vector<std::string>{"picture.png"});
    EXPECT_EQ(service->checkpoint()->etag, kTag);
}
