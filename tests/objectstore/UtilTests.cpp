// CSUtil: encodings, digests, names, query strings, bodies, media types, string extensions.
#include "objectstore/CSInputStreamHelper.h"
#include "objectstore/CSLog.h"
#include "objectstore/CSSyncMutableDictionary.h"
#include "objectstore/CSUtil.h"

#include "platform/crypto/Digest.h"
#include "platform/crypto/Encoding.h"
#include "platform/foundation/Paths.h"
#include "support/TempHome.h"

#include <lzma.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

namespace {
// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before the caller reads it. Binary mode keeps the bytes as given.
void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}
} // namespace

// Escaping works on UTF-8 bytes, so one accented letter becomes two escapes. The slash is kept,
// which leaves a key's path structure and even ".." untouched.
TEST(CSUtilTest, EncodeURLTable) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"a b", "a%20b"},
        {"*", "%2A"},
        {"+", "%2B"},
        {"%", "%25"},
        {"\xC3\xA9", "%C3%A9"},
        {"a/b/../c", "a/b/../c"},
        {"AZaz09-._~", "AZaz09-._~"},
        {"?&=#", "%3F%26%3D%23"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CSUtil::encodeURL(c.in), c.out) << c.in;
    // This helper has other rules: it escapes "&" and "/" but keeps spaces, "%" and non-ASCII
    // text. It cannot stand in for encodeURL.
    EXPECT_EQ(cs_urlEncodedString("a&b c%é/"), "a%26b c%é%2F");
}

// Valid names have 3 to 63 letters, digits or hyphens, with no hyphen at either end; capitals
// pass. The rows with 63 and 64 characters mark the upper limit, and a trailing newline must not
// slip through.
TEST(CSUtilTest, BucketNameTable) {
    struct Case {
        std::optional<std::string> name;
        bool valid;
    } cases[] = {
        {"abc", true},
        {"AB-9x", true},
        {"ab", false},
        {"-abc", false},
        {"abc-", false},
        {std::string(63, 'a'), true},
        {std::string(64, 'a'), false},
        {std::nullopt, false},
        {"abc\n", false},
        {"a_c", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CSUtil::validateBucketName(c.name), c.valid) << c.name.value_or("(none)");
}

TEST(CSUtilTest, ObjectKeyTable) {
    // With the "x" added below, this key takes 1021 + 3 + 1 = 1025 bytes but counts as 1023, so it
    // is valid. The limit is therefore not measured in bytes.
    std::string u1023 = std::string(1021, 'k') + "\xE4\xBE\xBF"; // 1022 units + 1
    struct Case {
        std::optional<std::string> key;
        bool valid;
    } cases[] = {
        {"", false},
        {"/a", false},
        {"\\a", false},
        {std::string(1024, 'k'), false},
        {std::string(1023, 'k'), true},
        {u1023 + "x", true},
        {"dir/", true},
        {"a/../b", true},
        {std::nullopt, false},
        {std::string("\xFF\xFE"), false},
    };
    // Only a leading slash or backslash is refused; a trailing slash and ".." inside a key are
    // allowed. Bytes that are not valid UTF-8 fail like a missing key.
    for (const auto& c : cases)
        EXPECT_EQ(CSUtil::validateObjectKey(c.key), c.valid)
            << (c.key ? c.key->substr(0, 10) : "(none)");
}

TEST(CSUtilTest, SubresourceAndQueryStrings) {
    // Names outside the subresource set, such as "notone", are dropped. The rest are trimmed and
    // sorted, and an empty value leaves the bare name without "=".
    qx::Dictionary params{{"uploadId", "x"}, {"acl", ""}, {"notone", "y"}, {" partNumber ", 3}};
    EXPECT_EQ(CSUtil::populateSubresourceStringFromParameter(params),
              "acl&partNumber=3&uploadId=x");
    EXPECT_EQ(CSUtil::populateSubresourceStringFromParameter({}), "");
    // The query string keeps every parameter in the order given and escapes both names and values,
    // again leaving the slash as it is.
    EXPECT_EQ(CSUtil::populateQueryStringFromParameter(
                  qx::Dictionary{{"prefix", "a b/"}, {"acl", ""}, {"k+", "v&"}}),
              "prefix=a%20b/&acl&k%2B=v%26");
    EXPECT_TRUE(CSUtil::isSubresource("x-cs-process"));
    EXPECT_FALSE(CSUtil::isSubresource("ACL"));
}

TEST(CSUtilTest, DigestsAndEncodings) {
    std::string sig = CSUtil::calBase64Sha1WithData("text", "secret");
    // An HMAC-SHA1 is 20 bytes, which makes seven Base64 groups of four characters, 28 in all, the
    // last one padded with a single "=".
    EXPECT_EQ(sig.size(), 28u);
    EXPECT_EQ(sig.back(), '=');
    // The argument orders differ: the helper takes the data first and hmacSha1 the key first.
    EXPECT_EQ(sig, qx::crypto::base64Encode(qx::crypto::hmacSha1("secret", "text").data(), 20));
    qx::Data abc = qx::dataFromString("abc");
    // MD5 text comes out in upper-case hex and SHA-1 text in lower case, so comparisons with other
    // tools must allow for that.
    EXPECT_EQ(CSUtil::dataMD5String(abc), "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(CSUtil::base64Md5ForData(abc), "kAFQmDzST7DWlj99KOF/cg==");
    // Empty data is valid input and gives the MD5 of nothing, not a missing value.
    EXPECT_EQ(CSUtil::base64Md5ForData({}), "1B2M2Y8AsgTpgAmY7PhCfg==");
    EXPECT_EQ(CSUtil::sha1WithData(abc), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(CSUtil::sha1WithString("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_FALSE(CSUtil::base64ForData(nullptr, 3));
    std::vector<std::uint8_t> many(60, 'x'); // 80 Base64 characters: one line break
    std::string wrapped = *CSUtil::base64ForData(many.data(), many.size());
    // The line is broken after 64 characters, so the remaining 16 go on the second line.
    EXPECT_EQ(wrapped.find("\r\n"), 64u);
    EXPECT_FALSE(CSUtil::sha1WithDigest(nullptr));
}

TEST(CSUtilTest, FileDigests) {
    qx::test::TempHome home;
    std::string path = home.file("big.bin");
    // The file has 20004 bytes. Read in blocks of 4096, for example, that is four full blocks and
    // a last one of 3620, so a short final read is covered.
    std::string content(20000, 'q');
    content += "tail";
    writeFile(path, content);
    qx::Data bytes = qx::dataFromString(content);
    EXPECT_EQ(CSUtil::fileMD5String(path), CSUtil::dataMD5String(bytes));
    EXPECT_EQ(CSUtil::base64Md5ForFilePath(path), CSUtil::base64Md5ForData(bytes));
    EXPECT_EQ(CSUtil::base64Md5ForFileURL("file://" + path), CSUtil::base64Md5ForData(bytes));
    EXPECT_EQ(CSUtil::sha1WithFilePath(path), CSUtil::sha1WithData(bytes));
    EXPECT_FALSE(CSUtil::fileMD5String(home.file("missing")));
    // A directory exists but has no content to digest, so it must fail just as a missing file
    // does.
    EXPECT_FALSE(CSUtil::fileMD5String(home.path()));
    EXPECT_FALSE(CSUtil::base64Md5ForFilePath(home.file("missing")));
    EXPECT_FALSE(CSUtil::sha1WithFilePath(home.path()));
}

TEST(CSUtilTest, MimeTypeTable) {
    // Pins the size of the table; adding or removing a type means changing this number too.
    EXPECT_EQ(csMimeTableRowCount(), 685u);
    struct Case {
        std::optional<std::string> path, name;
        const char* type;
    } cases[] = {
        {"/x/photo.PNG", std::nullopt, "image/png"},
        {std::nullopt, "dir/a.jpg", "image/jpeg"},
        {"/x/noext", "b.gif", "image/gif"},
        {"/x/a.mp3", std::nullopt, "application/octet-stream"},
        {"/x/noext", std::nullopt, "application/octet-stream"},
        {"/x/a.par", std::nullopt, "application/octet-stream"},
        {"/x/a.txt", "b.png", "text/plain"},
        {std::nullopt, std::nullopt, "application/octet-stream"},
        {"/a.dir/file", std::nullopt, "application/octet-stream"},
    };
    // The path's extension is tried first, ignoring case, and the name only helps when the path
    // gives no type: "/x/noext" with "b.gif" is a GIF, but "/x/a.txt" with "b.png" stays text. A
    // dot in a directory name does not count as an extension.
    for (const auto& c : cases)
        EXPECT_EQ(CSUtil::detemineMimeTypeForFilePath(c.path, c.name), c.type)
            << c.path.value_or("-") << " " << c.name.value_or("-");
    const std::pair<const char*, const char*> rows[] = {
        {"jpeg", "image/jpeg"},
        {"bmp", "image/bmp"},
        {"webp", "image/webp"},
        {"svg", "image/svg+xml"},
        {"html", "text/html"},
        {"csv", "text/csv"},
        {"json", "application/json"},
        {"xml", "application/xml"},
        {"pdf", "application/pdf"},
        {"zip", "application/zip"},
        {"doc", "application/msword"},
        {"mp4", "video/mp4"},
        {"mov", "video/quicktime"},
        {"qt", "video/quicktime"},
        {"mpga", "audio/mpeg"},
        {"wav", "audio/x-wav"},
        {"bin", "application/octet-stream"},
        {"aw", "application/applixware"},
        {"yaml", "text/yaml"},
    };
    for (const auto& [ext, type] : rows)
        EXPECT_EQ(CSUtil::detemineMimeTypeForFilePath("f." + std::string(ext), std::nullopt), type)
            << ext;
    // These familiar extensions fall back to the general type. Adding one to the table would
    // change the type detected for such files.
    for (const char* ext : {"htm", "md", "heic", "tif", "m4a", "gz"})
        EXPECT_EQ(CSUtil::detemineMimeTypeForFilePath("f." + std::string(ext), std::nullopt),
                  "application/octet-stream")
            << ext;
}

TEST(CSUtilTest, RequestBodies) {
    // The null entry is skipped, and the quotes inside the first ETag must be escaped for XML.
    auto parts = std::vector<std::shared_ptr<CSPartInfo>>{
        CSPartInfo::partInfoWithPartNum(1, std::string("\"e1\""), 10), nullptr,
        CSPartInfo::partInfoWithPartNum(2, std::string("e2"), 10)};
    EXPECT_EQ(qx::stringFromData(CSUtil::constructHttpBodyFromPartInfos(parts)),
              "<CompleteMultipartUpload>\n<Part>\n<PartNumber>1</PartNumber>\n<ETag>&quot;e1&quot;"
              "</ETag>\n</Part>\n<Part>\n<PartNumber>2</PartNumber>\n<ETag>e2</ETag>\n</Part>\n"
              "</CompleteMultipartUpload>\n");
    EXPECT_EQ(
        qx::stringFromData(CSUtil::constructHttpBodyForDeleteMultipleObjects({"a", "b&<c"}, true)),
        "<Delete>\n<Quiet>true</Quiet>\n<Object>\n<Key>a</Key>\n</Object>\n<Object>\n"
        "<Key>b&amp;&lt;c</Key>\n</Object>\n</Delete>\n");
    EXPECT_EQ(qx::stringFromData(CSUtil::constructHttpBodyForCreateBucketWithLocation("here")),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CreateBucketConfiguration>\n"
              "<LocationConstraint>here</LocationConstraint>\n</CreateBucketConfiguration>\n");
    // A blank callback and a missing variable string both come out as empty text, while their
    // field names stay in the body.
    EXPECT_EQ(qx::stringFromData(CSUtil::constructHttpBodyForTriggerCallback(" ", std::nullopt)),
              "x-cs-process=trigger/callback,callback_,callback-var_");
    EXPECT_EQ(qx::stringFromData(CSUtil::constructHttpBodyForTriggerCallback("cb", "vars")),
              "x-cs-process=trigger/callback,callback_cb,callback-var_vars");
    // The bucket is passed before the key, but the body names the key first, after "o_", then the
    // bucket after "b_", both in Base64.
    EXPECT_EQ(
        qx::stringFromData(CSUtil::constructHttpBodyForImagePersist("resize,w_100", "bk", "k.png")),
        "x-cs-process=image/resize,w_100|sys/saveas,o_" + qx::crypto::base64Encode("k.png") +
            ",b_" + qx::crypto::base64Encode("bk"));
    // An action that already starts with "image/" does not get that prefix twice. The 21
    // characters compared run up to and including the "|".
    EXPECT_EQ(qx::stringFromData(CSUtil::constructHttpBodyForImagePersist("image/x", "b", "k"))
                  .substr(0, 21),
              "x-cs-process=image/x|");
}

TEST(CSUtilTest, StringExtensions) {
    EXPECT_EQ(cs_trim(" \n\tab c\r\n"), "ab c");
    EXPECT_FALSE(cs_isNotEmpty(std::optional<std::string>()));
    EXPECT_FALSE(cs_isNotEmpty(" \n"));
    EXPECT_TRUE(cs_isNotEmpty(" a"));
    EXPECT_EQ(cs_stringByAppendingPathComponentForURL("http://h/", "k"), "http://h/k");
    EXPECT_EQ(cs_stringByAppendingPathComponentForURL("http://h", "k"), "http://h/k");
    // A slash is added only when the base lacks one at its end. A leading slash on the component
    // is not removed, so two slashes result.
    EXPECT_EQ(cs_stringByAppendingPathComponentForURL("http://h", "/k"), "http://h//k");
    qx::Dictionary empty;
    // An empty dictionary is still encoded, as "{}", whereas a null pointer gives no string at
    // all.
    EXPECT_EQ(cs_base64JsonString(&empty), "e30=");
    EXPECT_FALSE(cs_base64JsonString(nullptr));
    qx::Dictionary cb{{"callbackUrl", "http://a/b"}};
    EXPECT_EQ(qx::stringFromData(*qx::crypto::base64Decode(*cs_base64JsonString(&cb))),
              "{\"callbackUrl\":\"http://a/b\"}");
    // Raw bytes have no JSON form, so the result falls back to the encoding of "{}".
    qx::Dictionary bad{{"d", qx::Value(qx::Data{1})}};
    EXPECT_EQ(cs_base64JsonString(&bad), "e30=");
}

// Parameters after ";" and surrounding spaces are cut off before the comparison, which ignores
// case. The whole type must match, so "application/xml-dtd" is not accepted on its common
// beginning.
TEST(CSUtilTest, MediaTypesCompareWithoutParametersOrCase) {
    const struct {
        std::optional<std::string> contentType;
        bool xml;
    } cases[] = {
        {"application/xml", true},
        {"application/xml; charset=UTF-8", true},
        {" Application/XML ;charset=utf-8", true},
        {"application/xml-dtd", false},
        {"application/json; charset=UTF-8", false},
        {"text/xml", false},
        {"", false},
        {std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contentType.value_or("(none)"));
        EXPECT_EQ(cs_isMediaType(c.contentType, "application/xml"), c.xml);
    }
    // Header names are looked up without regard to case, and an absent header gives no value.
    const qx::Dictionary fields{{"content-TYPE", qx::Value("text/plain")}};
    EXPECT_EQ(cs_headerField(fields, "Content-Type"), "text/plain");
    EXPECT_FALSE(cs_headerField(fields, "ETag"));
}

TEST(CSUtilTest, HostsAndSigning) {
    // The suffixes are read back rather than written out here, because they are process-wide
    // settings that other code can change.
    EXPECT_TRUE(CSUtil::isCsOriginBucketHost("Bucket" + CSUtil::publicDomainSuffix()));
    EXPECT_TRUE(CSUtil::isCsOriginBucketHost("b" + CSUtil::internalDomainSuffix()));
    EXPECT_FALSE(CSUtil::isCsOriginBucketHost("img.example.com"));
    // An entry matches as the ending of the host, so "example.com" covers "img.example.com". Case
    // counts: "Example.com" does not match.
    EXPECT_TRUE(CSUtil::isIncludeCnameExcludeList({"x.com", "example.com"}, "img.example.com"));
    EXPECT_FALSE(CSUtil::isIncludeCnameExcludeList({}, "img.example.com"));
    EXPECT_FALSE(CSUtil::isIncludeCnameExcludeList({"Example.com"}, "img.example.com"));
    CSFederationToken token;
    token.tAccessKey = "AK";
    token.tSecretKey = "SK";
    // The signature header joins the scheme, the access key and the signature; the secret key goes
    // into the digest only.
    EXPECT_EQ(CSUtil::sign("GET\n", token),
              "CS AK:" + CSUtil::calBase64Sha1WithData("GET\n", "SK"));
    EXPECT_EQ(CSUtil::getIpByHost("b.host.localhost"), "b.host.localhost");
    EXPECT_EQ(CSUtil::buildOperatorMsg(), "Unknown");
    qx::test::TempHome home;
    // The home directory's part is cut off and the remainder keeps its leading slash.
    EXPECT_EQ(CSUtil::getRelativePath(home.path() + "/Documents/a"), "/Documents/a");
}

TEST(CSUtilTest, ProxyStateFollowsTheEnvironment) {
    struct Case {
        const char* value;
        bool delegated;
    } cases[] = {{"http://proxy:3128", true},
                 {"http://user:pw@proxy:8080/", true},
                 {"proxy", false},
                 {"", false}};
    // Any of these may be set on the machine running the tests, so all four are saved and cleared
    // before the first check.
    const char* saved[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
    std::vector<std::optional<std::string>> old;
    for (const char* n : saved) {
        const char* v = std::getenv(n);
        // The value is copied at once, since the pointer from getenv may become invalid when the
        // environment is changed.
        old.push_back(v ? std::optional<std::string>(v) : std::nullopt);
        unsetenv(n);
    }
    EXPECT_FALSE(CSUtil::isNetworkDelegateState());
    for (const auto& c : cases) {
        // A URL with a scheme counts as a proxy, with or without user details; a bare word or an
        // empty value does not.
        setenv("https_proxy", c.value, 1);
        EXPECT_EQ(CSUtil::isNetworkDelegateState(), c.delegated) << c.value;
    }
    // Variables that were unset before are unset again. The checks above are non-fatal, so a
    // failing one does not skip this loop.
    for (std::size_t i = 0; i < old.size(); ++i)
        old[i] ? setenv(saved[i], old[i]->c_str(), 1) : unsetenv(saved[i]);
}

TEST(CSUtilTest, FreeSpaceTestFailsWithoutAHomeFileSystem) {
    const char* old = std::getenv("HOME");
    std::string saved = old ? old : "";
    // The free-space test depends on the file system that holds HOME, so a path that does not
    // exist makes it fail.
    setenv("HOME", "/nonexistent/qx-osbase-home", 1);
    EXPECT_FALSE(CSUtil::hasPhoneFreeSpace());
    // Enabling the log must have no effect while the free-space test fails.
    CSLog::enableLog();
    EXPECT_FALSE(CSLog::isLogEnable());
    // HOME has to be put back before the last check, which needs a real file system.
    setenv("HOME", saved.c_str(), 1);
    EXPECT_TRUE(CSUtil::hasPhoneFreeSpace());
}

TEST(CSSyncMutableDictionaryTest, IgnoresNilAndServesManyThreads) {
    CSSyncMutableDictionary d;
    // Storing a nil value adds no key.
    d.setObject(qx::Value(), "k");
    EXPECT_TRUE(d.allKeys().empty());
    std::vector<std::thread> threads;
    // Each thread writes under its own prefix, so the 4 * 200 = 800 keys are distinct and a lost
    // write would show in the count. The thread number is captured by value because the loop goes
    // on changing it.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
                d.setObject(i, std::to_string(t) + ":" + std::to_string(i));
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(d.allKeys().size(), 800u);
    EXPECT_EQ(d.objectForKey("3:199").int64Or(), 199);
    d.removeObjectForKey("3:199");
    EXPECT_TRUE(d.objectForKey("3:199").isNil());
}

TEST(CSInputStreamHelperTest, FileCrcMatchesLiblzmaAndEmptyFileIsZero) {
    qx::test::TempHome home;
    std::string path = home.file("f.bin");
    std::string content;
    // The cast keeps the low byte of i * 7, so the content runs through all 256 byte values.
    for (int i = 0; i < 10000; ++i)
        content += static_cast<char>(i * 7);
    writeFile(path, content);
    CSInputStreamHelper helper(path);
    EXPECT_TRUE(helper.syncReadBuffers());
    // The library's own CRC-64, started from 0 over the same bytes, is the reference for the value
    // read from the file.
    EXPECT_EQ(helper.crc64,
              lzma_crc64(reinterpret_cast<const std::uint8_t*>(content.data()), content.size(), 0));
    writeFile(home.file("empty"), "");
    auto empty = CSInputStreamHelper::initWithURL("file://" + home.file("empty"));
    EXPECT_TRUE(empty.syncReadBuffers());
    EXPECT_EQ(empty.crc64, 0u);
    CSInputStreamHelper missing(home.file("missing"));
    EXPECT_FALSE(missing.syncReadBuffers());
    // An empty file and a missing one both leave the checksum at 0; only the return value of
    // syncReadBuffers tells them apart.
    EXPECT_EQ(missing.crc64, 0u);
}
