// The client against the store behind TLS: trust comes from the system anchors, which the tests
// point at a CA made at test time through SSL_CERT_FILE.
#include "StoreFixture.h"
#include "TestCertificates.h"

#include <cstdlib>
#include <optional>

using namespace cstest;

namespace {

// Sets an environment variable for the life of the object and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

class HttpsTests : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        // The plain store of the fixture makes way for one behind TLS on the same data.
        store->stop();
        certs = qx::server::testing::makeTestCertificates(
            home.file("tls"), {"cn-local.cs.localhost", "*.cn-local.cs.localhost"});
        qx::server::ObjectStoreOptions options;
        options.dataDir = home.file("store");
        options.certFile = certs.certFile;
        options.keyFile = certs.keyFile;
        store = std::make_unique<qx::server::ObjectStoreServer>(options);
        std::string error;
        ASSERT_TRUE(store->start(&error)) << error;
        ASSERT_TRUE(store->isTls());
        store->addCredentials(kAccessKey, kSecret);
        trust.emplace("SSL_CERT_FILE", certs.caFile);
    }
    void TearDown() override {
        StoreFixture::TearDown();
        trust.reset();
    }
    std::string endpointFor(const std::string& host) const {
        return "https://" + host + ":" + std::to_string(store->port());
    }

    qx::server::testing::CertificateFiles certs;
    std::optional<ScopedEnv> trust;
};

} // namespace

TEST_F(HttpsTests, AVirtualHostEndpointIsTrustedThroughTheTestCa) {
    const std::string endpoint = store->virtualHostEndpoint();
    ASSERT_EQ(endpoint.rfind("https://cn-local.cs.localhost:", 0), 0u) << endpoint;
    auto client = makeClient(nullptr, nullptr, endpoint);
    auto put = run(client->putObject(putRequest("secure.txt", "over tls")));
    ASSERT_FALSE(put->error()) << put->error()->description();
    EXPECT_EQ(store->objectBody(kBucket, "secure.txt"), "over tls");

    auto get = run(client->getObject(getRequest("secure.txt")));
    ASSERT_FALSE(get->error()) << get->error()->description();
    auto result = resultOf<CSGetObjectResult>(get);
    ASSERT_TRUE(result && result->downloadedData);
    EXPECT_EQ(qx::stringFromData(*result->downloadedData), "over tls");
    auto requests = store->recordedRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].host, std::string(kBucket) + ".cn-local.cs.localhost");
}

TEST_F(HttpsTests, AHostTheCertificateDoesNotNameIsRefused) {
    // The bucket's host under another service domain: the certificate names only
    // "*.cn-local.cs.localhost", so the handshake must fail before any request is sent.
    auto client = makeClient(nullptr, nullptr, endpointFor("cn-other.cs.localhost"));
    auto put = run(client->putObject(putRequest("refused.txt", "never stored")));
    ASSERT_TRUE(put->error());
    EXPECT_EQ(put->error()->domain, CSClientErrorDomain);
    EXPECT_EQ(put->error()->code, 6) << put->error()->description();
    EXPECT_EQ(store->requestCount(), 0u);
    EXPECT_FALSE(store->objectBody(kBucket, "refused.txt").has_value());
}

TEST_F(HttpsTests, WithoutTheTestCaNothingIsTrusted) {
    trust.reset();
    ScopedEnv systemOnly("SSL_CERT_FILE", home.file("no-such-ca.pem"));
    auto client = makeClient(nullptr, nullptr, store->virtualHostEndpoint());
    auto put = run(client->putObject(putRequest("untrusted.txt", "never stored")));
    ASSERT_TRUE(put->error());
    EXPECT_EQ(put->error()->code, 6) << put->error()->description();
    EXPECT_EQ(store->requestCount(), 0u);
}

TEST_F(HttpsTests, ACrossOriginRedirectIsTrustedByTheNewHostNotTheOld) {
    // The other server holds a certificate for the store's names; it is reached as 127.0.0.1,
    // which that certificate does not name, so the hop must fail before anything is sent.
    qx::server::ObjectStoreOptions options;
    options.dataDir = home.file("other-store");
    options.certFile = certs.certFile;
    options.keyFile = certs.keyFile;
    qx::server::ObjectStoreServer other(options);
    std::string error;
    ASSERT_TRUE(other.start(&error)) << error;
    ASSERT_TRUE(other.createBucket(kBucket));
    ASSERT_TRUE(other.putObject(kBucket, "a.txt", "from the other server"));
    ASSERT_TRUE(store->putObject(kBucket, "a.txt", "at the store"));
    qx::server::StoreFault redirect;
    redirect.method = "GET";
    redirect.status = 307;
    redirect.body = " ";
    redirect.headers = {{"Location", "https://127.0.0.1:" + std::to_string(other.port()) + "/" +
                                         kBucket + "/a.txt"}};
    store->injectFault(redirect);

    auto client = makeClient(nullptr, nullptr, store->virtualHostEndpoint());
    auto get = run(client->getObject(getRequest("a.txt")));
    ASSERT_TRUE(get->error());
    EXPECT_EQ(get->error()->code, 6) << get->error()->description();
    EXPECT_EQ(store->requestCount(), 1u);
    EXPECT_EQ(other.requestCount(), 0u);
    other.stop();
}
