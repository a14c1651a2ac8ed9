// The signed layer and redirects: a request signed for one server is never sent to another
// origin; within its origin a redirect is followed with the signed headers.
#include "sync/support/CaptureServer.h"
#include "sync/support/SyncTestFixture.h"

#include "platform/net/URLError.h"
#include "sync/QXHttpsRequest.h"

using namespace qx;
using namespace qx::test;

namespace {

class HttpsRequestRedirect : public SyncTestFixture {
protected:
    struct Outcome {
        Completion<Value> success;
        Completion<Error> failure;
    };
    // A signed GET of "/probe" at the origin server, run to its end.
    std::shared_ptr<Outcome> signedProbe() {
        auto outcome = std::make_shared<Outcome>();
        QXHttpsRequest::get(origin.baseURL() + "/probe", Value(), Dictionary(), true,
                            outcome->success.block(), outcome->failure.block());
        EXPECT_TRUE(runUntil([&] { return outcome->success.done() || outcome->failure.done(); }));
        return outcome;
    }

    CaptureServer origin;
    CaptureServer elsewhere; // 127.0.0.1 as well, another port
};

TEST_F(HttpsRequestRedirect, ARedirectToAnotherOriginEndsWithAnErrorAndNothingIsSentThere) {
    ASSERT_TRUE(signIn());
    const std::string port = elsewhere.baseURL().substr(elsewhere.baseURL().rfind(':'));
    const std::vector<std::string> targets = {
        elsewhere.baseURL() + "/landing",       // another port
        "http://localhost" + port + "/landing", // another host (and port)
    };
    for (const auto& target : targets) {
        SCOPED_TRACE(target);
        origin.setRedirect("/probe", target);
        const std::size_t sent = origin.received().size();
        auto outcome = signedProbe();
        ASSERT_TRUE(outcome->failure.done());
        EXPECT_FALSE(outcome->success.done());
        const Error& error = outcome->failure.get<0>();
        EXPECT_EQ(error.domain, kURLErrorDomain);
        EXPECT_EQ(error.code, URLErrorBadServerResponse) << error.description();
        EXPECT_EQ(origin.received().size(), sent + 1); // asked once, not again
        EXPECT_TRUE(elsewhere.received().empty());
    }
}

TEST_F(HttpsRequestRedirect, ARedirectWithinTheOriginIsFollowedWithTheSignedHeaders) {
    ASSERT_TRUE(signIn());
    origin.setRedirect("/probe", "/landing");
    auto outcome = signedProbe();
    ASSERT_TRUE(outcome->success.done());
    auto arrived = origin.last();
    EXPECT_EQ(arrived.target, "/landing");
    EXPECT_EQ(arrived.header("SessionId"), sessionId());
    EXPECT_TRUE(arrived.has("Signature"));
    EXPECT_TRUE(arrived.has("Nonce"));
}

} // namespace
