/*
 * Checks how a loaders manager chooses among several loaders for a URL, and what it answers when
 * none accepts. Fake loaders accept one scheme each and count their requests, so the counters show
 * where a request went. They complete inside the request call, which lets the tests check results
 * at once without running a queue. A last test covers the list a new manager starts with.
 */
#include "imaging/download/IMImageLoadersManager.h"
#include "platform/net/URLError.h"

#include <gtest/gtest.h>

using namespace qx;
using namespace qx::imaging;

namespace {

// Takes URLs of one scheme and answers at once with a 1x1 image.
class SchemeLoader : public IMImageLoader {
public:
    explicit SchemeLoader(std::string scheme) : scheme(std::move(scheme)) {}
    std::string scheme;
    int requests = 0;
    bool canRequestImageForURL(const std::optional<URL>& url, IMLoadOptions,
                               const IMLoadContext*) override {
        return url && url->scheme() == scheme;
    }
    IMImageOperationPtr requestImageWithURL(const std::optional<URL>&, IMLoadOptions,
                                            const IMLoadContext*, IMImageLoaderProgressBlock,
                                            IMImageLoaderCompletedBlock completed) override {
        ++requests;
        // The completion runs before this function returns, and there is no operation to cancel,
        // hence the null result.
        completed(std::make_shared<IMImage>(1, 1, Data(4, 0)), std::nullopt, std::nullopt, true);
        return nullptr;
    }
    bool shouldBlockFailedURL(const std::optional<URL>&, const Error&, IMLoadOptions,
                              const IMLoadContext*) override {
        return scheme == "custom";
    }
};

} // namespace

TEST(LoadersManager, LatestAcceptingLoaderWinsAndNoTakerEndsWithUnsupportedURL) {
    IMImageLoadersManager manager;
    auto web = std::make_shared<SchemeLoader>("http");
    auto custom = std::make_shared<SchemeLoader>("custom");
    auto custom2 = std::make_shared<SchemeLoader>("custom");
    manager.setLoaders({web, custom});
    // Added last, so it is asked before the equal loader already in the list. That is why custom
    // stays at 0 requests.
    manager.addLoader(custom2);
    int calls = 0;
    std::optional<Error> error;
    auto record = [&](IMImagePtr, std::optional<Data>, std::optional<Error> e, bool) {
        ++calls;
        error = e;
    };
    manager.requestImageWithURL(URL::parse("custom://a"), 0, nullptr, nullptr, record);
    EXPECT_EQ(custom2->requests, 1);
    EXPECT_EQ(custom->requests, 0);
    manager.requestImageWithURL(URL::parse("http://h/a"), 0, nullptr, nullptr, record);
    EXPECT_EQ(web->requests, 1);
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(error);

    // No loader takes it: one answer, -1002, instead of a load that never ends.
    calls = 0;
    // The null result alone wouldn't tell the caller anything, so the completion must still run
    // exactly once with the error.
    EXPECT_FALSE(manager.requestImageWithURL(URL::parse("ftp://h/a"), 0, nullptr, nullptr, record));
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, URLErrorUnsupportedURL);
    EXPECT_FALSE(manager.canRequestImageForURL(URL::parse("ftp://h/a"), 0, nullptr));
    // The same error is judged for two URLs. The custom loader blocks its own scheme, while a URL
    // that no loader takes is not blocked.
    EXPECT_TRUE(manager.shouldBlockFailedURL(URL::parse("custom://a"), *error, 0, nullptr));
    EXPECT_FALSE(manager.shouldBlockFailedURL(URL::parse("ftp://a"), *error, 0, nullptr));
    manager.removeLoader(custom2);
    manager.removeLoader(custom);
    EXPECT_EQ(manager.loaders().size(), 1u);
}

TEST(LoadersManager, StartsWithTheSharedDownloader) {
    IMImageLoadersManager manager;
    ASSERT_EQ(manager.loaders().size(), 1u);
    EXPECT_FALSE(manager.canRequestImageForURL(std::nullopt, 0, nullptr));
    EXPECT_TRUE(manager.canRequestImageForURL(URL::parse("http://h/a.png"), 0, nullptr));
}
