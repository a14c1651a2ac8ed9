/*
 * Checks which server certificates an HTTPS request accepts under the default policy, under pinned
 * certificates or keys, and with a custom challenge handler. The fixture shares one test authority
 * across the suite and points SSL_CERT_FILE at it for each test, so certificates it issued count
 * as trusted by the system. Most tests start a server with a chosen identity, build a manager with
 * a policy and look at the error of one GET, where no error means the certificate was accepted.
 * PolicyRules asks the policy directly, without a connection.
 */
#include "TestServer.h"
#include "TestSupport.h"
#include "http/NetHTTPSessionManager.h"
#include "support/TempHome.h"

#include "platform/foundation/ErrorObject.h"
#include "platform/net/URLError.h"

#include <gtest/gtest.h>

using namespace qx;
using namespace qx::test;

namespace {

// done is kept apart from error because a successful request ends with no error at all.
struct Result {
    bool done = false;
    std::optional<Error> error;
};

// One GET through the manager; answers the error, if any.
std::optional<Error> fetch(const std::shared_ptr<NetHTTPSessionManager>& manager,
                           const std::string& url) {
    // Shared with both callbacks, so one that arrives after a timeout still writes to live memory.
    auto r = std::make_shared<Result>();
    manager->GET(
        url, Value(), {}, nullptr, [r](auto&, auto&) { r->done = true; },
        [r](auto&, const Error& e) {
            // The error is stored before done is set, so whoever sees done also finds the error.
            r->error = e;
            r->done = true;
        });
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // On a timeout the test is marked as failed here, even though the returned error is empty.
    EXPECT_TRUE(waitFor([r] { return r->done; }));
    return r->error;
}

class TrustTest : public ::testing::Test {
protected:
    // Made once for the suite and freed after its last test, so every test works with the same
    // authority.
    static void SetUpTestSuite() { certificates = new TestCertificates(); }
    static void TearDownTestSuite() { delete certificates; }

    void SetUp() override {
        // The test authority stands in for the system's anchors.
        certificates->writeAuthorityPEM(home.file("ca.pem"));
        // Copied into a string because setenv may invalidate the pointer getenv returned. An empty
        // optional means the variable was not set, which differs from being set to an empty
        // string.
        previous = std::getenv("SSL_CERT_FILE")
                       ? std::optional<std::string>(std::getenv("SSL_CERT_FILE"))
                       : std::nullopt;
        setenv("SSL_CERT_FILE", home.file("ca.pem").c_str(), 1);
    }
    void TearDown() override {
        // The environment belongs to the whole process, so the old state is put back for later
        // tests, also where a test has unset the variable itself.
        if (previous)
            setenv("SSL_CERT_FILE", previous->c_str(), 1);
        else
            unsetenv("SSL_CERT_FILE");
    }

    // The caller owns the server and has to keep it for as long as requests are made to it.
    std::unique_ptr<TestServer> serve(const Identity& id) {
        auto s = std::make_unique<TestServer>(id);
        s->server().Get("/ok", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("{}", "application/json");
        });
        return s;
    }
    std::shared_ptr<NetHTTPSessionManager> managerFor(const TestServer& s,
                                                      std::shared_ptr<NetSecurityPolicy> policy) {
        auto m = NetHTTPSessionManager::initWithBaseURL(URL::parse(s.url("/")));
        // A null policy leaves the manager with the one it was created with.
        if (policy) m->setSecurityPolicy(policy);
        return m;
    }

    static TestCertificates* certificates;
    TempHome home;
    std::optional<std::string> previous;
};

TestCertificates* TrustTest::certificates = nullptr;

// The ASSERT leaves this helper when there is no error, so the lines after it never read an empty
// optional. The error must also name the URL that was requested.
void expectUntrusted(const std::optional<Error>& error, const std::string& url) {
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, kURLErrorDomain);
    EXPECT_EQ(error->code, URLErrorServerCertificateUntrusted) << error->description();
    EXPECT_EQ(error->userInfo.get(kURLErrorFailingURLErrorKey).stringOr(), url);
}

} // namespace

TEST_F(TrustTest, CertificateFromTheAuthorityIsAcceptedWithTheAuthorityPinned) {
    auto server = serve(certificates->serverFor({"localhost"}));
    unsetenv(
        "SSL_CERT_FILE"); // the system does not know the authority: the pin alone carries the trust
    auto pinned = NetSecurityPolicy::policyWithPinningMode(NetSSLPinningModeCertificate,
                                                           {certificates->authority().der()});
    // Lets the chain pass although the system cannot vouch for it. The pinned authority then has
    // to match.
    pinned->allowInvalidCertificates = true;
    EXPECT_FALSE(fetch(managerFor(*server, pinned), server->url("/ok")));
    // Without allowing that, an authority the system does not trust is refused even when pinned.
    pinned->allowInvalidCertificates = false;
    // Server and pin are the same as above and only the flag has changed, so the refusal comes
    // from the flag.
    expectUntrusted(fetch(managerFor(*server, pinned), server->url("/ok")), server->url("/ok"));
}

TEST_F(TrustTest, DefaultPolicyAcceptsAValidChainForTheHost) {
    auto server = serve(certificates->serverFor({"localhost"}));
    EXPECT_FALSE(fetch(managerFor(*server, nullptr), server->url("/ok")));
}

TEST_F(TrustTest, SelfSignedAndWrongHostCertificatesAreRefused) {
    // Signed by its own key, so no chain leads from it to the authority in ca.pem.
    auto selfSigned = serve(TestCertificates::selfSigned("localhost"));
    expectUntrusted(fetch(managerFor(*selfSigned, nullptr), selfSigned->url("/ok")),
                    selfSigned->url("/ok"));
    EXPECT_TRUE(selfSigned->received().empty())
        << "no request may be sent over a refused connection";

    // The chain itself is valid here and only the name is wrong, so this covers the host check
    // alone.
    auto wrongHost = serve(certificates->serverFor({"other.example"}));
    expectUntrusted(fetch(managerFor(*wrongHost, nullptr), wrongHost->url("/ok")),
                    wrongHost->url("/ok"));
    auto pinned = NetSecurityPolicy::policyWithPinningMode(NetSSLPinningModeCertificate,
                                                           {certificates->authority().der()});
    // Pinning the authority that issued the certificate does not make up for the wrong host name.
    expectUntrusted(fetch(managerFor(*wrongHost, pinned), wrongHost->url("/ok")),
                    wrongHost->url("/ok"));
}

TEST_F(TrustTest, CertificatePinningAcceptsOnlyThePinnedServer) {
    Identity a = certificates->serverFor({"localhost"});
    // Same host and same authority as a, so both would pass the default policy and only the pin
    // tells them apart.
    Identity b = certificates->serverFor({"localhost"});
    auto serverA = serve(a), serverB = serve(b);
    auto policy = [&] {
        return NetSecurityPolicy::policyWithPinningMode(NetSSLPinningModeCertificate, {a.der()});
    };
    EXPECT_FALSE(fetch(managerFor(*serverA, policy()), serverA->url("/ok")));
    expectUntrusted(fetch(managerFor(*serverB, policy()), serverB->url("/ok")),
                    serverB->url("/ok"));
}

TEST_F(TrustTest, PublicKeyPinningSurvivesRenewalWithTheSameKey) {
    Identity a = certificates->serverFor({"localhost"});
    // A new certificate around a's key: its bytes differ from the pinned ones, but the public key
    // taken from it is the same.
    Identity renewed = certificates->serverFor({"localhost"}, a.key);
    Identity other = certificates->serverFor({"localhost"});
    auto policy = [&] {
        return NetSecurityPolicy::policyWithPinningMode(NetSSLPinningModePublicKey, {a.der()});
    };
    auto serverA = serve(a), serverRenewed = serve(renewed), serverOther = serve(other);
    EXPECT_FALSE(fetch(managerFor(*serverA, policy()), serverA->url("/ok")));
    EXPECT_FALSE(fetch(managerFor(*serverRenewed, policy()), serverRenewed->url("/ok")));
    // The authority and host are right here too, so the different key is what gets this server
    // refused.
    expectUntrusted(fetch(managerFor(*serverOther, policy()), serverOther->url("/ok")),
                    serverOther->url("/ok"));
}

TEST_F(TrustTest, PolicyRules) {
    Identity a = certificates->serverFor({"localhost"});
    // The chain holds just the server's certificate. The authority is found through SSL_CERT_FILE,
    // which SetUp has set.
    auto trustFor = [](const Identity& id) {
        return std::make_shared<ServerTrust>(std::vector<Data>{id.der()}, "localhost");
    };
    // Invalid certificates allowed with domain validation but no pins: refused for a named domain.
    NetSecurityPolicy lax;
    lax.allowInvalidCertificates = true;
    EXPECT_FALSE(lax.evaluateServerTrust(trustFor(TestCertificates::selfSigned("localhost")),
                                         std::string("localhost")));
    // With no domain given there is no name to validate, so the same policy accepts the same kind
    // of certificate.
    EXPECT_TRUE(
        lax.evaluateServerTrust(trustFor(TestCertificates::selfSigned("localhost")), std::nullopt));
    // Pinned bytes that are no certificate give no key and never match.
    auto junk =
        NetSecurityPolicy::policyWithPinningMode(NetSSLPinningModePublicKey, {Data{1, 2, 3}});
    EXPECT_TRUE(junk->pinnedPublicKeys()->empty());
    // The certificate itself is valid, so an empty set of pinned keys must refuse and not count as
    // having no pins.
    EXPECT_FALSE(junk->evaluateServerTrust(trustFor(a), std::string("localhost")));
    // Certificate mode with a valid chain that holds no pin is refused.
    auto elsewhere = NetSecurityPolicy::policyWithPinningMode(
        NetSSLPinningModeCertificate, {TestCertificates::selfSigned("x").der()});
    EXPECT_FALSE(elsewhere->evaluateServerTrust(trustFor(a), std::string("localhost")));
    // The counterpart to the refusals above: the same trust passes without pins, so it was the
    // pins that failed it.
    EXPECT_TRUE(NetSecurityPolicy::defaultPolicy()->evaluateServerTrust(trustFor(a),
                                                                        std::string("localhost")));
}

// Goes through three kinds of handler answer on one manager, swapping the handler between
// requests: a value of the wrong kind, an error, and a handler that calls the completion.
TEST_F(TrustTest, UnexpectedChallengeAnswerFailsTheTaskInsteadOfRaising) {
    auto server = serve(certificates->serverFor({"localhost"}));
    auto manager = managerFor(*server, nullptr);
    manager->authenticationChallengeHandler = [](auto&, auto&, auto&, ChallengeCompletion) {
        // A string is neither a disposition nor an error, so the task has to end as a cancelled
        // authentication, before any request reaches the server.
        return Value("not an answer");
    };
    auto error = fetch(manager, server->url("/ok"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, URLErrorUserCancelledAuthentication);
    EXPECT_TRUE(server->received().empty());

    // An error answered by the handler becomes the task's error.
    manager->authenticationChallengeHandler = [](auto&, auto&, auto&, ChallengeCompletion) {
        return errorValue(Error("test.domain", 42));
    };
    error = fetch(manager, server->url("/ok"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, "test.domain");
    // A handler that completes the challenge itself.
    manager->authenticationChallengeHandler =
        [](auto&, auto&, const std::shared_ptr<URLAuthenticationChallenge>& c,
           ChallengeCompletion completion) {
            completion(AuthChallengeDisposition::UseCredential,
                       URLCredential::forTrust(c->protectionSpace.serverTrust));
            // The decision has already gone through completion, so the returned Value is left
            // empty.
            return Value();
        };
    EXPECT_FALSE(fetch(manager, server->url("/ok")));
}
