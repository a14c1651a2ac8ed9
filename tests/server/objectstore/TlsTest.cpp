// The store behind TLS with a CA and a wildcard certificate made at test time.
#include "StoreTestSupport.h"
#include "TestCertificates.h"

#include <curl/curl.h>

namespace qx::server::test {

class TlsTest : public StoreTest {
protected:
    // Replaces StoreTest::SetUp without calling it, so the store starts once, already with its
    // certificate. The certificates must exist first, as the options take their paths.
    void SetUp() override {
        certs_ = testing::makeTestCertificates(
            dir_.path() / "tls",
            {"cn-local.cs.localhost", "*.cn-local.cs.localhost", "*.bound.localhost", "127.0.0.1"});
        ObjectStoreOptions options;
        options.dataDir = dir_.path() / "store";
        options.certFile = certs_.certFile;
        options.keyFile = certs_.keyFile;
        startStore(options);
    }
    testing::CertificateFiles certs_;
};

TEST_F(TlsTest, VirtualHostEndpointIsTrustedThroughTheTestCa) {
    ASSERT_TRUE(store_->isTls());
    EXPECT_EQ(store_->virtualHostEndpoint().rfind("https://cn-local.cs.localhost:", 0), 0u);
    SignedCall c;
    c.method = "PUT";
    c.key = c.encodedKey = "secure.txt";
    c.body = "over tls";
    c.caFile = certs_.caFile;
    // The wildcard stands for one label, so "*.cn-local.cs.localhost" covers
    // "bkt.cn-local.cs.localhost". The bucket is in the host here, while send() still signs
    // "/bkt/secure.txt".
    c.baseUrl = "https://bkt.cn-local.cs.localhost:" + std::to_string(store_->port());
    auto reply = send(c);
    ASSERT_EQ(reply.curlCode, CURLE_OK);
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(store_->objectBody("bkt", "secure.txt"), "over tls");
}

// The CA is the right one in the first call, so the name alone causes the refusal. The second call
// turns this round: a host the certificate covers, but a CA file that does not exist.
TEST_F(TlsTest, AHostTheCertificateDoesNotNameIsRefused) {
    HttpCall call;
    call.url = "https://other.localhost:" + std::to_string(store_->port()) + "/bkt/k";
    call.caFile = certs_.caFile;
    EXPECT_EQ(perform(call).curlCode, CURLE_PEER_FAILED_VERIFICATION);

    call.url = "https://bkt.cn-local.cs.localhost:" + std::to_string(store_->port()) + "/k";
    call.caFile = (dir_.path() / "missing.pem").string();
    EXPECT_NE(perform(call).curlCode, CURLE_OK) << "without the CA nothing is trusted";
}

} // namespace qx::server::test
