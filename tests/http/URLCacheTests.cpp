// The session's URL cache against a loopback server: kept responses revalidated with their
// validators, 304 answers delivered as the kept response, the manager's caching hooks, bounds.
#include "TestServer.h"
#include "TestSupport.h"
#include "http/NetHTTPResponseSerializer.h"
#include "http/NetURLSessionManager.h"
#include "platform/net/URLCache.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

using namespace qx;
using qx::test::TestServer;

namespace {

// Members are built in the order they are declared and destroyed in reverse. The folder therefore
// exists before the cache that lives in it, and the manager, declared last, goes before the server
// and cache it uses.
struct CacheFixture : ::testing::Test {
    void SetUp() override {
        dispatch::MainLoop::bindToCurrentThread();
        // Answers "v<version>" with an entity tag and a date; a matching If-None-Match gets 304.
        server.server().Get("/doc", [this](const httplib::Request& req, httplib::Response& res) {
            // The quotes are part of the entity tag: version 1 gives "v1" with its quotes, and the
            // header is compared with that exact text.
            std::string tag = "\"v" + std::to_string(version.load()) + "\"";
            // Both validators are set before the branch, so a 304 carries them as well as a 200.
            res.set_header("ETag", tag);
            res.set_header("Last-Modified", "Sat, 12 Dec 2026 10:00:00 GMT");
            if (req.get_header_value("If-None-Match") == tag) {
                res.status = 304;
                return;
            }
            res.set_content("body v" + std::to_string(version.load()), "text/plain");
        });
        server.server().Get("/plain", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("no validators", "text/plain");
        });
        server.server().Get("/secret", [](const httplib::Request&, httplib::Response& res) {
            // The answer has a tag and could be revalidated, so it is the no-store directive that
            // has to keep it out of the cache.
            res.set_header("ETag", "\"s\"");
            res.set_header("Cache-Control", "private, no-store");
            res.set_content("secret", "text/plain");
        });
        auto configuration = URLSessionConfiguration::defaultSessionConfiguration();
        // The configuration shares the fixture's cache object, so a test can look directly into
        // what the session stored.
        configuration.urlCache = cache;
        manager = NetURLSessionManager::create(configuration);
        manager->setResponseSerializer(NetHTTPResponseSerializer::serializer());
    }
    // GoogleTest runs this even after a failed ASSERT has ended the test body, so the session is
    // invalidated while the server and the cache still exist.
    void TearDown() override { manager->invalidateSessionCancelingTasks(true, false); }

    struct Result {
        bool done = false;
        int status = 0;
        std::string body;
        std::optional<Error> error;
    };
    // Sends one GET and blocks until its completion has run. The result is held by shared pointer
    // in the callback too, so a completion that comes after the wait has given up still writes to
    // live memory. Policy 0 is the one under which the tests expect validators to be sent.
    Result get(const std::string& path, std::uint64_t policy = 0) {
        URLRequest request(URL::parse(server.url(path)));
        request.cachePolicy = policy;
        auto result = std::make_shared<Result>();
        auto task = manager->dataTaskWithRequest(
            request, nullptr, nullptr,
            [result](const std::shared_ptr<HTTPURLResponse>& response, const Value& object,
                     const std::optional<Error>& error) {
                // A request that failed without any response leaves the status at 0.
                result->status = response ? response->statusCode() : 0;
                if (const Data* d = object.data()) result->body.assign(d->begin(), d->end());
                result->error = error;
                // Set last, because the waiting predicate looks at this flag alone and the other
                // fields must be filled by then.
                result->done = true;
            });
        task->resume();
        // An EXPECT, since ASSERT cannot be used in a function that returns a value. After a
        // timeout the caller gets a result with done still false.
        EXPECT_TRUE(test::waitFor([&] { return result->done; }));
        return *result;
    }
    // Waits until the cache holds an answer for the path (it is stored after the completion
    // may already have run).
    CachedURLResponsePtr kept(const std::string& path) {
        URLRequest request(URL::parse(server.url(path)));
        CachedURLResponsePtr found;
        // The predicate assigns as it polls, so the object returned is the one that ended the
        // wait. After five seconds without an answer the result is null, which callers check with
        // ASSERT_TRUE.
        test::waitFor([&] { return (found = cache->cachedResponseForRequest(request)) != nullptr; },
                      std::chrono::seconds(5));
        return found;
    }
    // Gives the If-None-Match value of each request for the path, in the order the server recorded
    // them. A request sent without the header shows as an empty string, so {"", "\"v1\""} means
    // one plain request and then one conditional request.
    std::vector<std::string> conditionals(const std::string& path) {
        std::vector<std::string> out;
        for (const auto& r : server.received())
            if (r.target == path) out.push_back(r.header("If-None-Match"));
        return out;
    }

    qx::test::TempHome home;
    // Room for 1 MiB in memory and 4 MiB on disk, far above the few bytes of these bodies, so a
    // missing entry is not explained by lack of space.
    std::shared_ptr<URLCache> cache =
        std::make_shared<URLCache>(1 << 20, 4 << 20, home.file("URLCache"));
    // Atomic because the test changes it while the handler reads it on a server thread.
    std::atomic<int> version{1};
    TestServer server;
    std::shared_ptr<NetURLSessionManager> manager;
};

} // namespace

TEST_F(CacheFixture, AnUnchangedResourceIsAnsweredFromTheCacheAfterA304) {
    auto first = get("/doc");
    EXPECT_EQ(first.body, "body v1");
    // Without this wait the second request could leave before the first answer is stored, and it
    // would then carry no tag.
    ASSERT_TRUE(kept("/doc"));
    auto second = get("/doc");
    EXPECT_FALSE(second.error);
    // The caller sees the kept answer, not the server's empty 304.
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(second.body, "body v1");
    EXPECT_EQ(conditionals("/doc"), (std::vector<std::string>{"", "\"v1\""}));
    auto requests = server.received();
    EXPECT_EQ(requests.back().header("If-Modified-Since"), "Sat, 12 Dec 2026 10:00:00 GMT");
}

TEST_F(CacheFixture, AChangedResourceReplacesTheKeptOne) {
    get("/doc");
    ASSERT_TRUE(kept("/doc"));
    // From here the stored tag "v1" no longer matches the server's "v2", so the conditional
    // request gets a full 200 instead of a 304.
    version = 2;
    EXPECT_EQ(get("/doc").body, "body v2");
    // The old entry would satisfy kept() at once, so the wait compares the bytes until the new
    // body has taken its place.
    ASSERT_TRUE(test::waitFor(
        [&] { return kept("/doc")->data() == Data{'b', 'o', 'd', 'y', ' ', 'v', '2'}; }));
    // The next request asks with the new tag.
    get("/doc");
    EXPECT_EQ(conditionals("/doc").back(), "\"v2\"");
}

TEST_F(CacheFixture, PoliciesOtherThanTheProtocolsSendNoValidators) {
    get("/doc");
    ASSERT_TRUE(kept("/doc"));
    // The cache holds a tagged answer at this point, so the empty header expected below comes from
    // the policy and not from an empty cache.
    auto reload = get("/doc", 1);
    EXPECT_EQ(reload.body, "body v1");
    EXPECT_EQ(conditionals("/doc").back(), "");
}

TEST_F(CacheFixture, NoStoreAndRefusedResponsesAreNotKept) {
    get("/secret");
    int offered = 0;
    // Set after /secret has been fetched, so the count is about /plain. That response has no
    // validators and is still offered to the hook.
    manager->dataTaskWillCacheResponse = [&](auto&, auto&, const CachedURLResponsePtr& proposed) {
        ++offered;
        EXPECT_EQ(proposed->response()->statusCode(), 200);
        // A null answer from the hook refuses storage.
        return CachedURLResponsePtr();
    };
    get("/plain");
    // The hook may run after the completion that get() waits for, so the count is polled.
    EXPECT_TRUE(test::waitFor([&] { return offered == 1; }));
    get("/plain");
    // Looked up directly, because kept() would spend its full five seconds waiting for an entry
    // that should be absent.
    EXPECT_EQ(cache->cachedResponseForRequest(URLRequest(URL::parse(server.url("/secret")))),
              nullptr);
    EXPECT_EQ(cache->cachedResponseForRequest(URLRequest(URL::parse(server.url("/plain")))),
              nullptr);
}

TEST_F(CacheFixture, TheWillCacheHookChoosesWhatIsKept) {
    manager->dataTaskWillCacheResponse = [](auto&, auto&, const CachedURLResponsePtr& proposed) {
        // Starts from a copy of the server's headers so that the ETag stays with the replacement.
        // The conditional request, and so the 304 below, depends on it.
        HTTPHeaders headers = proposed->response()->allHeaderFields();
        headers.set("X-Kept", std::string("yes"));
        auto response =
            std::make_shared<HTTPURLResponse>(proposed->response()->url(), 200, headers);
        return std::make_shared<const CachedURLResponse>(response, Data{'m', 'i', 'n', 'e'});
    };
    get("/doc");
    auto stored = kept("/doc");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->response()->valueForHTTPHeaderField("X-Kept"), "yes");
    // A 304 is answered with what the hook kept.
    EXPECT_EQ(get("/doc").body, "mine");
}

TEST_F(CacheFixture, TheDownloadTaskHookIsCalledAndTheDelegateFollows) {
    // The session never turns a data task into a download; the manager's handling is called
    // directly, as a session that did would.
    std::shared_ptr<URLSessionTask> seenData, seenDownload;
    manager->dataTaskDidBecomeDownloadTask = [&](auto&, const auto& data, const auto& download) {
        seenData = data;
        seenDownload = download;
    };
    // Neither task is resumed here. They serve as two identities between which the delegate is
    // moved.
    auto dataTask = manager->dataTaskWithRequest(URLRequest(URL::parse(server.url("/plain"))),
                                                 nullptr, nullptr, nullptr);
    auto download =
        manager->session()->downloadTaskWithRequest(URLRequest(URL::parse(server.url("/plain"))));
    auto delegate = manager->delegateForTask(dataTask);
    ASSERT_TRUE(delegate);
    manager->didBecomeDownloadTask(manager->session(), dataTask, download);
    // The delegate is moved and not shared: the download task now finds it and the data task finds
    // none.
    EXPECT_EQ(manager->delegateForTask(download), delegate);
    EXPECT_FALSE(manager->delegateForTask(dataTask));
    EXPECT_EQ(seenData, dataTask);
    EXPECT_EQ(seenDownload, download);
    dataTask->cancel();
    download->cancel();
}

TEST(URLCacheBounds, MemoryAndDiskStayWithinTheirCapacitiesDroppingTheOldestFirst) {
    qx::test::TempHome home;
    URLCache cache(16 * 1024, 80 * 1024, home.file("bounded"));
    auto request = [](int i) {
        return URLRequest(URL::parse("http://example.test/" + std::to_string(i)));
    };
    // The bodies add up to 30 x 500 + 30 x 3000 = 105,000 bytes against a disk bound of 81,920, so
    // older entries have to be dropped along the way.
    for (int i = 0; i < 60; ++i) {
        auto response = std::make_shared<HTTPURLResponse>(request(i).url, 200, HTTPHeaders());
        // Even ones kept in memory and on disk, odd ones too large for memory.
        Data body(i % 2 ? 3000 : 500, static_cast<std::uint8_t>(i));
        cache.storeCachedResponse(std::make_shared<CachedURLResponse>(response, body), request(i));
        // Checked after every store, so an overshoot that a later store would correct still fails.
        EXPECT_LE(cache.currentMemoryUsage(), cache.memoryCapacity());
        EXPECT_LE(cache.currentDiskUsage(), cache.diskCapacity());
    }
    // Lower bounds as well, since a cache that threw everything away would pass the checks above:
    // more than 40,960 bytes on disk and more than 8,192 in memory.
    EXPECT_GT(cache.currentDiskUsage(), cache.diskCapacity() / 2);
    EXPECT_LT(cache.currentMemoryUsage(), 16u * 1024);
    EXPECT_GT(cache.currentMemoryUsage(), 8u * 1024);
    EXPECT_EQ(cache.cachedResponseForRequest(request(0)), nullptr);
    EXPECT_EQ(cache.cachedResponseForRequest(request(1)), nullptr);
    auto last = cache.cachedResponseForRequest(request(59));
    ASSERT_TRUE(last);
    // Each body is filled with its own index, so an answer stored under the wrong URL would show.
    EXPECT_EQ(last->data(), Data(3000, 59));
    // Too large for either: not kept, and an older answer for the URL goes too.
    auto big = std::make_shared<CachedURLResponse>(
        std::make_shared<HTTPURLResponse>(request(59).url, 200, HTTPHeaders()), Data(10000, 1));
    // The 10,000 bytes are less than the whole disk capacity, so the refusal comes from a limit on
    // a single entry.
    cache.storeCachedResponse(big, request(59));
    EXPECT_EQ(cache.cachedResponseForRequest(request(59)), nullptr);

    // A new cache over the same folder finds what is on disk, within the bound.
    URLCache reopened(16 * 1024, 80 * 1024, home.file("bounded"));
    EXPECT_LE(reopened.currentDiskUsage(), reopened.diskCapacity());
    // Entry 58 is a small one that the first cache could answer from memory. The new object starts
    // with no memory of it, so finding it shows that it was written to disk too.
    auto again = reopened.cachedResponseForRequest(request(58));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->data(), Data(500, 58));
    EXPECT_EQ(again->response()->statusCode(), 200);
}

TEST(URLCacheBounds, ADamagedFileIsDroppedNotServed) {
    qx::test::TempHome home;
    const std::string folder = home.file("damaged");
    URLRequest request(URL::parse("http://example.test/x"));
    {
        // A memory capacity of 0 leaves the disk as the sole place to answer from. The block ends
        // this cache before its file is altered.
        URLCache cache(0, 1 << 20, folder);
        auto response = std::make_shared<HTTPURLResponse>(request.url, 200, HTTPHeaders());
        cache.storeCachedResponse(std::make_shared<CachedURLResponse>(response, Data(100, 7)),
                                  request);
        ASSERT_TRUE(cache.cachedResponseForRequest(request));
    }
    // Cut every kept file short.
    int cut = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // The body alone has 100 bytes, so 30 cannot hold the whole entry.
        std::filesystem::resize_file(entry.path(), 30);
        ++cut;
    }
    // Makes sure there was a file to damage, otherwise the null lookup below would prove nothing.
    ASSERT_EQ(cut, 1);
    URLCache cache(0, 1 << 20, folder);
    EXPECT_EQ(cache.cachedResponseForRequest(request), nullptr);
    // The damaged file must stop counting towards the disk usage, as well as not being served.
    EXPECT_EQ(cache.currentDiskUsage(), 0u);
    // A GET only: other methods are neither kept nor looked up.
    URLRequest post = request;
    post.httpMethod = "POST";
    EXPECT_FALSE(URLCache::isCacheableRequest(post));
}
