// The download service's bounds against servers that announce too much, send without end or
// trickle: each download ends within its bounds and leaves nothing past the maximum on disk.
#include "DownloadServiceSupport.h"

#include "objectstore/CSClientError.h"
#include "platform/net/URLError.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace cstest;
using qx::test::HostileServer;

namespace {

constexpr std::uint64_t kMax = 256 * 1024;
constexpr std::uint64_t kHundredGigabytes = 100ull << 30;
constexpr const char* kTag = "\"tag-1\"";

// How the server answers the GET; a HEAD is answered with the tag and no body.
struct Answer {
    std::string head;                 // status line and headers, without the empty line
    std::size_t chunk = 64 * 1024;    // bytes per write, sent until the client goes
    std::chrono::milliseconds pace{}; // pause between writes
};

class DownloadServiceBoundsTests : public ::testing::Test {
protected:
    // A server playing `answer` to every GET.
    std::unique_ptr<HostileServer> serve(Answer answer) {
        return serveTagged(kTag, [answer](HostileServer::Connection& c) {
            if (!c.write(answer.head + "\r\nConnection: close\r\n\r\n")) return;
            const std::string bytes(answer.chunk, 'x');
            while (c.write(bytes))
                if (answer.pace.count() > 0 && !c.pause(answer.pace)) return;
        });
    }
    // Runs a download from the server into target with the given bounds to its end.
    void download(HostileServer& server, const CSClientConfiguration& bounds,
                  std::shared_ptr<QXCheckpoint> checkpoint = {}) {
        QXDownloadRequest request = downloadRequest(outcome, server.url("/object"),
                                                    server.url("/object"), target, checkpoint);
        request.configuration = bounds;
        auto service = QXCloudDownloadService::downloadServiceWithRequest(request);
        service->resume();
        ASSERT_TRUE(outcome.wait()) << "the download never ended";
    }
    static CSClientConfiguration bounded() {
        CSClientConfiguration bounds;
        bounds.maxMemoryBodyBytes = kMax;
        return bounds;
    }
    std::uint64_t onDisk() const {
        std::error_code ec;
        auto size = std::filesystem::file_size(target, ec);
        return ec ? 0 : size;
    }

    qx::test::TempHome home;
    std::string target = home.file("picture.png");
    DownloadOutcome outcome;
};

TEST_F(DownloadServiceBoundsTests, ALengthAnnouncedPastTheMaximumIsRefusedAtTheHead) {
    const std::string before = "an earlier file";
    std::ofstream(target, std::ios::binary) << before;
    auto server =
        serve({"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kHundredGigabytes)});
    download(*server, bounded());
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->domain, CSClientErrorDomain);
    EXPECT_EQ(outcome.error->code, CSClientErrorCodeNetworkError) << outcome.error->description();
    EXPECT_TRUE(outcome.checkpoint());
    EXPECT_TRUE(outcome.totals.empty()) << "bytes of a refused body were written";
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before);
}

TEST_F(DownloadServiceBoundsTests, ARangeWhoseObjectIsPastTheMaximumIsRefusedAtTheHead) {
    const std::string partial(1000, 'p');
    std::ofstream(target, std::ios::binary) << partial;
    auto checkpoint = std::make_shared<QXCheckpoint>();
    checkpoint->etag = kTag;
    auto server =
        serve({"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 1000-" +
               std::to_string(kHundredGigabytes - 1) + "/" + std::to_string(kHundredGigabytes)});
    download(*server, bounded(), checkpoint);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, CSClientErrorCodeNetworkError) << outcome.error->description();
    EXPECT_TRUE(outcome.totals.empty());
    EXPECT_EQ(onDisk(), partial.size());
}

TEST_F(DownloadServiceBoundsTests, AnEndlessBodyIsCutAtTheMaximum) {
    auto server = serve({"HTTP/1.1 200 OK"}); // no length: the bytes themselves are counted
    download(*server, bounded());
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->domain, CSClientErrorDomain);
    EXPECT_EQ(outcome.error->code, CSClientErrorCodeNetworkError) << outcome.error->description();
    ASSERT_FALSE(outcome.totals.empty());
    EXPECT_LE(static_cast<std::uint64_t>(outcome.totals.back()), kMax);
    EXPECT_FALSE(std::filesystem::exists(target)) << "the cut download's file was left";
}

TEST_F(DownloadServiceBoundsTests, ABodyOfExactlyTheMaximumIsKept) {
    auto server = serve({"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kMax)});
    download(*server, bounded());
    EXPECT_FALSE(outcome.error) << outcome.error->description();
    EXPECT_EQ(onDisk(), kMax);
}

TEST_F(DownloadServiceBoundsTests, ATrickleEndsAtTheStallTimeout) {
    auto server = serve({"HTTP/1.1 200 OK", 16, std::chrono::milliseconds(50)});
    CSClientConfiguration bounds = bounded();
    bounds.lowSpeedLimit = 1024;
    bounds.lowSpeedTime = 1;
    download(*server, bounds);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->domain, qx::kURLErrorDomain);
    EXPECT_EQ(outcome.error->code, qx::URLErrorTimedOut) << outcome.error->description();
    EXPECT_LE(onDisk(), kMax);
}

// Without a size bound, an announced length the disk cannot hold is refused before a byte is
// written.
TEST_F(DownloadServiceBoundsTests, ALengthPastTheFreeSpaceIsRefusedBeforeWriting) {
    auto server = serve({"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(1ull << 62)});
    CSClientConfiguration bounds;
    bounds.maxMemoryBodyBytes = UINT64_MAX;
    download(*server, bounds);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->domain, CSClientErrorDomain);
    EXPECT_EQ(outcome.error->code, CSClientErrorCodeFileCantWrite) << outcome.error->description();
    EXPECT_TRUE(outcome.totals.empty());
    EXPECT_FALSE(std::filesystem::exists(target));
}

} // namespace
