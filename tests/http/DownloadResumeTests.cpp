#include "TestServer.h"
#include "TestSupport.h"
#include "http/NetURLSessionManager.h"
#include "support/HostileServer.h"
#include "support/TempHome.h"

#include "platform/foundation/PropertyList.h"
#include "platform/net/URLError.h"
#include "platform/net/URLSessionResumeData.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>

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

// Resume data for a partial file of `bytes` bytes of the resource at `url`.
Data resumeDataFor(const std::string& url, const std::string& partial, std::size_t bytes,
                   const std::string& etag) {
    return *PropertyList::dataWithValue(
        Value(Dictionary{{"version", Value(1)},
                         {"URL", Value(url)},
                         {"bytesReceived", Value(static_cast<long long>(bytes))},
                         {"localPath", Value(partial)},
                         {"entityTag", Value(etag)}}),
        PropertyList::Binary, nullptr);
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
        Data resumeData = resumeDataFor(server.url("/big"), partial, kHave, etag);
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

// A plain-socket server that writes whatever answer a test sets, and a partial file of the
// first kHave bytes of a 10,000-byte resource.
class ResumedRange : public ::testing::Test {
protected:
    static constexpr std::size_t kHave = 1000;
    enum class Framing { Length, Chunked, Cut }; // Cut: announces the range, sends less

    // The next answer: a 206 with this Content-Range and the resource's bytes from kHave on.
    void answer(const std::string& range, std::size_t sent, Framing framing) {
        const std::string bytes = content.substr(kHave, sent);
        std::string head = "HTTP/1.1 206 Partial Content\r\nConnection: close\r\n"
                           "Content-Range: " +
                           range + "\r\n";
        std::lock_guard lock(answerMutex);
        switch (framing) {
        case Framing::Length:
            answer_ = head + "Content-Length: " + std::to_string(sent) + "\r\n\r\n" + bytes;
            break;
        case Framing::Chunked: {
            char size[32];
            std::snprintf(size, sizeof size, "%zx", sent);
            answer_ = head + "Transfer-Encoding: chunked\r\n\r\n" + size + "\r\n" + bytes +
                      "\r\n0\r\n\r\n";
            break;
        }
        case Framing::Cut:
            answer_ =
                head + "Content-Length: " + std::to_string(10000 - kHave) + "\r\n\r\n" + bytes;
            break;
        }
    }
    Data writePartial() {
        std::ofstream(partial, std::ios::binary) << content.substr(0, kHave);
        return resumeDataFor(server.url("/file"), partial, kHave, "");
    }
    bool partialIsAsItWas() { return readFile(partial) == content.substr(0, kHave); }

    const std::string content = body().substr(0, 12000);
    const std::string resource = content.substr(0, 10000);
    std::mutex answerMutex;
    std::string answer_;
    // After its answer the connection stays open (until the server stops) when `hold` is set.
    bool hold = false;
    HostileServer server{[this](HostileServer::Connection& c) {
        std::string bytes;
        bool keepOpen;
        {
            std::lock_guard lock(answerMutex);
            bytes = answer_;
            keepOpen = hold;
        }
        if (c.write(bytes) && keepOpen) c.pause(std::chrono::minutes(5));
    }};
    TempHome home;
    const std::string partial = home.file("partial.part");
    const std::string destination = home.file("resumed.bin");
    std::shared_ptr<NetURLSessionManager> manager = NetURLSessionManager::create();
};

// A 206 that continues the partial file must also hold exactly the bytes its range names, so
// the finished file is the range's total (for a total of "*", it ends at the range's last
// byte: the request asked for everything from the offset on). A body short of its range or
// past it, whether its Content-Length says so or its end shows it, fails the task, as does a
// body cut short; the partial file is then left as it was, so its resume data still holds.
TEST_F(ResumedRange, ABodyThatDoesNotFillItsRangeFailsAndKeepsThePartialFile) {
    struct Case {
        const char* name;
        const char* range;
        std::size_t sent;
        Framing framing;
        int code; // 0: the task succeeds
    };
    const char* known = "bytes 1000-9999/10000";
    const char* unknown = "bytes 1000-9999/*";
    const std::vector<Case> cases = {
        {"short, by its length", known, 100, Framing::Length, URLErrorBadServerResponse},
        {"short, chunked", known, 100, Framing::Chunked, URLErrorBadServerResponse},
        {"long, by its length", known, 9500, Framing::Length, URLErrorBadServerResponse},
        {"long, chunked", known, 9500, Framing::Chunked, URLErrorBadServerResponse},
        {"total unknown, short, by its length", unknown, 100, Framing::Length,
         URLErrorBadServerResponse},
        {"total unknown, short, chunked", unknown, 100, Framing::Chunked,
         URLErrorBadServerResponse},
        {"cut short", known, 100, Framing::Cut, URLErrorNetworkConnectionLost},
        {"the whole range, chunked", known, 9000, Framing::Chunked, 0},
        {"the whole range, total unknown", unknown, 9000, Framing::Length, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer(c.range, c.sent, c.framing);
        std::filesystem::remove(destination);
        Result result;
        ASSERT_TRUE(resumeInto(*manager, writePartial(), destination, result));
        ASSERT_TRUE(waitFor([&] { return result.done; }, std::chrono::seconds(60)));
        if (c.code == 0) {
            EXPECT_FALSE(result.error) << result.error->description();
            EXPECT_TRUE(readFile(destination) == resource) << "the file is not the resource";
            continue;
        }
        ASSERT_TRUE(result.error);
        EXPECT_EQ(result.error->domain, kURLErrorDomain);
        EXPECT_EQ(result.error->code, c.code);
        EXPECT_TRUE(result.object.isNil());
        EXPECT_FALSE(std::filesystem::exists(destination)) << "a wrong file was delivered";
        EXPECT_TRUE(partialIsAsItWas()) << readFile(partial).size() << " bytes";
    }
}

// The partial file is gone by the time the answer comes: the range's bytes alone are not the
// resource, so the task fails instead of delivering them as the file.
TEST_F(ResumedRange, APartialFileGoneBeforeTheAnswerFailsTheTask) {
    answer("bytes 1000-9999/10000", 9000, Framing::Length);
    Result result;
    auto task = manager->downloadTaskWithResumeData(
        writePartial(), nullptr,
        [this](const URL&, const std::shared_ptr<HTTPURLResponse>&) {
            return std::optional<URL>(URL::fileURL(destination));
        },
        [&result](auto&, const Value& v, const std::optional<Error>& e) {
            result.object = v;
            result.error = e;
            result.done = true;
        });
    ASSERT_TRUE(task);
    std::filesystem::remove(partial);
    task->resume();
    ASSERT_TRUE(waitFor([&] { return result.done; }, std::chrono::seconds(60)));
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->domain, kURLErrorDomain);
    EXPECT_EQ(result.error->code, URLErrorCannotWriteToFile);
    EXPECT_FALSE(std::filesystem::exists(destination)) << "the range alone was delivered";
}

// A resumed download cancelled halfway (without asking for resume data) gives its partial file
// back as it was: the resume data it began from continues it again.
TEST_F(ResumedRange, ACancelledResumeLeavesThePartialFileAsItWas) {
    answer("bytes 1000-9999/10000", 100, Framing::Cut);
    {
        std::lock_guard lock(answerMutex);
        hold = true;
    }
    std::atomic<std::int64_t> written{0};
    manager->downloadTaskDidWriteData = [&](auto&, auto&, std::int64_t, std::int64_t total,
                                            std::int64_t) { written = total; };
    Result result;
    auto task = resumeInto(*manager, writePartial(), destination, result);
    ASSERT_TRUE(task);
    ASSERT_TRUE(waitFor([&] { return written.load() == 1100; }, std::chrono::seconds(60)));
    task->cancel();
    ASSERT_TRUE(waitFor([&] { return result.done; }, std::chrono::seconds(60)));
    manager->downloadTaskDidWriteData = nullptr;
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code, URLErrorCancelled);
    EXPECT_TRUE(partialIsAsItWas()) << readFile(partial).size() << " bytes";
}

// A 200 (the server ignores ranges, or the resource changed) starts the file over, and the
// partial file goes only once the new one is complete: a 200 cut short leaves it as it was,
// and the same resume data is used again.
TEST_F(ResumedRange, AWholeAnswerCutShortLeavesThePartialFile) {
    const std::string head =
        "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 10000\r\n\r\n";
    const Data resumeData = writePartial();
    for (const bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "whole" : "cut short");
        {
            std::lock_guard lock(answerMutex);
            answer_ = head + (whole ? resource : resource.substr(0, 500));
        }
        Result result;
        ASSERT_TRUE(resumeInto(*manager, resumeData, destination, result));
        ASSERT_TRUE(waitFor([&] { return result.done; }, std::chrono::seconds(60)));
        if (whole) {
            EXPECT_FALSE(result.error) << result.error->description();
            EXPECT_TRUE(readFile(destination) == resource) << "the file is not the resource";
            EXPECT_FALSE(std::filesystem::exists(partial)) << "the stale partial file was left";
        } else {
            ASSERT_TRUE(result.error);
            EXPECT_EQ(result.error->code, URLErrorNetworkConnectionLost);
            EXPECT_FALSE(std::filesystem::exists(destination));
            EXPECT_TRUE(partialIsAsItWas()) << readFile(partial).size() << " bytes";
        }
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
