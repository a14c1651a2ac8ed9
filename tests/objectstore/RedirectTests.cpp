// An object-store request redirected by the store to another origin: what reaches the other
// server. The client sets the bucket's Host itself; it names the store, never the other server.
#include "StoreFixture.h"

#include "objectstore/CSObjectRecords.h"

using namespace cstest;
using qx::server::StoreFault;

namespace {

class RedirectTests : public StoreFixture {};

TEST_F(RedirectTests, ACrossOriginRedirectSendsNeitherTheStoresHostNorItsSignature) {
    // Another store on another port, whose copy of the object anyone may read.
    qx::server::ObjectStoreOptions options;
    options.dataDir = home.file("other-store");
    qx::server::ObjectStoreServer other(options);
    std::string error;
    ASSERT_TRUE(other.start(&error)) << error;
    ASSERT_TRUE(other.createBucket(kBucket));
    ASSERT_TRUE(other.putObject(kBucket, "a.txt", "from the other store"));
    ASSERT_TRUE(other.setObjectAcl(kBucket, "a.txt", "public-read"));
    ASSERT_TRUE(store->putObject(kBucket, "a.txt", "at the store"));
    const std::string otherHost =
        std::string(kBucket) + ".cn-local.cs.localhost:" + std::to_string(other.port());
    StoreFault redirect;
    redirect.method = "GET";
    redirect.status = 307;
    redirect.body = " ";
    redirect.headers = {{"Location", "http://" + otherHost + "/a.txt"}};
    store->injectFault(redirect);

    auto client = makeClient();
    auto get = run(client->getObject(getRequest("a.txt")));
    ASSERT_FALSE(get->error()) << get->error()->description();
    auto result = resultOf<CSGetObjectResult>(get);
    ASSERT_TRUE(result && result->downloadedData);
    EXPECT_EQ(qx::stringFromData(*result->downloadedData), "from the other store");

    // The store saw its own Host and the signature; the other store its own Host and none.
    auto asked = store->recordedRequests();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].header("Host"),
              std::string(kBucket) + ".cn-local.cs.localhost:" + std::to_string(store->port()));
    EXPECT_TRUE(asked[0].header("Authorization"));
    auto arrived = other.recordedRequests();
    ASSERT_EQ(arrived.size(), 1u);
    EXPECT_EQ(arrived[0].header("Host"), otherHost);
    EXPECT_FALSE(arrived[0].header("Authorization"));
    other.stop();
}

} // namespace
