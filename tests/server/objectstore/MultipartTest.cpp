// Multipart uploads on the wire: parts, pages of the part list, completion with the combined
// CRC-64, and the refusals of a bad completion.
#include "StoreTestSupport.h"

namespace qx::server::test {

class MultipartTest : public StoreTest {
protected:
    // Opens an upload and returns its id, or an empty string if the answer holds none. The content
    // type and the meta header are given only here, not with the parts or the completion, and the
    // finished object must still carry them.
    std::string start(const std::string& key) {
        SignedCall c;
        c.method = "POST";
        c.key = c.encodedKey = key;
        c.query = c.subresource = "uploads";
        c.contentType = "image/png";
        c.headers = {{"x-cs-meta-origin", "test"}};
        auto reply = send(c);
        EXPECT_EQ(reply.status, 200) << reply.body;
        auto b = reply.body.find("<UploadId>"), e = reply.body.find("</UploadId>");
        // 10 is the length of "<UploadId>".
        return b == std::string::npos ? "" : reply.body.substr(b + 10, e - b - 10);
    }

    // Sends one part with its MD5. Part number and upload id both belong to the signed
    // subresource, so the whole query is used for it.
    HttpReply part(const std::string& key, const std::string& id, int number,
                   const std::string& body) {
        SignedCall c;
        c.method = "PUT";
        c.key = c.encodedKey = key;
        c.query = "partNumber=" + std::to_string(number) + "&uploadId=" + id;
        c.subresource = c.query;
        c.body = body;
        c.contentMd5 = md5Base64(body);
        return send(c);
    }

    HttpReply complete(const std::string& key, const std::string& id, const std::string& xml) {
        SignedCall c;
        c.method = "POST";
        c.key = c.encodedKey = key;
        c.query = c.subresource = "uploadId=" + id;
        c.body = xml;
        c.contentMd5 = md5Base64(xml);
        return send(c);
    }

    // Keeps the parts in the order given and does not check them, so a test can also build a list
    // that is out of order or has a wrong ETag.
    static std::string partList(const std::vector<std::pair<int, std::string>>& parts) {
        std::string xml = "<CompleteMultipartUpload>\n";
        for (const auto& [n, etag] : parts)
            xml += "<Part>\n<PartNumber>" + std::to_string(n) + "</PartNumber>\n<ETag>" + etag +
                   "</ETag>\n</Part>\n";
        return xml + "</CompleteMultipartUpload>\n";
    }
};

// Follows one upload from start to finish: two parts of 300000 and 10 bytes become a single object
// whose CRC-64 equals that of the joined text, although the parts arrived separately.
TEST_F(MultipartTest, PartsJoinIntoOneObjectWithTheCombinedCrc) {
    std::string id = start("multi/obj.png");
    ASSERT_FALSE(id.empty());
    std::string a(300000, 'a'), b = "tail bytes";
    auto p1 = part("multi/obj.png", id, 1, a);
    auto p2 = part("multi/obj.png", id, 2, b);
    ASSERT_EQ(p1.status, 200);
    ASSERT_EQ(p2.status, 200);
    EXPECT_EQ(p1.header("x-cs-hash-crc64ecma"), std::to_string(xzCrc64(a)));

    auto done =
        complete("multi/obj.png", id, partList({{1, p1.header("etag")}, {2, p2.header("etag")}}));
    ASSERT_EQ(done.status, 200) << done.body;
    EXPECT_EQ(done.header("content-type"), "application/xml");
    EXPECT_EQ(done.header("x-cs-hash-crc64ecma"), std::to_string(xzCrc64(a + b)));
    EXPECT_NE(done.body.find("<ETag>&quot;"), std::string::npos);
    // The ETag of a multipart object ends in a dash and the number of parts, here 2, and its
    // quotes are escaped in the XML.
    EXPECT_NE(done.body.find("-2&quot;</ETag>"), std::string::npos);
    EXPECT_NE(done.body.find("<Location>"), std::string::npos);

    auto got = get("multi/obj.png");
    EXPECT_TRUE(got.body == a + b);
    EXPECT_EQ(got.header("x-cs-object-type"), "Multipart");
    EXPECT_EQ(got.header("content-type"), "image/png");
    EXPECT_EQ(got.header("x-cs-meta-origin"), "test");
    EXPECT_EQ(store_->bodyFileCount(), 1u) << "part files are gone";

    SignedCall parts;
    parts.key = parts.encodedKey = "multi/obj.png";
    parts.query = parts.subresource = "uploadId=" + id;
    // Completion uses up the upload id, so asking for its parts now fails although the object
    // exists.
    EXPECT_EQ(send(parts).errorCode(), "NoSuchUpload");
}

TEST_F(MultipartTest, PartListComesInPagesOfTheSetSize) {
    store_->setListPartsPageSize(2);
    std::string id = start("paged");
    // Part n is n bytes long, so a size in the list tells which part it belongs to.
    for (int n = 1; n <= 5; ++n)
        ASSERT_EQ(part("paged", id, n, std::string(n, 'x')).status, 200);
    SignedCall list;
    list.key = list.encodedKey = "paged";
    // Only the upload id is signed; the marker in the query changes from page to page and is left
    // out.
    list.subresource = "uploadId=" + id;
    std::vector<std::string> pages;
    int marker = 0;
    // Pages of two hold parts 1 and 2, then 3 and 4, then 5, asked for with the markers 0, 2 and
    // 4. The guard ends the loop after five pages if the list never reports its end.
    for (int guard = 0; guard < 5; ++guard) {
        list.query = "part-number-marker=" + std::to_string(marker) + "&uploadId=" + id;
        auto page = send(list);
        ASSERT_EQ(page.status, 200);
        pages.push_back(page.body);
        auto b = page.body.find("<NextPartNumberMarker>");
        // 22 is the length of the opening tag. The marker is read before the check for the last
        // page, so that page has to contain one too.
        marker = std::stoi(page.body.substr(b + 22));
        if (page.body.find("<IsTruncated>false</IsTruncated>") != std::string::npos) break;
    }
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_NE(pages[0].find("<PartNumber>2</PartNumber>"), std::string::npos);
    EXPECT_EQ(pages[0].find("<PartNumber>3</PartNumber>"), std::string::npos);
    EXPECT_NE(pages[2].find("<PartNumber>5</PartNumber><LastModified>"), std::string::npos);
    EXPECT_NE(pages[2].find("<Size>5</Size>"), std::string::npos);

    SignedCall uploads;
    uploads.query = uploads.subresource = "uploads";
    EXPECT_NE(send(uploads).body.find("<UploadId>" + id + "</UploadId>"), std::string::npos);
}

// All cases run against the same upload, so a refused completion must leave it and its parts in
// place for the next one.
TEST_F(MultipartTest, BadCompletionsAreRefusedAndChangeNothing) {
    std::string id = start("k");
    auto p1 = part("k", id, 1, "one");
    auto p2 = part("k", id, 2, "two");
    struct Case {
        const char* name;
        std::string xml;
        const char* code;
    };
    // Part 3 was never uploaded, and the second case gives part 1 the ETag of part 2. In the
    // descending case both ETags are right, so only the order can be refused.
    std::vector<Case> cases = {
        {"unknown part", partList({{1, p1.header("etag")}, {3, p2.header("etag")}}), "InvalidPart"},
        {"wrong etag", partList({{1, p2.header("etag")}}), "InvalidPart"},
        {"descending", partList({{2, p2.header("etag")}, {1, p1.header("etag")}}),
         "InvalidPartOrder"},
        {"not xml", "<CompleteMultipartUpload><Part>", "MalformedXML"},
        {"empty list", "<CompleteMultipartUpload></CompleteMultipartUpload>", "MalformedXML"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        auto reply = complete("k", id, tc.xml);
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.errorCode(), tc.code);
    }
    EXPECT_FALSE(store_->objectInfo("bkt", "k"));

    SignedCall abort;
    abort.method = "DELETE";
    abort.key = abort.encodedKey = "k";
    abort.query = abort.subresource = "uploadId=" + id;
    // The 204 shows that the upload outlived the five refusals. Aborting ends it, so a second
    // abort finds nothing, and the files of both parts are gone.
    EXPECT_EQ(send(abort).status, 204);
    EXPECT_EQ(send(abort).errorCode(), "NoSuchUpload");
    EXPECT_EQ(store_->bodyFileCount(), 0u);
}

} // namespace qx::server::test
