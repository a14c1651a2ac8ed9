// The result records of every operation type, built from the reply's status,
// headers and body.
#include "objectstore/CSBucketRecords.h"
#include "objectstore/CSClientError.h"
#include "objectstore/CSHttpResponseParser.h"
#include "objectstore/CSLog.h"
#include "objectstore/CSMultipartRecords.h"
#include "objectstore/CSObjectRecords.h"
#include "objectstore/CSUtil.h"
#include "objectstore/CSXMLDictionary.h"
#include "platform/foundation/NumberText.h"

#include <algorithm>
#include <functional>
#include <sstream>

namespace {

// The node at a slash-separated path below the root; a list on the way gives
// its first element.
const qx::Value* valueAt(const qx::Dictionary& root, std::string_view path) {
    // Walks one name per round: "Owner/ID" looks up "Owner" with "ID" left over, then "ID" with
    // nothing left, which ends the loop. An empty path gives nullptr.
    const qx::Dictionary* node = &root;
    const qx::Value* value = nullptr;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const std::string_view name = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        // The previous value was not a dictionary, so the path cannot go deeper.
        if (!node) return nullptr;
        value = node->find(name);
        if (!value) return nullptr;
        if (value->isArray()) {
            if (value->array()->empty()) return nullptr;
            // Only a list in the middle of the path is cut to its first element; one at the end is
            // returned whole, which list() relies on. An empty list counts as absent in either
            // place.
            if (!path.empty()) value = &(*value->array())[0];
        }
        node = value->dictionary();
    }
    return value;
}

// Reduces a parsed node to text: a string is itself, a list answers for its first element, and a
// dictionary answers with its "__text" entry. When that entry is a list of runs they are joined by
// newlines, so "a" and "b" give "a\nb". Unset means the node has no text of its own, which the
// readers below treat like an absent node.
std::optional<std::string> textOf(const qx::Value& value) {
    if (const auto* s = value.string()) return *s;
    if (const auto* a = value.array()) return a->empty() ? std::nullopt : textOf((*a)[0]);
    if (const auto* d = value.dictionary()) {
        const auto& text = d->get("__text");
        if (const auto* s = text.string()) return *s;
        if (const auto* runs = text.array()) {
            std::string joined;
            for (std::size_t i = 0; i < runs->size(); ++i)
                joined += (i ? "\n" : "") + (*runs)[i].stringOr();
            return joined;
        }
    }
    return std::nullopt;
}

// Typed readers over a parsed reply document. Each one writes its output only when the path yields
// something usable, so a field keeps the default of its record when the node is missing. With root
// unset, as after an empty body, they all do nothing, and the cases below need no check of their
// own before calling them.
struct XMLBody {
    std::optional<qx::Dictionary> root;

    std::optional<std::string> text(std::string_view path) const {
        if (!root) return std::nullopt;
        const auto* v = valueAt(*root, path);
        return v ? textOf(*v) : std::nullopt;
    }
    // Text read as a decimal integer, 0 when it is not a number; unset when
    // absent.
    template <class Int> void integer(std::string_view path, Int& out) const {
        if (auto t = text(path))
            out = static_cast<Int>(qx::numtext::saturatedInt64(qx::numtext::scanInteger(*t)));
    }
    // The platform's reading of a text as a truth value: a leading "Y", "y", "T",
    // "t" or a non-zero digit (after blanks, sign and zeros) is true.
    void boolean(std::string_view path, bool& out) const {
        auto t = text(path);
        if (!t) return;
        // Traced: " +01" skips the blank, the sign and the zero, stops at "1" and is true; "000"
        // runs off the end and is false; "false" stops at "f" and is false. Blank text sets false
        // explicitly, whereas an absent node leaves the output alone.
        std::size_t i = t->find_first_not_of(" \t\r\n");
        if (i == std::string::npos) {
            out = false;
            return;
        }
        if (i < t->size() && ((*t)[i] == '+' || (*t)[i] == '-')) ++i;
        while (i < t->size() && (*t)[i] == '0')
            ++i;
        const char c = i < t->size() ? (*t)[i] : '\0';
        out = c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
    }
    void string(std::string_view path, std::optional<std::string>& out) const {
        if (auto t = text(path)) out = t;
    }
    // A list as it is, a single node as a one-element list, anything else unset.
    void list(std::string_view path, std::optional<qx::Array>& out) const {
        // A reply with one entry may parse to a lone dictionary rather than a list; wrapping it
        // gives callers the same shape for one entry as for many. A node that is plain text leaves
        // the output unset.
        if (!root) return;
        const auto* v = valueAt(*root, path);
        if (!v) return;
        if (v->isArray())
            out = *v->array();
        else if (v->isDictionary())
            out = qx::Array{*v};
    }
    // The "Prefix" text of each "CommonPrefixes" entry.
    void prefixes(std::optional<qx::Array>& out) const {
        if (!root) return;
        const auto* v = root->find("CommonPrefixes");
        if (!v) return;
        // An entry without a "Prefix" text becomes an empty value instead of being skipped, so the
        // result has one element per entry: "a/" followed by an entry without one gives two
        // elements.
        auto prefixOf = [](const qx::Value& node) {
            const auto* d = node.dictionary();
            auto t = d ? textOf(d->get("Prefix")) : std::nullopt;
            return t ? qx::Value(*t) : qx::Value();
        };
        if (v->isArray()) {
            qx::Array result;
            for (const auto& e : *v->array())
                result.push_back(prefixOf(e));
            out = result;
        } else if (v->isDictionary()) {
            // A lone entry is wrapped as in list().
            out = qx::Array{prefixOf(*v)};
        }
    }
};

} // namespace

// Unset both when no response has been taken and when the lookup finds no such header.
std::optional<std::string> CSHttpResponseParser::headerText(const char* name) const {
    if (!response_) return std::nullopt;
    return response_->valueForHTTPHeaderField(name);
}

void CSHttpResponseParser::parseResponseHeader(const qx::HTTPURLResponse& response,
                                               CSResult& result) {
    result.httpResponseCode = response.statusCode();
    // Cleared first so that the record holds the headers of this response alone. The request id
    // and remote CRC below are different: a missing header leaves their earlier value.
    result.httpResponseHeaderFields.clear();
    for (const auto& [name, value] : response.allHeaderFields().entries())
        result.httpResponseHeaderFields.set(name, qx::Value(value));
    // Header names compare without regard to case: servers and proxies vary their
    // spelling.
    if (auto id = response.valueForHTTPHeaderField("x-cs-request-id")) result.requestId = id;
    if (auto crc = response.valueForHTTPHeaderField("x-cs-hash-crc64ecma"))
        result.remoteCRC64ecma = crc;
}

qx::Dictionary CSHttpResponseParser::parseResponseHeaderToGetMeta() const {
    static const char* const kNames[] = {
        "content-type",      "content-length",      "etag",
        "last-modified",     "x-cs-request-id",     "x-cs-object-type",
        "if-modified-since", "if-unmodified-since", "if-match",
        "if-none-match"};
    qx::Dictionary meta;
    if (!response_) return meta;
    for (const auto& [name, value] : response_->allHeaderFields().entries()) {
        std::string lower = name;
        // The lowered copy serves only the comparison; the entry keeps the spelling it arrived
        // with. "X-Cs-Meta-Owner" matches as "x-cs-meta-owner" and is stored as "X-Cs-Meta-Owner".
        // The lambda takes unsigned char because std::tolower is undefined for negative values.
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const bool listed = std::any_of(std::begin(kNames), std::end(kNames),
                                        [&](const char* n) { return lower == n; });
        // rfind with position 0 can match only at the start, which makes it a prefix test.
        if (listed || lower.rfind("x-cs-meta", 0) == 0) meta.set(name, qx::Value(value));
    }
    return meta;
}

// Builds the record for operationType_ from what the consume calls gathered. Each case fills the
// shared fields through base() and then takes its own from the document, the headers or the raw
// body text. A block sink gets no record because its bytes were handed on and never kept. For a
// get the body is moved into the record, so a second call finds none.
std::shared_ptr<CSResult> CSHttpResponseParser::constructResultObject() {
    if (onRecieveBlock) return nullptr;
    XMLBody xml;
    // Clears the error of an earlier call, so that replyError() speaks for this document only.
    replyError_.reset();
    // Runs only in the cases that expect a document. An empty body is not an error: root stays
    // unset and the readers leave the fields as they are. On a failure the switch still goes on
    // and returns a record, so a caller has to look at replyError() before using it.
    auto parseXML = [&] {
        if (collectingData_ && !collectingData_->empty()) {
            std::optional<qx::Error> failure;
            xml.root = cs_dictionaryWithXMLReply(*collectingData_, failure);
            if (failure)
                replyError_ = CSClientError(CSClientErrorCodeNetworkError,
                                            "the reply document cannot be read: " +
                                                failure->localizedDescription());
        }
        if (xml.root) CSLogVerbose("parsed reply: " + qx::Value(*xml.root).description());
    };
    // Unset when no chunk was collected, which includes replies whose body went to a file.
    auto bodyText = [&]() -> std::optional<std::string> {
        if (!collectingData_) return std::nullopt;
        return qx::stringFromData(*collectingData_);
    };
    auto base = [&](CSResult& r) {
        if (response_) parseResponseHeader(*response_, r);
    };
    switch (operationType_) {
    case 0: {
        auto r = std::make_shared<CSGetServiceResult>();
        base(*r);
        parseXML();
        xml.string("Owner/ID", r->ownerId);
        xml.string("Owner/DisplayName", r->ownerDispName);
        xml.string("Prefix", r->prefix);
        xml.string("Marker", r->marker);
        xml.integer("MaxKeys", r->maxKeys);
        xml.boolean("IsTruncated", r->isTruncated);
        xml.string("NextMarker", r->nextMarker);
        // Buckets are nested one level down, so the list is the inner "Bucket" node; an account
        // with a single bucket still gives a one-element array.
        xml.list("Buckets/Bucket", r->buckets);
        return r;
    }
    case 1: {
        auto r = std::make_shared<CSCreateBucketResult>();
        base(*r);
        // The location comes from the reply's header here, while case 4 reads it from the
        // document.
        r->location = headerText("Location");
        return r;
    }
    case 2: {
        auto r = std::make_shared<CSDeleteBucketResult>();
        base(*r);
        return r;
    }
    case 3: {
        auto r = std::make_shared<CSGetBucketResult>();
        base(*r);
        parseXML();
        xml.string("Name", r->bucketName);
        xml.string("Prefix", r->prefix);
        xml.string("Marker", r->marker);
        xml.string("NextMarker", r->nextMarker);
        xml.integer("MaxKeys", r->maxKeys);
        xml.string("Delimiter", r->delimiter);
        xml.boolean("IsTruncated", r->isTruncated);
        xml.list("Contents", r->contents);
        // These are the "CommonPrefixes" entries; this record calls the field commentPrefixes,
        // where case 20 fills commonPrefixes.
        xml.prefixes(r->commentPrefixes);
        return r;
    }
    case 4: {
        auto r = std::make_shared<CSGetBucketInfoResult>();
        parseXML();
        // Guards the dereferences of xml.root below as well as the fields themselves.
        if (xml.root && xml.root->contains("Bucket")) {
            xml.string("Bucket/Name", r->bucketName);
            xml.string("Bucket/StorageClass", r->storageClass);
            xml.string("Bucket/Location", r->location);
            xml.string("Bucket/IntranetEndpoint", r->intranetEndpoint);
            xml.string("Bucket/ExtranetEndpoint", r->extranetEndpoint);
            xml.string("Bucket/CreationDate", r->creationDate);
            // The owner and access list records are created only when their nodes exist, so a
            // caller must be ready for a null owner or acl.
            if (valueAt(*xml.root, "Bucket/Owner")) {
                r->owner = std::make_shared<CSBucketOwner>();
                xml.string("Bucket/Owner/DisplayName", r->owner->userName);
                xml.string("Bucket/Owner/ID", r->owner->userId);
            }
            if (valueAt(*xml.root, "Bucket/AccessControlList")) {
                r->acl = std::make_shared<CSAccessControlList>();
                xml.string("Bucket/AccessControlList/Grant", r->acl->grant);
            }
        }
        base(*r);
        return r;
    }
    case 5: {
        auto r = std::make_shared<CSGetBucketACLResult>();
        base(*r);
        parseXML();
        xml.string("AccessControlList/Grant", r->aclGranted);
        return r;
    }
    case 6: {
        auto r = std::make_shared<CSHeadObjectResult>();
        base(*r);
        // The object's properties are taken from the headers alone; no body is read for this type.
        r->objectMeta = parseResponseHeaderToGetMeta();
        return r;
    }
    case 7: {
        auto r = std::make_shared<CSGetObjectResult>();
        base(*r);
        if (response_) {
            r->objectMeta = parseResponseHeaderToGetMeta();
            CSLogDebug("get object response: " + response_->description());
            // Zero stands for "no CRC computed": it is the starting value and stays when
            // crc64Verifiable is off or no chunk came. A body whose CRC works out as zero
            // therefore leaves localCRC64ecma unset too.
            if (crc64ecma_ != 0) r->localCRC64ecma = std::to_string(crc64ecma_);
        }
        // Moved rather than copied, since an object body can be large; the reset below then drops
        // the emptied buffer, so memoryHeldForBody() returns to 0. A download to a file never
        // fills the buffer.
        if (collectingData_ && !downloadingFileURL) r->downloadedData = std::move(*collectingData_);
        collectingData_.reset();
        return r;
    }
    case 8: {
        auto r = std::make_shared<CSGetObjectACLResult>();
        base(*r);
        parseXML();
        xml.string("AccessControlList/Grant", r->grant);
        return r;
    }
    case 9: {
        auto r = std::make_shared<CSPutObjectResult>();
        base(*r);
        r->eTag = headerText("Etag");
        // Any body is passed on as text without being parsed, whatever its content type.
        r->serverReturnJsonString = bodyText();
        return r;
    }
    case 10: {
        auto r = std::make_shared<CSPutObjectACLResult>();
        base(*r);
        return r;
    }
    case 11: {
        auto r = std::make_shared<CSAppendObjectResult>();
        base(*r);
        r->eTag = headerText("Etag");
        // A header that does not parse as a number gives position 0, while an absent one leaves
        // the field untouched.
        if (auto next = headerText("x-cs-next-append-position"))
            r->xCsNextAppendPosition = qx::numtext::parseInt64(*next).value_or(0);
        return r;
    }
    case 12: {
        auto r = std::make_shared<CSDeleteObjectResult>();
        base(*r);
        return r;
    }
    case 13: {
        auto r = std::make_shared<CSDeleteMultipleObjectsResult>();
        base(*r);
        parseXML();
        xml.string("EncodingType", r->encodingType);
        // Handed over as parsed, without the wrapping that list() does, so code reading it must
        // handle a lone entry as well as a list.
        if (xml.root) r->deletedObjects = xml.root->get("Deleted");
        return r;
    }
    case 14: {
        auto r = std::make_shared<CSCopyObjectResult>();
        base(*r);
        parseXML();
        xml.string("LastModified", r->lastModifed);
        // A copy reports its tag in the document, unlike cases 9, 11 and 16, which read the
        // header.
        xml.string("ETag", r->eTag);
        return r;
    }
    case 15: {
        auto r = std::make_shared<CSInitMultipartUploadResult>();
        base(*r);
        parseXML();
        // If the body is empty or lacks this node, uploadId stays unset while the record is still
        // returned.
        xml.string("UploadId", r->uploadId);
        return r;
    }
    case 16: {
        auto r = std::make_shared<CSUploadPartResult>();
        base(*r);
        r->eTag = headerText("Etag");
        return r;
    }
    case 17: {
        auto r = std::make_shared<CSCompleteMultipartUploadResult>();
        base(*r);
        // An XML reply is the store's own; any other is an upload callback's answer, passed on.
        // A charset parameter does not make XML something else.
        if (cs_isMediaType(headerText("Content-Type"), "application/xml")) {
            parseXML();
            xml.string("Location", r->location);
            xml.string("ETag", r->eTag);
        } else {
            r->serverReturnJsonString = bodyText();
        }
        // A body that names no object leaves the header's tag (a callback's answer has only
        // that).
        if (!cs_isNotEmpty(r->eTag)) r->eTag = headerText("Etag");
        return r;
    }
    case 18: {
        auto r = std::make_shared<CSAbortMultipartUploadResult>();
        base(*r);
        return r;
    }
    case 19: {
        auto r = std::make_shared<CSListPartsResult>();
        base(*r);
        parseXML();
        xml.integer("NextPartNumberMarker", r->nextPartNumberMarker);
        xml.integer("MaxParts", r->maxParts);
        xml.boolean("IsTruncated", r->isTruncated);
        // When the listing is truncated, nextPartNumberMarker above tells where the next page
        // starts.
        xml.list("Part", r->parts);
        return r;
    }
    case 20: {
        auto r = std::make_shared<CSListMultipartUploadsResult>();
        base(*r);
        parseXML();
        xml.string("Bucket", r->bucketName);
        xml.string("Prefix", r->prefix);
        // A position in this listing is a pair, key and upload id, because one key can have
        // several unfinished uploads; both next markers are needed to go on.
        xml.string("UploadIdMarker", r->uploadIdMarker);
        xml.string("NextUploadIdMarker", r->nextUploadIdMarker);
        xml.string("KeyMarker", r->keyMarker);
        xml.string("NextKeyMarker", r->nextKeyMarker);
        xml.integer("MaxUploads", r->maxUploads);
        xml.string("Delimiter", r->delimiter);
        xml.boolean("IsTruncated", r->isTruncated);
        xml.list("Upload", r->uploads);
        xml.prefixes(r->commonPrefixes);
        return r;
    }
    case 21: {
        auto r = std::make_shared<CSCallBackResult>();
        base(*r);
        const auto type = headerText("Content-Type");
        // At most one of the two fields is set. A reply of another media type, or without a
        // Content-Type, leaves both unset and the caller has only the base fields.
        if (cs_isMediaType(type, "application/xml")) {
            parseXML();
            r->serverReturnXML = xml.root;
        } else if (cs_isMediaType(type, "application/json")) {
            r->serverReturnJsonString = bodyText();
        }
        return r;
    }
    case 22: {
        auto r = std::make_shared<CSImagePersistResult>();
        base(*r);
        return r;
    }
    case 23: {
        auto r = std::make_shared<CSRestoreObjectResult>();
        base(*r);
        return r;
    }
    case 24: {
        auto r = std::make_shared<CSPutSymlinkResult>();
        base(*r);
        return r;
    }
    case 25: {
        auto r = std::make_shared<CSGetSymlinkResult>();
        base(*r);
        // Nothing is read from the body; what the reply says about the link is found among the
        // copied header fields.
        return r;
    }
    default:
        // No replyError_ is set here, so the null record is the only sign of failure besides the
        // log.
        CSLogError("unknown operation type");
        return nullptr;
    }
}
