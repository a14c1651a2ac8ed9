// Who may do what: header signatures, presigned URLs, temporary credentials, clock skew, ACLs.
#include "StoreTestSupport.h"

using namespace std::chrono_literals;

namespace qx::server::test {

// Checks how the store decides on a request: by a signature in the headers, by one in the URL, by
// temporary credentials, or by the ACL when there is no signature. Calls go through SignedCall and
// send when the signature should match what is sent, and through HttpCall and perform when the
// test needs a presigned, mismatched or unsigned request. Several tests read a key that does not
// exist, so that NoSuchKey means the signature was accepted. Where time matters, the store's clock
// is replaced or shifted instead of waiting.
class SignatureTest : public StoreTest {};

TEST_F(SignatureTest, SignedPutAndGetRoundTripWithDigestHeaders) {
    std::string body = "hello object store";
    auto put = StoreTest::put("notes/a.txt", body);
    ASSERT_EQ(put.status, 200) << put.body;
    EXPECT_EQ(put.header("x-cs-hash-crc64ecma"), std::to_string(xzCrc64(body)));
    EXPECT_FALSE(put.header("x-cs-request-id").empty());
    EXPECT_FALSE(put.header("date").empty());
    EXPECT_FALSE(put.header("etag").empty());

    auto got = get("notes/a.txt");
    ASSERT_EQ(got.status, 200);
    EXPECT_EQ(got.body, body);
    // The ETag given for the upload must be the one a later read reports, so a client can compare
    // the two.
    EXPECT_EQ(got.header("etag"), put.header("etag"));
    EXPECT_EQ(got.header("x-cs-hash-crc64ecma"), std::to_string(xzCrc64(body)));
}

TEST_F(SignatureTest, SignsContentTypeMd5AndSortedCsHeadersButNotOtherSpellings) {
    SignedCall c;
    c.method = "PUT";
    c.key = "k.png";
    c.encodedKey = "k.png";
    c.body = "png bytes";
    c.contentType = "image/png";
    c.contentMd5 = md5Base64(c.body);
    // The headers are given out of order on purpose: the store sorts them before checking, so the
    // signer has to sort them too. The mixed-case one is sent but left out of the signature.
    c.headers = {{"x-cs-meta-b", "2"}, {"x-cs-meta-a", "1"}, {"X-Cs-Meta-C", "3"}};
    auto reply = send(c);
    ASSERT_EQ(reply.status, 200) << reply.body;
    auto info = store_->objectInfo("bkt", "k.png");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->contentType, "image/png");
    EXPECT_EQ(info->meta.at("x-cs-meta-a"), "1");

    // The mixed-case header is not part of the string to sign: signing it breaks the signature.
    auto tampered = c;
    // Spelled in lower case, the third header does enter the string to sign. The signature made
    // from it uses the right secret but covers one line more than the store will compute.
    tampered.headers = {{"x-cs-meta-b", "2"}, {"x-cs-meta-a", "1"}, {"x-cs-meta-c", "3"}};
    std::string goodSignature = hmacSha1Base64(c.secret, stringToSign(tampered));
    // Built by hand because send would sign the headers it sends, and here the two must differ.
    HttpCall raw;
    raw.method = "PUT";
    raw.url = store_->pathStyleEndpoint() + "/bkt/k.png";
    raw.body = c.body;
    raw.headers = {{"X-Cs-Meta-C", "3"},
                   {"x-cs-meta-a", "1"},
                   {"x-cs-meta-b", "2"},
                   {"Date", httpDate(c.date)},
                   {"Content-Type", "image/png"},
                   {"Content-MD5", c.contentMd5},
                   {"Authorization", std::string("CS ") + kAccessKeyId + ":" + goodSignature}};
    auto refused = perform(raw);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.errorCode(), "SignatureDoesNotMatch");
}

TEST_F(SignatureTest, RefusalsCarryTheirErrorDocuments) {
    struct Case {
        const char* name;
        // Each case makes one change to a call that is otherwise valid, so the reply can be traced
        // to that change.
        std::function<void(SignedCall&)> change;
        long status;
        const char* code;
    };
    // The pair of 14 and 16 minutes encloses the permitted skew. The 14-minute case passes the
    // clock check and therefore ends in NoSuchKey, as the key does not exist.
    std::vector<Case> cases = {
        {"wrong secret", [](SignedCall& c) { c.secret = "wrong"; }, 403, "SignatureDoesNotMatch"},
        {"unknown key id", [](SignedCall& c) { c.accessKeyId = "NOSUCHKEY"; }, 403,
         "InvalidAccessKeyId"},
        {"16 minutes slow", [](SignedCall& c) { c.date -= 16min; }, 403, "RequestTimeTooSkewed"},
        {"16 minutes fast", [](SignedCall& c) { c.date += 16min; }, 403, "RequestTimeTooSkewed"},
        {"14 minutes off", [](SignedCall& c) { c.date -= 14min; }, 404, "NoSuchKey"},
        {"no signature", [](SignedCall& c) { c.secret.clear(); }, 403, "AccessDenied"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        SignedCall c;
        c.key = "missing";
        c.encodedKey = "missing";
        tc.change(c);
        auto reply = send(c);
        EXPECT_EQ(reply.status, tc.status);
        EXPECT_EQ(reply.errorCode(), tc.code) << reply.body;
        EXPECT_NE(reply.body.find("<RequestId>"), std::string::npos);
        EXPECT_EQ(reply.header("content-type"), "application/xml");
    }
}

TEST_F(SignatureTest, SkewIsJudgedByTheStoreClockWhoseDateTheReplyCarries) {
    // Cut to whole seconds because HTTP dates carry no fractions, and the reply's date is compared
    // exactly.
    auto clientTime =
        std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    store_->setClock([clientTime] { return clientTime; });
    // The offset is added to the frozen clock, so the store stands at clientTime + 20min and a
    // call dated clientTime looks 20 minutes old.
    store_->setClockOffset(20min);
    SignedCall c;
    c.key = "k";
    c.encodedKey = "k";
    c.date = clientTime;
    auto reply = send(c);
    ASSERT_EQ(reply.errorCode(), "RequestTimeTooSkewed");
    EXPECT_EQ(reply.header("date"), httpDate(clientTime + 20min));
    EXPECT_NE(reply.body.find("<ServerTime>" + httpDate(clientTime + 20min) + "</ServerTime>"),
              std::string::npos);
    // Signing the store's own time (as a client does after correcting its skew) is accepted.
    c.date = clientTime + 20min;
    // The key was never stored, so NoSuchKey means that both the date and the signature were
    // accepted.
    EXPECT_EQ(send(c).errorCode(), "NoSuchKey");
}

TEST_F(SignatureTest, PresignedUrlWorksUntilExpiresAndNotAfter) {
    ASSERT_EQ(put("dir/photo 1.png", "image").status, 200);
    auto fixed = std::chrono::system_clock::from_time_t(1'800'000'000);
    // The clock captures the variable by reference, so adding to it below moves the store's time.
    store_->setClock([&] { return fixed; });
    auto url = [&](long expires, const std::string& secret) {
        // The expiry stands where a header signature has its date. The path is signed in plain
        // form, with a blank, although the URL carries %20.
        std::string toSign = "GET\n\n\n" + std::to_string(expires) + "\n/bkt/dir/photo 1.png";
        std::string signature = hmacSha1Base64(secret, toSign);
        std::string encoded;
        // Base64 text may hold plus, slash and equals signs. They are escaped for the query, where
        // a bare plus could be read as a blank.
        for (char ch : signature)
            encoded += ch == '+'   ? "%2B"
                       : ch == '/' ? "%2F"
                       : ch == '=' ? "%3D"
                                   : std::string(1, ch);
        return store_->pathStyleEndpoint() +
               "/bkt/dir/photo%201.png?CSAccessKeyId=" + kAccessKeyId +
               "&Expires=" + std::to_string(expires) + "&Signature=" + encoded;
    };
    long expires = 1'800'000'000 + 1800;
    HttpCall call;
    call.url = url(expires, kAccessKeySecret);
    auto ok = perform(call);
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "image");

    fixed += std::chrono::seconds(1800); // the last valid second
    EXPECT_EQ(perform(call).status, 200);
    fixed += 1s;
    auto late = perform(call);
    EXPECT_EQ(late.status, 403);
    EXPECT_EQ(late.errorCode(), "AccessDenied");

    // This URL is valid until 1'800'001'900 and the clock stands at 1'800'001'801, so it has not
    // expired and only the wrong secret can cause the refusal.
    call.url = url(expires + 100, "wrong");
    EXPECT_EQ(perform(call).errorCode(), "SignatureDoesNotMatch");
}

TEST_F(SignatureTest, TemporaryCredentialsNeedTheirTokenAndEnd) {
    auto temp = store_->issueTemporaryCredentials(1h);
    SignedCall c;
    c.key = "k";
    c.encodedKey = "k";
    c.accessKeyId = temp.accessKeyId;
    c.secret = temp.accessKeySecret;
    // Key id and secret are both right, but without its token the store treats a temporary id as
    // unknown.
    EXPECT_EQ(send(c).errorCode(), "InvalidAccessKeyId") << "no token";

    c.headers = {{"x-cs-security-token", temp.securityToken}};
    EXPECT_EQ(send(c).errorCode(), "NoSuchKey") << "accepted";

    // Presigned with the token as a signed sub-resource.
    ASSERT_EQ(put("k", "v").status, 200);
    long expires =
        static_cast<long>(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now())) +
        600;
    // The token is part of the signed resource, so it has to appear both here and in the URL, with
    // the same value.
    std::string toSign =
        "GET\n\n\n" + std::to_string(expires) + "\n/bkt/k?security-token=" + temp.securityToken;
    std::string signature = hmacSha1Base64(temp.accessKeySecret, toSign);
    std::string encoded;
    for (char ch : signature)
        encoded += ch == '+' ? "%2B" : ch == '/' ? "%2F" : ch == '=' ? "%3D" : std::string(1, ch);
    HttpCall call;
    call.url = store_->pathStyleEndpoint() + "/bkt/k?CSAccessKeyId=" + temp.accessKeyId +
               "&Expires=" + std::to_string(expires) + "&Signature=" + encoded +
               "&security-token=" + temp.securityToken;
    auto presigned = perform(call);
    EXPECT_EQ(presigned.status, 200) << presigned.body;
    EXPECT_EQ(presigned.body, "v");

    store_->setClockOffset(2h);
    // The call's date moves along with the store's clock. Left at the real time, it would be two
    // hours off and could be refused for skew before the one-hour token is judged.
    c.date = std::chrono::system_clock::now() + 2h;
    EXPECT_EQ(send(c).errorCode(), "SecurityTokenExpired");
}

TEST_F(SignatureTest, PublicReadBucketServesUnsignedReadsOnly) {
    ASSERT_TRUE(store_->createBucket("pub", "public-read"));
    SignedCall c;
    c.method = "PUT";
    c.bucket = "pub";
    c.key = "p.txt";
    c.encodedKey = "p.txt";
    c.body = "public";
    ASSERT_EQ(send(c).status, 200);

    HttpCall anonymous;
    anonymous.url = store_->pathStyleEndpoint() + "/pub/p.txt";
    auto read = perform(anonymous);
    EXPECT_EQ(read.status, 200);
    EXPECT_EQ(read.body, "public");

    HttpCall withParameters = anonymous;
    // A parameter that only shapes the reply does not turn a public read into one that needs a
    // signature.
    withParameters.url += "?response-content-type=text%2Fplain";
    EXPECT_EQ(perform(withParameters).body, "public");
    HttpCall acl = anonymous;
    // Public read covers the object's content, not its ACL.
    acl.url += "?acl";
    EXPECT_EQ(perform(acl).errorCode(), "AccessDenied");

    anonymous.method = "PUT";
    anonymous.body = "overwrite";
    EXPECT_EQ(perform(anonymous).errorCode(), "AccessDenied");

    ASSERT_TRUE(store_->createBucket("open", "public-read-write"));
    HttpCall anonymousWrite;
    anonymousWrite.method = "PUT";
    anonymousWrite.url = store_->pathStyleEndpoint() + "/open/w.txt";
    anonymousWrite.body = "anyone";
    EXPECT_EQ(perform(anonymousWrite).status, 200);
    EXPECT_EQ(store_->objectBody("open", "w.txt"), "anyone");
    // Write access for everyone extends to the objects in the bucket but not to the bucket itself.
    HttpCall dropBucket;
    dropBucket.method = "DELETE";
    dropBucket.url = store_->pathStyleEndpoint() + "/open";
    EXPECT_EQ(perform(dropBucket).errorCode(), "AccessDenied");

    HttpCall privateRead;
    // Bucket bkt holds no p.txt, yet the answer is AccessDenied and not NoSuchKey, so an unsigned
    // caller does not learn which keys exist.
    privateRead.url = store_->pathStyleEndpoint() + "/bkt/p.txt";
    EXPECT_EQ(perform(privateRead).errorCode(), "AccessDenied");

    // The object's own ACL takes precedence over the bucket's public-read, so the read that worked
    // above is now refused.
    ASSERT_TRUE(store_->setObjectAcl("pub", "p.txt", "private"));
    HttpCall anonymousRead;
    anonymousRead.url = store_->pathStyleEndpoint() + "/pub/p.txt";
    EXPECT_EQ(perform(anonymousRead).status, 403);
}

} // namespace qx::server::test
