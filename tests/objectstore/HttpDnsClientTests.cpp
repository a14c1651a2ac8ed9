// Requests of a client with HTTP DNS on go to the cached address and keep the host's name.
#include "StoreFixture.h"

#include "objectstore/httpdns/CSHttpdns.h"
#include "platform/foundation/Date.h"

using namespace cstest;

namespace {
class HttpDnsClientTests : public StoreFixture {
protected:
    void TearDown() override {
        CSHttpdns::sharedInstance()->reset();
        StoreFixture::TearDown();
    }
};
} // namespace

TEST_F(HttpDnsClientTests, TheCachedAddressIsConnectedToUnderTheBucketsHostName) {
    auto configuration = std::make_shared<CSClientConfiguration>();
    configuration->maxRetryCount = 0;
    configuration->isHttpdnsEnable = true;
    auto client = makeClient(configuration);
    const std::string host = std::string(kBucket) + ".cn-local.cs.localhost";
    const double now = qx::Date::now().timeIntervalSince1970();

    // An address nothing listens on: the request fails, so the address was used.
    CSHttpdns::sharedInstance()->setEntry(host, {"127.0.0.2", now + 600});
    EXPECT_TRUE(run(client->putObject(putRequest("dns.txt", "x")))->error());

    CSHttpdns::sharedInstance()->setEntry(host, {"127.0.0.1", now + 600});
    auto put = run(client->putObject(putRequest("dns.txt", "through the address")));
    ASSERT_FALSE(put->error()) << put->error()->description();
    EXPECT_EQ(store->objectBody(kBucket, "dns.txt"), "through the address");
    const auto requests = store->recordedRequests();
    EXPECT_EQ(requests.back().header("Host"), host + ":" + std::to_string(store->port()));
}
