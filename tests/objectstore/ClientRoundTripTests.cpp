// Objects put, read, listed and removed through the client against the local store.
#include "StoreFixture.h"

using namespace cstest;

namespace {
class ClientRoundTripTests : public StoreFixture {};
} // namespace

TEST_F(ClientRoundTripTests, KeysWithAwkwardCharactersRoundTripExactly) {
    auto client = makeClient();
    // The keys hold characters that URL encoding, signing or path handling could change: blanks,
    // plus and percent signs, non-ASCII text and dot segments.
    const std::vector<std::string> keys = {"plain.txt", "with blank.txt", "plus+sign",
                                           "per%cent",  "便签/图片.png",  "a/b/c.txt",
                                           "a/../b",    "./dot",          "tilde~*'()"};
    for (const auto& key : keys) {
        SCOPED_TRACE(key);
        auto put = run(client->putObject(putRequest(key, "body of " + key)));
        ASSERT_FALSE(put->error()) << put->error()->description();
        // Reads the store directly, so a key that is wrongly encoded in the same way by put and
        // get cannot pass by cancelling itself out.
        EXPECT_EQ(store->objectBody(kBucket, key), "body of " + key);
        auto get = run(client->getObject(getRequest(key)));
        ASSERT_FALSE(get->error()) << get->error()->description();
        auto result = resultOf<CSGetObjectResult>(get);
        ASSERT_TRUE(result && result->downloadedData);
        EXPECT_EQ(qx::stringFromData(*result->downloadedData), "body of " + key);
        EXPECT_EQ(result->httpResponseCode, 200);
        EXPECT_TRUE(result->requestId.has_value());
    }
    auto keysInStore = store->objectKeys(kBucket);
    // Nine keys must give nine objects; if "a/../b" or "./dot" were shortened on the way, the
    // direct lookup above would already have failed.
    EXPECT_EQ(keysInStore.size(), keys.size());
}

TEST_F(ClientRoundTripTests, TheHostHeaderNamesTheStoresPortAndTheSignatureStillHolds) {
    auto put = run(makeClient()->putObject(putRequest("hosted.txt", "with port")));
    ASSERT_FALSE(put->error()) << put->error()->description();
    EXPECT_EQ(store->objectBody(kBucket, "hosted.txt"), "with port");
    auto requests = store->recordedRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].status, 200);
    // The port belongs to the Host header because it is not the default one, and status 200 shows
    // that the store accepted the signed request with it.
    EXPECT_EQ(requests[0].header("Host"),
              std::string(kBucket) + ".cn-local.cs.localhost:" + std::to_string(store->port()));
    EXPECT_TRUE(requests[0].header("Authorization").has_value());
}
