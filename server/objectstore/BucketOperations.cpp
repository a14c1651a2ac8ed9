// Operations on the service and on buckets: list buckets, create, delete, list objects, ACL,
// bucket information, delete several objects.
#include "StoreCrypto.h"
#include "StoreExchange.h"
#include "StoreText.h"
#include "StoreXml.h"

#include <set>

namespace qx::server {

namespace {

// 2 << 20 is 2,097,152 bytes (2 MiB), the limit handed to readSmallBody for the XML bodies of
// bucket creation and multiple delete.
constexpr std::size_t kMaxXmlBody = 2 << 20;
// Applies to object listings without "max-keys"; the bucket listing falls back to the upper limit
// instead.
constexpr int kMaxKeysDefault = 100;
constexpr int kMaxKeysLimit = 1000;

void owner(xml::XmlWriter& w, const Exchange& ex) {
    w.open("Owner")
        .element("ID", ex.store.options.ownerId)
        .element("DisplayName", ex.store.options.ownerDisplayName)
        .close();
}

// "max-keys" and the like: absent -> fallback; not a number or out of range -> 400.
std::optional<int> countParam(Exchange& ex, const std::string& name, int fallback, int limit) {
    // An empty optional means the 400 answer is already written, so the caller just returns. With
    // a limit of 1000, "0" and "1000" pass while "-1" and "1001" are refused.
    if (!ex.hasParam(name)) return fallback;
    auto value = text::parseInt(ex.param(name));
    if (!value || *value < 0 || *value > limit) {
        ex.error(400, "InvalidArgument",
                 name + " is not a number from 0 to " + text::decimal(limit) + ".",
                 {{"ArgumentName", name}, {"ArgumentValue", ex.param(name)}});
        return std::nullopt;
    }
    return static_cast<int>(*value);
}

} // namespace

// "default" is accepted only for objects; the bucket operations below pass false and so refuse it.
bool isValidAcl(const std::string& acl, bool objectAcl) {
    return acl == "private" || acl == "public-read" || acl == "public-read-write" ||
           (objectAcl && acl == "default");
}

// The length is tested first, so front() and back() are never called on an empty name. "a-b"
// passes; "ab" is too short, "-ab" starts with a hyphen and "Abc" has an upper-case letter.
bool isValidBucketName(const std::string& name) {
    if (name.size() < 3 || name.size() > 63 || name.front() == '-' || name.back() == '-')
        return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return true;
}

// Writes the 404 answer itself when the bucket is missing, so callers return without answering
// again.
bool requireBucket(Exchange& ex) {
    if (ex.store.db.bucket(ex.bucket)) return true;
    ex.error(404, "NoSuchBucket", "The specified bucket does not exist.",
             {{"BucketName", ex.bucket}});
    return false;
}

void getService(Exchange& ex) {
    std::string prefix = ex.param("prefix"), marker = ex.param("marker");
    auto maxKeys = countParam(ex, "max-keys", kMaxKeysLimit, kMaxKeysLimit);
    if (!maxKeys) return;
    std::vector<BucketRow> selected;
    bool truncated = false;
    for (const auto& b : ex.store.db.buckets()) {
        // The marker itself is skipped too, so a client that sends back NextMarker goes on with
        // the bucket after it.
        if (!text::startsWith(b.name, prefix) || b.name <= marker) continue;
        // Tested only when one more matching bucket turns up, so a page that is exactly full is
        // not called truncated. With max-keys 2, two matches give false, and a third sets it to
        // true and ends the loop.
        if (static_cast<int>(selected.size()) == *maxKeys) {
            truncated = true;
            break;
        }
        selected.push_back(b);
    }
    xml::XmlWriter w;
    w.open("ListAllMyBucketsResult");
    owner(w, ex);
    w.element("Prefix", prefix).element("Marker", marker);
    w.element("MaxKeys", text::decimal(*maxKeys));
    w.element("IsTruncated", truncated ? "true" : "false");
    // With max-keys 0 the list can be truncated while nothing was selected, and back() on an empty
    // vector is undefined.
    if (truncated && !selected.empty()) w.element("NextMarker", selected.back().name);
    w.open("Buckets");
    for (const auto& b : selected) {
        w.open("Bucket").element("CreationDate", text::isoTime(text::timeFromMs(b.createdMs)));
        w.element("ExtranetEndpoint", ex.store.options.serviceHost);
        w.element("IntranetEndpoint", ex.store.options.internalServiceHost);
        w.element("Location", ex.store.options.location).element("Name", b.name);
        w.element("StorageClass", b.storageClass).close();
    }
    w.close();
    ex.xml(200, w.finish());
}

// Name, ACL, body checksum and XML are all checked before the insert, so a refused request stores
// no bucket.
void createBucket(Exchange& ex) {
    if (!isValidBucketName(ex.bucket))
        return ex.error(400, "InvalidBucketName", "The specified bucket is not valid.",
                        {{"BucketName", ex.bucket}});
    std::string acl = ex.header("x-cs-acl").value_or("private");
    // A header that is present but empty counts as absent.
    if (acl.empty()) acl = "private";
    if (!isValidAcl(acl, false))
        return ex.error(400, "InvalidArgument", "The bucket ACL is not valid.",
                        {{"ArgumentName", "x-cs-acl"}, {"ArgumentValue", acl}});
    auto body = ex.readSmallBody(kMaxXmlBody);
    if (!body) return;
    if (!checkContentMd5(ex, crypto::md5(*body))) return;
    std::string storageClass = "Standard";
    // The body is optional: without one, or without a StorageClass element in it, the bucket is
    // "Standard".
    if (!body->empty()) {
        auto doc = xml::parse(*body);
        if (!doc || doc->name != "CreateBucketConfiguration")
            return ex.error(400, "MalformedXML", "The XML you provided was not well-formed.");
        if (auto sc = doc->child("StorageClass")) {
            if (sc->text != "Standard" && sc->text != "IA" && sc->text != "Archive")
                return ex.error(400, "InvalidStorageClass", "The storage class is not valid.");
            storageClass = sc->text;
        }
    }
    if (ex.store.db.bucket(ex.bucket))
        return ex.error(409, "BucketAlreadyExists", "The requested bucket name is not available.",
                        {{"BucketName", ex.bucket}});
    // The insert has a failure answer of its own, so creation does not rest on the lookup above
    // alone.
    if (!ex.store.db.insertBucket(BucketRow{ex.bucket, acl, storageClass, nowMs(ex)}))
        return ex.error(409, "BucketAlreadyExists", "The requested bucket name is not available.");
    ex.res.status = 200;
    ex.res.set_header("Location", "/" + ex.bucket);
}

void deleteBucket(Exchange& ex) {
    if (!requireBucket(ex)) return;
    if (!ex.store.db.bucketIsEmpty(ex.bucket))
        return ex.error(409, "BucketNotEmpty", "The bucket you tried to delete is not empty.",
                        {{"BucketName", ex.bucket}});
    ex.store.db.deleteBucket(ex.bucket);
    ex.res.status = 204;
}

void listObjects(Exchange& ex) {
    if (!requireBucket(ex)) return;
    std::string prefix = ex.param("prefix"), marker = ex.param("marker");
    std::string delimiter = ex.param("delimiter");
    bool urlEncoding = ex.param("encoding-type") == "url";
    auto maxKeys = countParam(ex, "max-keys", kMaxKeysDefault, kMaxKeysLimit);
    if (!maxKeys) return;
    // Applied to each key, prefix, marker and delimiter in the answer, and only when the client
    // asked for "url". The walk below compares the plain values.
    auto encode = [&](const std::string& s) { return urlEncoding ? text::urlEncode(s) : s; };

    std::vector<ObjectRow> contents;
    std::vector<std::string> prefixes;
    std::set<std::string> seenPrefixes;
    bool truncated = false;
    std::string last;
    ex.store.db.forEachObject(ex.bucket, marker, [&](const ObjectRow& row) {
        // Relies on keys arriving in ascending order. With prefix "b/", the key "a" is passed over
        // and the walk goes on, while "c" lies past every possible match and ends it.
        if (!text::startsWith(row.key, prefix)) return row.key < prefix; // past the prefix: stop
        std::string group;
        if (!delimiter.empty()) {
            // The search starts after the prefix, so a delimiter inside the prefix does not count.
            // With prefix "a/" and delimiter "/", the key "a/b/c" falls into group "a/b/", while
            // "a/x" has no group and is listed itself.
            auto at = row.key.find(delimiter, prefix.size());
            if (at != std::string::npos) group = row.key.substr(0, at + delimiter.size());
        }
        // A group up to the marker was answered on an earlier page (the marker may be one).
        if (!group.empty() && (group <= marker || seenPrefixes.count(group))) return true;
        // Keys and groups share one limit. Rows of a group already listed were skipped before this
        // point, so they neither use up room nor make the page truncated; only a further key or
        // new group does.
        if (static_cast<int>(contents.size() + prefixes.size()) == *maxKeys) {
            truncated = true;
            return false;
        }
        if (!group.empty()) {
            seenPrefixes.insert(group);
            prefixes.push_back(group);
            // A group can become the next marker. With marker "a/b/", the key "a/b/c" sorts after
            // it and is visited again, but its group is not greater than the marker, so it is
            // skipped.
            last = group;
        } else {
            contents.push_back(row);
            last = row.key;
        }
        return true;
    });

    xml::XmlWriter w;
    w.open("ListBucketResult");
    w.element("Name", ex.bucket)
        .element("Prefix", encode(prefix))
        .element("Marker", encode(marker));
    w.element("MaxKeys", text::decimal(*maxKeys)).element("Delimiter", encode(delimiter));
    if (urlEncoding) w.element("EncodingType", "url");
    w.element("IsTruncated", truncated ? "true" : "false");
    // Encoded like the other names when "url" was asked for, so the client has to decode it before
    // using it as a marker.
    if (truncated) w.element("NextMarker", encode(last));
    for (const auto& row : contents) {
        w.open("Contents").element("Key", encode(row.key));
        w.element("LastModified", text::isoTime(text::timeFromMs(row.modifiedMs)))
            .element("ETag", row.eTag);
        w.element("Type", row.objectType).element("Size", text::decimal(row.size));
        w.element("StorageClass", "Standard");
        owner(w, ex);
        w.close();
    }
    for (const auto& p : prefixes)
        w.open("CommonPrefixes").element("Prefix", encode(p)).close();
    ex.xml(200, w.finish());
}

void getBucketAcl(Exchange& ex) {
    auto bucket = ex.store.db.bucket(ex.bucket);
    // requireBucket is called here for its 404 answer; the cast drops its result so that this void
    // function can return it.
    if (!bucket) return (void)requireBucket(ex);
    xml::XmlWriter w;
    w.open("AccessControlPolicy");
    owner(w, ex);
    w.open("AccessControlList").element("Grant", bucket->acl).close();
    ex.xml(200, w.finish());
}

void putBucketAcl(Exchange& ex) {
    if (!requireBucket(ex)) return;
    // Unlike creation, a missing or empty header is refused here: it becomes an empty string,
    // which isValidAcl does not accept, so the stored ACL stays.
    std::string acl = ex.header("x-cs-acl").value_or("");
    if (!isValidAcl(acl, false))
        return ex.error(400, "InvalidArgument", "The bucket ACL is not valid.",
                        {{"ArgumentName", "x-cs-acl"}, {"ArgumentValue", acl}});
    ex.store.db.setBucketAcl(ex.bucket, acl);
    ex.res.status = 200;
}

void getBucketInfo(Exchange& ex) {
    auto bucket = ex.store.db.bucket(ex.bucket);
    if (!bucket) return (void)requireBucket(ex);
    xml::XmlWriter w;
    w.open("BucketInfo").open("Bucket");
    w.element("CreationDate", text::isoTime(text::timeFromMs(bucket->createdMs)));
    w.element("ExtranetEndpoint", ex.store.options.serviceHost);
    w.element("IntranetEndpoint", ex.store.options.internalServiceHost);
    w.element("Location", ex.store.options.location).element("Name", bucket->name);
    w.element("StorageClass", bucket->storageClass);
    owner(w, ex);
    w.open("AccessControlList").element("Grant", bucket->acl).close();
    ex.xml(200, w.finish());
}

void deleteMultipleObjects(Exchange& ex) {
    if (!requireBucket(ex)) return;
    auto body = ex.readSmallBody(kMaxXmlBody);
    if (!body) return;
    if (!checkContentMd5(ex, crypto::md5(*body))) return;
    auto doc = xml::parse(*body);
    if (!doc || doc->name != "Delete")
        return ex.error(400, "MalformedXML", "The XML you provided was not well-formed.");
    auto objects = doc->childrenNamed("Object");
    if (objects.empty() || objects.size() > 1000)
        return ex.error(400, "MalformedXML", "A delete names from 1 to 1000 objects.");
    // All keys are gathered before the first delete, so one object without a key refuses the
    // request while every object is still in place.
    std::vector<std::string> keys;
    for (const auto* object : objects) {
        const auto* key = object->child("Key");
        if (!key || key->text.empty())
            return ex.error(400, "MalformedXML", "An object without a key.");
        keys.push_back(key->text);
    }
    const auto* quietNode = doc->child("Quiet");
    // Only "true", in upper or lower case, turns quiet on; any other text or a missing element
    // leaves it off.
    bool quiet = quietNode && text::lower(quietNode->text) == "true";
    bool urlEncoding = ex.param("encoding-type") == "url";
    xml::XmlWriter w;
    w.open("DeleteResult");
    if (urlEncoding) w.element("EncodingType", "url");
    for (const auto& key : keys) {
        // The row goes before the body file, so a removal that fails leaves a stray file rather
        // than a row without its body. That error is dropped and does not stop the remaining keys.
        if (auto id = ex.store.db.deleteObject(ex.bucket, key)) {
            std::error_code ec;
            std::filesystem::remove(ex.store.bodyPath(*id), ec);
        }
        // A key is reported as deleted even when deleteObject gave no id for it. In quiet mode no
        // key is listed.
        if (!quiet)
            w.open("Deleted").element("Key", urlEncoding ? text::urlEncode(key) : key).close();
    }
    ex.xml(200, w.finish());
}

} // namespace qx::server
