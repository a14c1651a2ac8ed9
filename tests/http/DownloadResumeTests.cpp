#include "TestServer.h"
#include "TestSupport.h"
#include "http/NetURLSessionManager.h"
#include "support/TempHome.h"

#include "platform/foundation/PropertyList.h"
#include "platform/net/URLError.h"
#include "platform/net/URLSessionResumeData.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>

using namespace qx;
using namespace qx::test;

namespace {

constexpr std::size_t kBodySize = 3 * 1024 * 1024;
constexpr std::size_t kChunk = 64 * 1024;
// The first full response stops here until the test lets it go.
constexpr std::size_t kHoldAt = 1024 * 1024;

std::string body() {
    std::string s(kBodySize, '\0');
    for (std::size_t i = 0; i < kBodySize; ++i)
        s[i] = static_cast<char>((i * 31 + i / 4093) & 0xff);
    return s;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Result {
    bool done = false;
    Value object;
    std::optional<Error> error;
};

// A download resumed from `resumeData` into the file `destination`, its outcome written to
// `result`: the task, started (null when none could be made).
std::shared_ptr<URLSessionTask> resumeInto(NetURLSessionManager& manager, const Data& resumeData,
                                           const std::string& destination, Result& result,
                                           NetURLSessionManager::ProgressBlock progress = nullptr) {
    auto task = manager.downloadTaskWithResumeData(
        resumeData, std::move(progress),
        [destination](const URL&, const std::shared_ptr<HTTPURLResponse>&) {
            return std::optional<URL>(URL::fileURL(destination));
        },
        [&result](auto&, const Value& v, const std::optional<Error>& e) {
            result.object = v;
            result.error = e;
            result.done = true;
        });
    if (task) task->resume();
    return task;
}

// A server with one large resource that honours "Range: bytes=N-" (and "If-Range" against its
// current ETag); the first whole response holds after kHoldAt bytes until released.
class DownloadResumeTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.server().Get("/big", [this](const httplib::Request& req, httplib::Response& res) {
            std::size_t from = 0;
            std::string range = req.get_header_value("Range");
            std::string ifRange = req.get_header_value("If-Range");
            bool honour = range.rfind("bytes=", 0) == 0 && (ifRange.empty() || ifRange == etag);
            if (honour) from = std::stoull(range.substr(6));
            bool hold = !honour && !heldOnce.exchange(true);
            res.status = honour ? 206 : 200;
            res.set_header("ETag", etag);
            if (honour) {
                // A faulty server may answer another range than the one asked for.
                if (answerFrom) from = *answerFrom;
                std::string header = contentRange ? *contentRange
                                                  : "bytes " + std::to_string(from) + "-" +
                                                        std::to_string(kBodySize - 1) + "/" +
                                                        std::to_string(kBodySize);
                if (!header.empty()) res.set_header("Content-Range", header);
            }
            res.set_chunked_content_provider(
                "application/octet-stream",
                [this, from, hold](std::size_t offset, httplib::DataSink& sink) {
                    std::size_t at = from + offset;
                    if (at >= kBodySize) {
                        sink.done();
                        return true;
                    }
                    if (hold && offset >= kHoldAt) {
                        std::unique_lock lock(gateMutex);
                        gate.wait(lock, [this] { return released; });
                        return false; // the client has gone; end this response
                    }
                    std::size_t n = std::min(kChunk, kBodySize - at);
                    return sink.write(content.data() + at, n);
                });
        });
    }
    void TearDown() override { release(); }
    void release() {
        std::lock_guard lock(gateMutex);
        released = true;
        gate.notify_all();
    }

    const std::string content = body();
    std::string etag = "\"v1\"";
    // What a ranged answer holds: its body from this offset, and this Content-Range ("" for
    // none); by default the range asked for, announced truly.
    std::optional<std::size_t> answerFrom;
    std::optional<std::string> contentRange;
    std::atomic<bool> heldOnce{false};
    std::mutex gateMutex;
    std::condition_variable gate;
    bool released = false;
    TempHome home;
    TestServer server;
};

URLRequest get(const std::string& url) {
    return URLRequest(URL::parse(url));
}

// Starts a download of /big, waits until it holds, cancels it with resume data.
Data cancelHalfway(const std::shared_ptr<NetURLSessionManager>& manager, const std::string& url,
                   Result& result) {
    std::atomic<std::int64_t> written{0};
    manager->downloadTaskDidWriteData = [&](auto&, auto&, std::int64_t, std::int64_t total,
                                            std::int64_t) { written = total; };
    auto task = manager->downloadTaskWithRequest(
        get(url), nullptr, nullptr, [&](auto&, const Value& v, const std::optional<Error>& e) {
            result.object = v;
            result.error = e;
            result.done = true;
        });
    EXPECT_TRUE(task);
    task->resume();
    EXPECT_TRUE(waitFor([&] { return written.load() >= std::int64_t(kHoldAt); }));
    std::optional<Data> resumeData;
    std::atomic<bool> answered{false}; // set on the session's thread
    task->cancelByProducingResumeData([&](std::optional<Data> d) {
        resumeData = std::move(d);
        answered = true;
    });
    EXPECT_TRUE(waitFor([&] { return answered && result.done; }));
    manager->downloadTaskDidWriteData = nullptr;
    return resumeData.value_or(Data());
}

} // namespace

TEST_F(DownloadResumeTest, ACancelledDownloadContinuesWithARangeRequestToTheWholeFile) {
    auto manager = NetURLSessionManager::create();
    Result first;
    Data resumeData = cancelHalfway(manager, server.url("/big"), first);
    release();
    ASSERT_FALSE(resumeData.empty());
    ASSERT_TRUE(first.error);
    EXPECT_EQ(first.error->code, URLErrorCancelled);
    // The cancellation error carries the same resume data.
    const Data* inError = first.error->userInfo.get(kURLSessionDownloadTaskResumeData).data();
    ASSERT_NE(inError, nullptr);
    EXPECT_EQ(*inError, resumeData);

    // The resume data is a property list naming the URL, the bytes and the validator.
    auto plist = PropertyList::valueWithData(resumeData, nullptr, nullptr);
    ASSERT_TRUE(plist && plist->dictionary());
    EXPECT_EQ(plist->dictionary()->get("URL").stringOr(), server.url("/big"));
    std::int64_t offset = plist->dictionary()->get("bytesReceived").int64Or(-1);
    EXPECT_GE(offset, std::int64_t(kHoldAt));
    EXPECT_LE(offset, std::int64_t(kBodySize));
    EXPECT_EQ(plist->dictionary()->get("entityTag").stringOr(), etag);

    std::atomic<std::int64_t> resumedAt{-1}, expectedTotal{0};
    manager->downloadTaskDidResume = [&](auto&, auto&, std::int64_t at, std::int64_t total) {
        resumedAt = at;
        expectedTotal = total;
    };
    std::atomic<std::int64_t> lastCompleted{0};
    std::string destination = home.file("big.bin");
    Result second;
    auto task = resumeInto(*manager, resumeData, destination, second,
                           [&](NetProgress& p) { lastCompleted = p.completedUnitCount(); });
    ASSERT_TRUE(task);
    ASSERT_TRUE(waitFor([&] { return second.done; }));
    EXPECT_FALSE(second.error) << second.error->description();
    EXPECT_EQ(second.object.stringOr(), URL::fileURL(destination).absoluteString());
    EXPECT_EQ(task->response()->statusCode(), 206);
    auto last = server.last();
    EXPECT_EQ(last.header("Range"), "bytes=" + std::to_string(offset) + "-");
    EXPECT_EQ(last.header("If-Range"), etag);
    EXPECT_EQ(resumedAt.load(), offset);
    EXPECT_EQ(lastCompleted.load(), std::int64_t(kBodySize));
    std::string got = readFile(destination);
    ASSERT_EQ(got.size(), kBodySize);
    EXPECT_TRUE(got == content) << "the resumed file differs from the resource";
}

TEST_F(DownloadResumeTest, AChangedResourceIsDownloadedWholeAgain) {
    auto manager = NetURLSessionManager::create();
    Result first;
    Data resumeData = cancelHalfway(manager, server.url("/big"), first);
    release();
    ASSERT_FALSE(resumeData.empty());
    auto plist = PropertyList::valueWithData(resumeData, nullptr, nullptr);
    std::string partial = plist->dictionary()->get("localPath").stringOr();
    ASSERT_TRUE(std::filesystem::exists(partial));
    etag = "\"v2\""; // If-Range no longer matches: the server answers 200 with everything

    std::string destination = home.file("again.bin");
    Result second;
    auto task = resumeInto(*manager, resumeData, destination, second);
    ASSERT_TRUE(task);
    ASSERT_TRUE(waitFor([&] { return second.done; }));
    EXPECT_FALSE(second.error);
    EXPECT_EQ(task->response()->statusCode(), 200);
    EXPECT_TRUE(readFile(destination) == content);
    EXPECT_FALSE(std::filesystem::exists(partial)) << "the stale partial file was left behind";
}

// A 206 continues the partial file only when its Content-Range starts where the file ends and
// runs to the resource's end. One that holds the whole resource from byte 0 starts the file
// over; any other (another start, no or an unreadable Content-Range) fails the task. Nothing
// is ever appended after the partial bytes, and no wrong file is reported as a success.
TEST_F(DownloadResumeTest, AnAnswerThatDoesNotContinueThePartialFileIsNeverAppended) {
    constexpr std::size_t kHave = 1000 * 1000;
    const std::string total = "/" + std::to_string(kBodySize);
    const std::string toEnd = std::to_string(kBodySize - 1) + total;
    struct Case {
        const char* name;
        std::optional<std::size_t> from;   // where the body starts (none: as asked)
        std::optional<std::string> header; // the Content-Range ("" none; nullopt: true one)
        bool succeeds;                     // the whole resource, started over
    };
    const std::vector<Case> cases = {
        {"whole resource from byte 0", 0, std::nullopt, true},
        {"from byte 0, total unknown", 0, "bytes 0-" + std::to_string(kBodySize - 1) + "/*", false},
        {"from byte 0, not to the end", 0, "bytes 0-" + std::to_string(kHave - 1) + total, false},
        {"another start", kHave - 4096, std::nullopt, false},
        {"beyond the partial file", kHave + 4096, std::nullopt, false},
        {"no Content-Range", std::nullopt, "", false},
        {"garbled Content-Range", std::nullopt, "bytes " + std::to_string(kHave) + "-/x", false},
        {"another unit", std::nullopt, "octets " + std::to_string(kHave) + "-" + toEnd, false},
    };
    auto manager = NetURLSessionManager::create();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answerFrom = c.from;
        contentRange = c.header;
        std::string partial = home.file("partial.part");
        std::ofstream(partial, std::ios::binary) << content.substr(0, kHave);
        Data resumeData = *PropertyList::dataWithValue(
            Value(Dictionary{{"version", Value(1)},
                             {"URL", Value(server.url("/big"))},
                             {"bytesReceived", Value(static_cast<long long>(kHave))},
                             {"localPath", Value(partial)},
                             {"entityTag", Value(etag)}}),
            PropertyList::Binary, nullptr);
        std::string destination = home.file("resumed.bin");
        std::filesystem::remove(destination);
        Result result;
        auto task = resumeInto(*manager, resumeData, destination, result);
        ASSERT_TRUE(task);
        ASSERT_TRUE(waitFor([&] { return result.done; }));
        EXPECT_EQ(server.last().header("Range"), "bytes=" + std::to_string(kHave) + "-");
        if (c.succeeds) {
            EXPECT_FALSE(result.error) << result.error->description();
            std::string got = readFile(destination);
            EXPECT_EQ(got.size(), kBodySize);
            EXPECT_TRUE(got == content) << "the file is not the resource";
        } else {
            ASSERT_TRUE(result.error);
            EXPECT_EQ(result.error->domain, kURLErrorDomain);
            EXPECT_EQ(result.error->code, URLErrorBadServerResponse);
            EXPECT_TRUE(result.object.isNil());
            EXPECT_FALSE(std::filesystem::exists(destination)) << "a wrong file was delivered";
            // The partial file is left as it was.
            EXPECT_TRUE(readFile(partial) == content.substr(0, kHave));
        }
        std::filesystem::remove(partial);
    }
}

TEST_F(DownloadResumeTest, UnusableResumeDataFailsWithCannotDecode) {
    auto manager = NetURLSessionManager::create();
    std::string missing = home.file("gone.part");
    std::string shortFile = home.file("short.part");
    std::ofstream(shortFile) << "abc";
    auto plist = [](Dictionary d) {
        return *PropertyList::dataWithValue(Value(std::move(d)), PropertyList::Binary, nullptr);
    };
    auto archive = [&](std::string url, std::string path, long long bytes) {
        return plist(Dictionary{{"version", Value(1)},
                                {"URL", Value(std::move(url))},
                                {"bytesReceived", Value(bytes)},
                                {"localPath", Value(std::move(path))}});
    };
    struct Case {
        const char* name;
        Data data;
    };
    std::string url = server.url("/big");
    std::vector<Case> cases = {
        {"empty", Data()},
        {"not a property list", Data{'n', 'o', 'p', 'e'}},
        {"an array",
         *PropertyList::dataWithValue(Value(Array{Value(1)}), PropertyList::XML, nullptr)},
        {"unknown version", plist(Dictionary{{"version", Value(99)}, {"URL", Value(url)}})},
        {"file URL", archive("file:///etc/passwd", shortFile, 1)},
        {"missing partial file", archive(url, missing, 10)},
        {"partial file shorter than recorded", archive(url, shortFile, 100)},
        {"negative byte count", archive(url, shortFile, -5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Result result;
        auto task = manager->downloadTaskWithResumeData(
            c.data, nullptr, nullptr, [&](auto&, const Value& v, const std::optional<Error>& e) {
                result.object = v;
                result.error = e;
                result.done = true;
            });
        ASSERT_TRUE(task);
        task->resume();
        ASSERT_TRUE(waitFor([&] { return result.done; }));
        ASSERT_TRUE(result.error);
        EXPECT_EQ(result.error->domain, kURLErrorDomain);
        EXPECT_EQ(result.error->code, URLErrorCannotWriteToFile);
        EXPECT_TRUE(result.object.isNil());
    }
    EXPECT_EQ(readFile(shortFile), "abc"); // never touched
    EXPECT_TRUE(server.received().empty());
}

TEST_F(DownloadResumeTest, CancellingATaskThatCannotResumeGivesNoResumeData) {
    auto manager = NetURLSessionManager::create();
    Result result;
    auto task =
        manager->dataTaskWithRequest(get(server.url("/big")), nullptr, nullptr,
                                     [&](auto&, const Value&, const std::optional<Error>& e) {
                                         result.error = e;
                                         result.done = true;
                                     });
    ASSERT_TRUE(task);
    std::atomic<bool> answered{false}; // set on the session's thread
    std::optional<Data> data = Data{1};
    task->cancelByProducingResumeData([&](std::optional<Data> d) {
        data = std::move(d);
        answered = true;
    });
    ASSERT_TRUE(waitFor([&] { return answered && result.done; }));
    EXPECT_FALSE(data);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code, URLErrorCancelled);
}
