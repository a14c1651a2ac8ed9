// Objects through the wire: keys that need encoding in every addressing style, append, copy,
// delete, listings, ACLs, symbolic links, bucket operations and their error documents.
#include "StoreTestSupport.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <future>

namespace qx::server::test {

// Drives a running store over HTTP and checks each outcome from two sides: the reply, and the
// store's own view through calls such as objectInfo, objectBody and bodyFileCount. Most tests fill
// a SignedCall, whose key is the plain name and whose encodedKey is its form in the URL, and pass
// it to send; two build their own requests to control the connection. A call left at its defaults
// is a GET on bucket bkt. The exact key lists and file counts hold only because the bucket starts
// empty for each test, so an extra put in a test changes them.
class ObjectOperationsTest : public StoreTest {};

TEST_F(ObjectOperationsTest, AwkwardKeysRoundTripExactlyInEveryAddressingStyle) {
    // Each key breaks a different shortcut: a plus that turns into a blank, a percent sign left
    // unescaped, non-ASCII bytes, dot segments that a client or server folds away, and a final
    // slash that gets trimmed.
    const std::vector<std::string> keys = {"with blank",   "plus+sign", "100%",  "ümlaut-日本.txt",
                                           "dir/sub/file", "a/../b",    "./dot", "trailing/"};
    std::string bound = store_->bindDomain("bkt");
    for (std::string style : {"path", "virtual", "bound"}) {
        for (const auto& key : keys) {
            SCOPED_TRACE(style + " " + key);
            SignedCall c;
            c.method = "PUT";
            c.key = key;
            c.encodedKey = encodeKey(key);
            // The style is part of the body because the three styles write the same keys. Reading
            // back "virtual:100%" proves that this round stored it, where a bare key could be left
            // over from the path round.
            c.body = style + ":" + key;
            if (style == "virtual") {
                // Here the host name carries the bucket and the path holds only the key. The bound
                // style does the same with a host that bindDomain tied to the bucket.
                c.baseUrl = "http://bkt.cn-local.cs.localhost:" + std::to_string(store_->port());
            } else if (style == "bound") {
                c.baseUrl = bound;
            }
            ASSERT_EQ(send(c).status, 200);
            // The newest record is the PUT only until the next call, so it has to be taken before
            // the GET below.
            auto recorded = store_->recordedRequests().back();
            EXPECT_EQ(recorded.key, key);
            EXPECT_EQ(recorded.bucket, "bkt");
            // Only the tail of the path is compared, since in path style the bucket stands in
            // front of the key. It must match byte for byte, which shows that nothing on the way
            // normalized the key.
            EXPECT_EQ(recorded.path.substr(recorded.path.size() - c.encodedKey.size()),
                      c.encodedKey);

            c.method = "GET";
            // The same call object is reused for the GET, so the body is saved before it is
            // cleared.
            std::string expected = c.body;
            c.body.clear();
            auto got = send(c);
            EXPECT_EQ(got.status, 200);
            EXPECT_EQ(got.body, expected);
            EXPECT_EQ(store_->objectBody("bkt", key), expected);
        }
    }
    // Eight keys written in three styles must leave eight objects. More would mean that a style
    // stored a key under another name, fewer that two keys such as "a/../b" and "b" style variants
    // fell together.
    auto stored = store_->objectKeys("bkt");
    EXPECT_EQ(stored.size(), keys.size());
}

TEST_F(ObjectOperationsTest, ErrorDocumentsForMissingThingsAndBadInput) {
    ASSERT_EQ(put("present", "x").status, 200);
    struct Case {
        const char* name;
        SignedCall call;
        long status;
        const char* code;
    };
    // Uses one text as both key and encodedKey, so it fits only keys that need no escaping. The
    // sub-resource is passed apart from the query because it enters the signature, while the query
    // goes into the URL.
    auto call = [](std::string method, std::string bucket, std::string key, std::string query = {},
                   std::string sub = {}) {
        SignedCall c;
        c.method = std::move(method);
        c.bucket = std::move(bucket);
        c.key = key;
        c.encodedKey = key;
        c.query = std::move(query);
        c.subresource = std::move(sub);
        return c;
    };
    SignedCall badDigest = call("PUT", "bkt", "d");
    badDigest.body = "body";
    // A well-formed digest of a different text, so the store can find the mismatch only by hashing
    // the body. The "abc" digest further down fails earlier, by its form.
    badDigest.contentMd5 = md5Base64("other");
    SignedCall badXml = call("POST", "bkt", "", "delete", "delete");
    badXml.body = "<Delete><Object><Key>a</Key></Object>"; // never closed
    SignedCall hugeXml = call("POST", "bkt", "", "delete", "delete");
    // The document is well formed and holds 3 << 20 = 3145728 blanks, so its size is the only
    // ground for refusing it.
    hugeXml.body = "<Delete>" + std::string(3 << 20, ' ') + "</Delete>";
    SignedCall badBucket = call("PUT", "Bad_Name", "");
    SignedCall shortDigest = call("PUT", "bkt", "d");
    shortDigest.contentMd5 = "abc";
    // 1024 single-byte characters are one more than the 1023 bytes a key may have.
    SignedCall longKey = call("PUT", "bkt", std::string(1024, 'k'));
    SignedCall callback = call("PUT", "bkt", "cb");
    callback.headers = {{"x-cs-callback", "eyJjYWxsYmFja1VybCI6IngifQ=="}};
    SignedCall storageClass = call("PUT", "newbucket", "");
    storageClass.body = "<CreateBucketConfiguration><StorageClass>Cold</StorageClass>"
                        "</CreateBucketConfiguration>";
    // "%zz" has no hex digits, so the path cannot be decoded. The call is signed for another key,
    // and the expected InvalidURI rather than a signature error shows that decoding comes first.
    SignedCall badEscape = call("GET", "bkt", "bad%zzescape");
    badEscape.key = "never-signed";
    // The HEAD case expects an empty code because a HEAD reply has no body, and so no error
    // document to read one from. The other cases name the code their document must carry.
    std::vector<Case> cases = {
        {"no bucket", call("GET", "nobucket", "k"), 404, "NoSuchBucket"},
        {"no key", call("GET", "bkt", "absent"), 404, "NoSuchKey"},
        {"head of no key", call("HEAD", "bkt", "absent"), 404, ""},
        {"no upload", call("GET", "bkt", "k", "uploadId=nope", "uploadId=nope"), 404,
         "NoSuchUpload"},
        {"bad digest", badDigest, 400, "BadDigest"},
        {"malformed xml", badXml, 400, "MalformedXML"},
        {"oversized xml", hugeXml, 400, "EntityTooLarge"},
        {"image processing",
         call("GET", "bkt", "present", "x-cs-process=image/resize", "x-cs-process=image/resize"),
         501, "NotImplemented"},
        {"restore", call("POST", "bkt", "present", "restore", "restore"), 501, "NotImplemented"},
        {"bad bucket name", badBucket, 400, "InvalidBucketName"},
        {"short digest", shortDigest, 400, "InvalidDigest"},
        {"key over 1023 bytes", longKey, 400, "InvalidObjectName"},
        {"upload callback", callback, 501, "NotImplemented"},
        {"unknown storage class", storageClass, 400, "InvalidStorageClass"},
        {"broken escape", badEscape, 400, "InvalidURI"},
        {"post without sub-resource", call("POST", "bkt", "present"), 405, "MethodNotAllowed"},
        {"bucket taken", call("PUT", "bkt", ""), 409, "BucketAlreadyExists"},
        {"bucket not empty", call("DELETE", "bkt", ""), 409, "BucketNotEmpty"},
        {"bad part number",
         call("PUT", "bkt", "k", "partNumber=0&uploadId=x", "partNumber=0&uploadId=x"), 400,
         "InvalidArgument"},
    };
    for (auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        auto reply = send(tc.call);
        EXPECT_EQ(reply.status, tc.status) << reply.body;
        EXPECT_EQ(reply.errorCode(), tc.code);
    }
    EXPECT_FALSE(store_->objectInfo("bkt", "d")) << "a body with a bad digest is not stored";
    // Only the object put at the start is left, so none of the refused puts to d, cb, k or the
    // long key stored anything.
    EXPECT_EQ(store_->objectKeys("bkt"), std::vector<std::string>{"present"});
    EXPECT_EQ(store_->bodyFileCount(), 1u) << "no refused body left a file";
}

TEST_F(ObjectOperationsTest, AppendChecksPositionAndReportsTheWholeObjectsCrc) {
    // The position belongs to the signed sub-resource as well as to the query, so both strings
    // must be built from the same number.
    auto append = [&](long position, const std::string& body) {
        SignedCall c;
        c.method = "POST";
        c.key = "log.txt";
        c.encodedKey = "log.txt";
        c.query = "append&position=" + std::to_string(position);
        c.subresource = "append&position=" + std::to_string(position);
        c.body = body;
        return send(c);
    };
    auto first = append(0, "hello ");
    ASSERT_EQ(first.status, 200) << first.body;
    // "hello " has six bytes, so the next piece has to start at 6.
    EXPECT_EQ(first.header("x-cs-next-append-position"), "6");
    EXPECT_EQ(first.header("x-cs-hash-crc64ecma"), std::to_string(xzCrc64("hello ")));

    // Position 3 lies inside the six bytes already stored. The refusal still reports 6, from which
    // a client can resume, and the next append at 6 shows that the object did not change.
    auto wrong = append(3, "x");
    EXPECT_EQ(wrong.status, 409);
    EXPECT_EQ(wrong.errorCode(), "PositionNotEqualToLength");
    EXPECT_EQ(wrong.header("x-cs-next-append-position"), "6");

    auto second = append(6, "world");
    ASSERT_EQ(second.status, 200);
    // 6 + 5 = 11. The CRC is that of "hello world" as a whole, so the store has to carry it on
    // from the first piece instead of reporting that of "world".
    EXPECT_EQ(second.header("x-cs-next-append-position"), "11");
    EXPECT_EQ(second.header("x-cs-hash-crc64ecma"), std::to_string(xzCrc64("hello world")));
    EXPECT_EQ(get("log.txt").body, "hello world");
    EXPECT_EQ(get("log.txt").header("x-cs-object-type"), "Appendable");

    ASSERT_EQ(put("plain", "p").status, 200);
    // The plain object is one byte long and the append asks for position 1, so the position is
    // right and only the kind of object can be the reason for the refusal.
    SignedCall onPlain;
    onPlain.method = "POST";
    onPlain.key = onPlain.encodedKey = "plain";
    onPlain.query = onPlain.subresource = "append&position=1";
    onPlain.body = "q";
    EXPECT_EQ(send(onPlain).errorCode(), "ObjectNotAppendable");
}

TEST_F(ObjectOperationsTest, CopyDeleteAndDeleteSeveral) {
    ASSERT_EQ(put("src/one", "1").status, 200);
    ASSERT_EQ(put("src/two", "22").status, 200);
    SignedCall copy;
    // A copy is a PUT on the destination with no body; the header names the source as bucket and
    // key.
    copy.method = "PUT";
    copy.key = copy.encodedKey = "dst/one";
    copy.headers = {{"x-cs-copy-source", "/bkt/src/one"}};
    auto copied = send(copy);
    ASSERT_EQ(copied.status, 200) << copied.body;
    EXPECT_NE(copied.body.find("<CopyObjectResult><LastModified>"), std::string::npos);
    EXPECT_NE(copied.body.find("<ETag>"), std::string::npos);
    EXPECT_EQ(get("dst/one").body, "1");

    // The source key is sent encoded as the client encodes it (the signature covers it so).
    ASSERT_EQ(put("src/a b+c%", "awkward").status, 200);
    copy.key = copy.encodedKey = "dst/awkward";
    // The store must decode this to "src/a b+c%" before looking it up: %20 is the blank, %2B the
    // plus and %25 the percent sign.
    copy.headers = {{"x-cs-copy-source", "/bkt/src/a%20b%2Bc%25"}};
    auto awkward = send(copy);
    EXPECT_EQ(awkward.status, 200) << awkward.body;
    EXPECT_EQ(get("dst/awkward").body, "awkward");
    auto remove = [&](const std::string& encoded, const std::string& key) {
        SignedCall c;
        c.method = "DELETE";
        c.encodedKey = encoded;
        c.key = key;
        return send(c).status;
    };
    // Both awkward objects are removed again so that the key list at the end of the test can be
    // exact.
    ASSERT_EQ(remove("src/a%20b%2Bc%25", "src/a b+c%"), 204);
    ASSERT_EQ(remove("dst/awkward", "dst/awkward"), 204);

    copy.key = copy.encodedKey = "dst/one";
    // The destination exists already, but the source does not. The failed copy must not take
    // dst/one away, as the last check of the test confirms.
    copy.headers = {{"x-cs-copy-source", "/bkt/src/none"}};
    EXPECT_EQ(send(copy).errorCode(), "NoSuchKey");

    SignedCall del;
    del.method = "POST";
    del.key = "";
    del.query = del.subresource = "delete";
    // The line breaks between the tags must not disturb the parser. One of the two keys does not
    // exist, and the request as a whole is still expected to answer 200.
    del.body = "<Delete>\n<Quiet>false</Quiet>\n<Object>\n<Key>src/one</Key>\n</Object>\n"
               "<Object>\n<Key>src/absent</Key>\n</Object>\n</Delete>\n";
    // The digest covers the exact bytes of the body, so it has to be computed after the body is
    // final.
    del.contentMd5 = md5Base64(del.body);
    auto deleted = send(del);
    ASSERT_EQ(deleted.status, 200) << deleted.body;
    EXPECT_NE(deleted.body.find("<Deleted><Key>src/one</Key></Deleted>"), std::string::npos);
    EXPECT_FALSE(store_->objectInfo("bkt", "src/one"));

    SignedCall one;
    one.method = "DELETE";
    one.key = one.encodedKey = "src/two";
    EXPECT_EQ(send(one).status, 204);
    EXPECT_EQ(send(one).status, 204) << "deleting what is gone is no error";
    EXPECT_EQ(store_->objectKeys("bkt"), std::vector<std::string>{"dst/one"});
}

TEST_F(ObjectOperationsTest, ListingWithPrefixDelimiterAndPages) {
    // In byte order a/b/3 sorts between a/2 and a/c. The pages below depend on that order.
    for (const char* key : {"a/1", "a/2", "a/b/3", "a/c", "c", "d"})
        ASSERT_EQ(put(key, "x").status, 200);
    SignedCall list;
    // After the prefix "a/", the rest of a/b/3 is "b/3", which holds the delimiter, so the key is
    // folded into the common prefix a/b/. The rest of a/1 is just "1", so it is listed as a key.
    list.query = "delimiter=%2F&prefix=a%2F";
    auto grouped = send(list);
    ASSERT_EQ(grouped.status, 200);
    EXPECT_NE(grouped.body.find("<Key>a/1</Key>"), std::string::npos);
    EXPECT_NE(grouped.body.find("<Key>a/2</Key>"), std::string::npos);
    EXPECT_NE(grouped.body.find("<CommonPrefixes><Prefix>a/b/</Prefix></CommonPrefixes>"),
              std::string::npos);
    EXPECT_EQ(grouped.body.find("<Key>c</Key>"), std::string::npos);

    // The first two of the six keys are a/1 and a/2. Four remain, so the page is truncated and its
    // marker is the last key it returned.
    list.query = "max-keys=2";
    auto page = send(list);
    EXPECT_NE(page.body.find("<IsTruncated>true</IsTruncated>"), std::string::npos);
    EXPECT_NE(page.body.find("<NextMarker>a/2</NextMarker>"), std::string::npos);
    // The marker itself is left out of the next page. The four keys after a/2 fit within ten, so
    // this page is the last.
    list.query = "marker=a%2F2&max-keys=10";
    auto rest = send(list);
    EXPECT_EQ(rest.body.find("<Key>a/2</Key>"), std::string::npos);
    EXPECT_NE(rest.body.find("<Key>a/b/3</Key>"), std::string::npos);
    EXPECT_NE(rest.body.find("<IsTruncated>false</IsTruncated>"), std::string::npos);

    // A page that ends on a common prefix: the next page starts after the whole group.
    list.query = "delimiter=%2F&max-keys=1&prefix=a%2F&marker=a%2F2";
    // The key after a/2 is a/b/3, which appears as its group. The group uses up the single entry
    // allowed, and the marker names the group instead of the key inside it.
    auto groupPage = send(list);
    EXPECT_NE(groupPage.body.find("<NextMarker>a/b/</NextMarker>"), std::string::npos);
    // The marker a/b/ sorts before a/b/3, so a plain comparison would list the group again. The
    // store has to skip everything under a marker that is itself a common prefix.
    list.query = "delimiter=%2F&max-keys=5&prefix=a%2F&marker=a%2Fb%2F";
    auto afterGroup = send(list);
    EXPECT_EQ(afterGroup.body.find("a/b/3"), std::string::npos);
    EXPECT_EQ(afterGroup.body.find("<Prefix>a/b/</Prefix>"), std::string::npos);
    EXPECT_NE(afterGroup.body.find("<Key>a/c</Key>"), std::string::npos);

    list.query = "max-keys=nope";
    EXPECT_EQ(send(list).errorCode(), "InvalidArgument");
}

TEST_F(ObjectOperationsTest, AclsBucketInfoServiceAndBucketLifecycle) {
    ASSERT_EQ(put("k", "v").status, 200);
    SignedCall acl;
    acl.key = acl.encodedKey = "k";
    acl.query = acl.subresource = "acl";
    // An object put without an ACL of its own reports "default" rather than the bucket's value.
    EXPECT_NE(send(acl).body.find("<Grant>default</Grant>"), std::string::npos);
    acl.method = "PUT";
    acl.headers = {{"x-cs-object-acl", "public-read"}};
    EXPECT_EQ(send(acl).status, 200);
    // An unknown ACL is refused, and the check on objectInfo shows that the public-read set before
    // it stays in force.
    acl.headers = {{"x-cs-object-acl", "everyone"}};
    EXPECT_EQ(send(acl).errorCode(), "InvalidArgument");
    EXPECT_EQ(store_->objectInfo("bkt", "k")->acl, "public-read");

    SignedCall create;
    // The two settings of a new bucket travel differently: the ACL in a header, the storage class
    // in the XML body. Both are read back below.
    create.method = "PUT";
    create.bucket = "fresh";
    create.headers = {{"x-cs-acl", "public-read"}};
    create.body = "<?xml version='1.0' encoding='UTF-8'?><CreateBucketConfiguration>"
                  "<StorageClass>IA</StorageClass></CreateBucketConfiguration>";
    create.contentMd5 = md5Base64(create.body);
    ASSERT_EQ(send(create).status, 200);

    SignedCall info;
    info.bucket = "fresh";
    info.query = info.subresource = "bucketInfo";
    auto infoReply = send(info);
    EXPECT_NE(infoReply.body.find("<StorageClass>IA</StorageClass>"), std::string::npos);
    EXPECT_NE(infoReply.body.find("<Grant>public-read</Grant>"), std::string::npos);
    info.query = info.subresource = "acl";
    EXPECT_NE(send(info).body.find("<AccessControlList><Grant>public-read</Grant>"),
              std::string::npos);

    SignedCall service;
    // With no bucket the request goes to the service itself, which answers with the list of
    // buckets.
    service.bucket = "";
    auto buckets = send(service);
    EXPECT_NE(buckets.body.find("<Name>bkt</Name>"), std::string::npos);
    EXPECT_NE(buckets.body.find("<Name>fresh</Name>"), std::string::npos);

    SignedCall drop;
    drop.method = "DELETE";
    drop.bucket = "fresh";
    EXPECT_EQ(send(drop).status, 204);
    // This still asks for the ACL of the bucket just dropped. The drop could succeed because
    // nothing was ever put into it; a bucket with objects answers BucketNotEmpty.
    EXPECT_EQ(send(info).errorCode(), "NoSuchBucket");
}

TEST_F(ObjectOperationsTest, SymlinkPointsAtItsTarget) {
    ASSERT_EQ(put("target key+1", "pointed").status, 200);
    SignedCall link;
    link.method = "PUT";
    link.key = link.encodedKey = "link";
    link.query = link.subresource = "symlink";
    // The target is sent with its plus escaped. The store has to decode it to find "target key+1",
    // yet give the header back just as it was sent.
    link.headers = {{"x-cs-symlink-target", "target key%2B1"}};
    auto made = send(link);
    ASSERT_EQ(made.status, 200) << made.body;
    // A GET with the symlink sub-resource still set reads the link itself, while the plain get
    // below follows it to the target's body.
    link.method = "GET";
    link.headers.clear();
    auto read = send(link);
    EXPECT_EQ(read.header("x-cs-symlink-target"), "target key%2B1");
    EXPECT_EQ(get("link").body, "pointed");
}

TEST_F(ObjectOperationsTest, RefusedUploadsKeepAKeptAliveConnectionInStep) {
    // One client makes both calls, so with keep-alive the second request can follow the first on
    // the same connection.
    httplib::Client client("127.0.0.1", store_->port());
    client.set_keep_alive(true);
    auto signedHeaders = [&](const std::string& method, const std::string& key,
                             const std::string& secret) {
        std::string date = httpDate(std::chrono::system_clock::now());
        // The lines are method, an empty MD5, content type, date and resource. The content type
        // has to equal the one given to Put, or even the right secret yields a wrong signature.
        std::string toSign = method + "\n\napplication/octet-stream\n" + date + "\n/bkt/" + key;
        return httplib::Headers{{"Date", date},
                                {"Authorization", std::string("CS ") + kAccessKeyId + ":" +
                                                      hmacSha1Base64(secret, toSign)}};
    };
    // If the store answered 403 and left part of these 200000 bytes unread, they would be taken
    // for the start of the next request on the connection.
    std::string body(200000, 'x');
    auto refused =
        client.Put("/bkt/k", signedHeaders("PUT", "k", "wrong"), body, "application/octet-stream");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
    auto accepted = client.Put("/bkt/k", signedHeaders("PUT", "k", kAccessKeySecret), "stored",
                               "application/octet-stream");
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->status, 200);
    EXPECT_EQ(store_->objectBody("bkt", "k"), "stored");
    auto recorded = store_->recordedRequests();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[0].bodySize, body.size()) << "the refused body was read to its end";
}

TEST_F(ObjectOperationsTest, ARestartedStoreKeepsItsObjectsAndDropsStrayFiles) {
    ASSERT_EQ(put("kept", "body").status, 200);
    // The store is stopped before the stray files are planted, so only the next start can clear
    // them away.
    store_->stop();
    auto data = dir_.path() / "store";
    // Each stream is a temporary that closes at the end of its statement, so both files are
    // complete on disk before the restart.
    std::ofstream(data / "spool" / "spool-left-by-a-killed-store") << "partial";
    std::ofstream(data / "bodies" / "999999") << "placed but never committed";
    ObjectStoreOptions options;
    options.dataDir = data;
    startStore(options);
    EXPECT_EQ(get("kept").body, "body");
    // One key, one body file: the planted 999999 belongs to no object and must be gone.
    EXPECT_EQ(store_->bodyFileCount(), 1u);
}

// A stop right after the start, before the listening thread has run, still returns.
TEST_F(ObjectOperationsTest, StopRightAfterStartReturns) {
    // The gap between start and the listening thread is a matter of timing, so the round is
    // repeated fifty times to give a hang the chance to show.
    for (int i = 0; i < 50; ++i) {
        ObjectStoreOptions options;
        options.dataDir = dir_.path() / "quick";
        ObjectStoreServer store(options);
        std::string error;
        ASSERT_TRUE(store.start(&error)) << error;
        store.stop();
    }
}

TEST_F(ObjectOperationsTest, EmptyObjectRoundTrips) {
    auto stored = put("empty", "");
    ASSERT_EQ(stored.status, 200);
    // The CRC-64 used here is 0 for no bytes, and the header must still be sent.
    EXPECT_EQ(stored.header("x-cs-hash-crc64ecma"), "0");
    auto got = get("empty");
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.body, "");
    EXPECT_EQ(got.header("content-length"), "0");
    SignedCall head;
    head.method = "HEAD";
    head.key = head.encodedKey = "empty";
    EXPECT_EQ(send(head).status, 200);
}

TEST_F(ObjectOperationsTest, LargeBodyIsStreamedBothWays) {
    std::string body(24 << 20, '\0');
    // The value grows by 131/128 per byte, so it sometimes skips one: index 42 gives 42 and index
    // 43 gives 44. The pattern therefore does not repeat every 256 bytes, and small shifts in the
    // data show up.
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>((i * 131) >> 7);
    // Caps only the copy of the body kept in the record. The bodySize checked below still counts
    // all 24 << 20 = 25165824 bytes.
    store_->setRecordBodyLimit(1024);
    // The variable hides the fixture's method of the same name, even in its own initializer, hence
    // the qualified call.
    auto put = StoreTest::put("big.bin", body);
    ASSERT_EQ(put.status, 200);
    EXPECT_EQ(put.header("x-cs-hash-crc64ecma"), std::to_string(xzCrc64(body)));
    auto recorded = store_->recordedRequests().back();
    EXPECT_EQ(recorded.bodySize, body.size());
    EXPECT_EQ(recorded.body.size(), 1024u);
    auto got = get("big.bin");
    EXPECT_EQ(got.body.size(), body.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print two bodies of 24 MiB.
    EXPECT_TRUE(got.body == body);

    SignedCall ranged;
    ranged.key = ranged.encodedKey = "big.bin";
    // Both ends of a range are inclusive, so 100-199 is 100 bytes.
    ranged.headers = {{"Range", "bytes=100-199"}};
    auto part = send(ranged);
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, body.substr(100, 100));
}

TEST_F(ObjectOperationsTest, AnUploadCutOffMidBodyLeavesNoKeyAndNoFile) {
    ASSERT_EQ(put("kept", "old body").status, 200);
    std::promise<StoreRequest> handled;
    // Installed after the first put, because a promise can be set only once and that PUT would
    // already have used it up.
    store_->setRequestObserver([&](const StoreRequest& r) {
        if (r.method == "PUT") handled.set_value(r);
    });
    std::string date = httpDate(std::chrono::system_clock::now());
    // The two empty lines stand for MD5 and content type, neither of which the raw header sends.
    // The signature is valid, so the upload fails for its missing bytes alone.
    std::string toSign = "PUT\n\n\n" + date + "\n/bkt/kept";
    std::string head = "PUT /bkt/kept HTTP/1.1\r\nHost: 127.0.0.1\r\nDate: " + date +
                       "\r\nAuthorization: CS " + kAccessKeyId + ":" +
                       hmacSha1Base64(kAccessKeySecret, toSign) +
                       "\r\nContent-Length: 100000\r\n\r\n";
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(store_->port()));
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The header announces 100000 bytes and only 5000 follow, so the store is still waiting for
    // the rest when the socket closes.
    std::string partial = head + std::string(5000, 'n');
    ASSERT_EQ(::send(fd, partial.data(), partial.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(partial.size()));
    ::close(fd); // the uploader dies
    // Waits until the store has reported the broken upload. Checking its objects any sooner could
    // pass simply because the request was not yet handled.
    auto request = handled.get_future().get();
    EXPECT_EQ(request.bodySize, 5000u);
    EXPECT_EQ(store_->objectBody("bkt", "kept"), "old body");
    EXPECT_EQ(store_->bodyFileCount(), 1u) << "only the old body; the spool file is gone";
}

} // namespace qx::server::test
