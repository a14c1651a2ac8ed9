// Multipart uploads: start, upload a part, complete (parts joined into one body whose CRC-64
// covers the whole object), abort, list parts (page size settable), list uploads.
#include "BodySpool.h"
#include "StoreCrypto.h"
#include "StoreExchange.h"
#include "StoreText.h"
#include "StoreXml.h"
#include "TextCoding.h"

namespace qx::server {

namespace {

// 4 MiB, the limit given for the XML part list, which is held in memory rather than spooled.
constexpr std::size_t kMaxCompleteBody = 4 << 20;
constexpr int kMaxPartNumber = 10000;

// The upload named by "uploadId" for this bucket and key, or 404 NoSuchUpload.
std::optional<UploadRow> requireUpload(Exchange& ex) {
    // The id alone is not enough: an id that belongs to another bucket or key gets the same 404 as
    // an unknown one. On nullopt the error reply is already set, so callers just return.
    auto upload = ex.store.db.upload(ex.param("uploadId"));
    if (!upload || upload->bucket != ex.bucket || upload->key != ex.key) {
        ex.error(404, "NoSuchUpload", "The specified upload does not exist.",
                 {{"UploadId", ex.param("uploadId")}});
        return std::nullopt;
    }
    return upload;
}

// Brings ETags to one form for comparison: "AB12" with its quotes and ab12 without both become
// ab12. A quote on one side only is kept.
std::string unquoted(std::string s) {
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
    return text::lower(s);
}

// Two digits make one byte, so the 32 digits of an MD5 give 16 bytes. A pair with a non-hex
// character is skipped, and an odd last digit is ignored.
std::string rawFromHex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int high = hexDigitValue(hex[i]), low = hexDigitValue(hex[i + 1]);
        if (high >= 0 && low >= 0) out.push_back(static_cast<char>(high << 4 | low));
    }
    return out;
}

// Failures go into ec and are ignored: the database no longer refers to these files when this is
// called, so a missing one does not matter to the request.
void removeFiles(Exchange& ex, const std::vector<std::int64_t>& partIds) {
    std::error_code ec;
    for (auto id : partIds)
        std::filesystem::remove(ex.store.partPath(id), ec);
}

} // namespace

void initMultipartUpload(Exchange& ex) {
    if (!requireBucket(ex) || !checkKey(ex)) return;
    UploadRow upload;
    upload.uploadId = crypto::randomHex(16);
    upload.bucket = ex.bucket;
    upload.key = ex.key;
    upload.contentType = ex.header("Content-Type").value_or("application/octet-stream");
    // value_or covers only an absent header; one that is present but empty needs this second test.
    if (upload.contentType.empty()) upload.contentType = "application/octet-stream";
    upload.initiatedMs = nowMs(ex);
    // Metadata and content type are fixed when the upload starts. Completion copies them from the
    // upload row and ignores the headers of its own request.
    upload.meta = metaFromRequest(ex);
    if (!ex.store.db.insertUpload(upload))
        return ex.error(500, "InternalError", "The upload could not be started.");
    // Marked only once the row is stored, so a failed start leaves no mark for an id that does not
    // exist.
    if (ex.hasParam("sequential")) ex.store.partHooks.markSequential(upload.uploadId);
    xml::XmlWriter w;
    w.open("InitiateMultipartUploadResult");
    w.element("Bucket", ex.bucket).element("Key", ex.key).element("UploadId", upload.uploadId);
    ex.xml(200, w.finish());
}

void uploadPart(Exchange& ex) {
    if (!requireBucket(ex)) return;
    auto number = text::parseInt(ex.param("partNumber"));
    if (!number || *number < 1 || *number > kMaxPartNumber)
        return ex.error(
            400, "InvalidArgument", "partNumber must be from 1 to 10000.",
            {{"ArgumentName", "partNumber"}, {"ArgumentValue", ex.param("partNumber")}});
    if (!requireUpload(ex)) return;
    // Lives until the function returns, so it spans reading and storing the body. Requests refused
    // above never create it.
    PartInFlight inFlight(ex.store.partHooks);
    std::optional<PartFailure> failAfterStoring;
    // A refusal here comes before the body is read. A failure handed back in failAfterStoring is
    // kept until the end, when the part has already been stored.
    if (!admitPart(ex, static_cast<int>(*number), &failAfterStoring)) return;
    BodySpool spool(ex.store.spoolDir);
    // The order matters: the MD5 is taken from the spool once the whole body has gone through it.
    // Both helpers have set the error reply when they return false.
    if (!spoolRequestBody(ex, spool) || !checkContentMd5(ex, spool.md5())) return;
    PartRow part;
    part.uploadId = ex.param("uploadId");
    part.partNumber = static_cast<int>(*number);
    part.size = spool.size();
    part.eTag = quotedMd5(spool.md5());
    part.crc64 = text::decimal(spool.crc64());
    part.modifiedMs = nowMs(ex);
    std::optional<std::int64_t> replaced;
    // The body's path depends on the id given to the new row, so the spool is placed from within
    // the database call. An earlier part with the same number comes back in replaced, and its file
    // is deleted only after the new part is stored.
    auto id = ex.store.db.replacePart(
        part, [&](std::int64_t newId) { return spool.placeAt(ex.store.partPath(newId)); },
        &replaced);
    if (!id) return ex.error(500, "InternalError", "The part could not be stored.");
    if (replaced) removeFiles(ex, {*replaced});
    ex.res.status = 200;
    ex.res.set_header("ETag", part.eTag);
    ex.res.set_header("x-cs-hash-crc64ecma", part.crc64);
    // Overrides the success reply prepared above while the part stays stored, so the client sees a
    // failure for a part that listParts will show.
    if (failAfterStoring)
        answerStoredPartFailure(ex, *failAfterStoring, part.partNumber, part.eTag);
}

void completeMultipartUpload(Exchange& ex) {
    if (!requireBucket(ex)) return;
    auto upload = requireUpload(ex);
    if (!upload) return;
    if (ex.header("x-cs-callback"))
        return ex.error(501, "NotImplemented", "Upload callbacks are not implemented.");
    auto body = ex.readSmallBody(kMaxCompleteBody);
    if (!body || !checkContentMd5(ex, crypto::md5(*body))) return;
    auto doc = xml::parse(*body);
    if (!doc || doc->name != "CompleteMultipartUpload")
        return ex.error(400, "MalformedXML", "The XML you provided was not well-formed.");
    auto listed = doc->childrenNamed("Part");
    if (listed.empty()) return ex.error(400, "MalformedXML", "The part list is empty.");

    // Keyed by part number so that each listed part can be looked up directly.
    std::map<int, PartRow> stored;
    for (auto& p : ex.store.db.parts(upload->uploadId))
        stored[p.partNumber] = p;
    std::vector<PartRow> chosen;
    int previous = 0;
    for (const auto* entry : listed) {
        const auto* numberNode = entry->child("PartNumber");
        const auto* etagNode = entry->child("ETag");
        auto number = numberNode ? text::parseInt(numberNode->text) : std::nullopt;
        if (!number || !etagNode)
            return ex.error(400, "MalformedXML", "A part needs PartNumber and ETag.");
        // Starting from 0, this demands strictly rising numbers of at least 1: 1, 3, 3 fails at
        // the second 3, and a 0 fails at once. Gaps are allowed, so 1, 5, 9 passes.
        if (*number <= previous)
            return ex.error(400, "InvalidPartOrder", "The parts are not in ascending order.");
        previous = static_cast<int>(*number);
        auto it = stored.find(previous);
        // The client must name the ETag of the part as now stored. If the part was uploaded again
        // with other content, the old ETag no longer matches and the request is refused.
        if (it == stored.end() || unquoted(it->second.eTag) != unquoted(etagNode->text))
            return ex.error(400, "InvalidPart",
                            "One or more of the specified parts could not be "
                            "found or its ETag did not match.",
                            {{"PartNumber", numberNode->text}, {"ETag", etagNode->text}});
        // Only listed parts enter the object; a stored part that the client leaves out is not
        // joined in.
        chosen.push_back(it->second);
    }

    BodySpool spool(ex.store.spoolDir);
    crypto::Md5 etagDigest;
    // Bodies are appended in ascending part number, the order checked above, while the spool
    // gathers the size and CRC-64 of the joined object.
    for (const auto& part : chosen) {
        if (!spool.append(ex.store.partPath(part.id)))
            return ex.error(500, "InternalError", "A part's body cannot be read.");
        // The ETag is not the MD5 of the body but the MD5 of the parts' raw MD5 bytes, one after
        // another. For three parts, 48 bytes are hashed and the ETag ends in "-3".
        std::string raw = rawFromHex(unquoted(part.eTag));
        etagDigest.update(raw.data(), raw.size());
    }
    if (!spool.finish()) return ex.error(500, "InternalError", "The object could not be written.");
    ObjectRow row;
    row.bucket = ex.bucket;
    row.key = ex.key;
    row.size = spool.size();
    row.eTag = "\"" + upperHex(etagDigest.finish()) + "-" + text::decimal(chosen.size()) + "\"";
    row.crc64 = text::decimal(spool.crc64());
    row.contentType = upload->contentType;
    row.objectType = "Multipart";
    row.modifiedMs = nowMs(ex);
    row.meta = upload->meta;
    // The object is in place before the upload is deleted. If placing it fails, the upload and its
    // parts remain and the client can complete again.
    if (!placeObject(ex, row, spool)) return;
    removeFiles(ex, ex.store.db.deleteUpload(upload->uploadId));

    xml::XmlWriter w;
    w.open("CompleteMultipartUploadResult");
    // Path style: valid whatever addressing the request used.
    w.element("Location", ex.store.endpoint(ex.store.options.bindAddress) + "/" + ex.bucket + "/" +
                              text::urlEncode(ex.key));
    w.element("Bucket", ex.bucket).element("Key", ex.key).element("ETag", row.eTag);
    ex.xml(200, w.finish());
    ex.res.set_header("ETag", row.eTag);
    ex.res.set_header("x-cs-hash-crc64ecma", row.crc64);
}

void abortMultipartUpload(Exchange& ex) {
    if (!requireBucket(ex)) return;
    auto upload = requireUpload(ex);
    if (!upload) return;
    // Rows go first and files second, so the database never lists a part whose file this call has
    // already removed.
    removeFiles(ex, ex.store.db.deleteUpload(upload->uploadId));
    ex.res.status = 204;
}

void listParts(Exchange& ex) {
    if (!requireBucket(ex)) return;
    auto upload = requireUpload(ex);
    if (!upload) return;
    int pageSize;
    {
        // The page size can be changed by other threads. It is copied under the lock, which is
        // released before the database is read.
        std::lock_guard lock(ex.store.mutex);
        pageSize = ex.store.listPartsPageSize;
    }
    if (ex.hasParam("max-parts")) {
        auto asked = text::parseInt(ex.param("max-parts"));
        if (!asked || *asked < 1 || *asked > 1000)
            return ex.error(400, "InvalidArgument", "max-parts must be from 1 to 1000.");
        // A request can only lower the store's page size: with 100 set, asking for 1000 gives 100
        // and asking for 10 gives 10. MaxParts in the reply is the resulting value.
        pageSize = std::min(pageSize, static_cast<int>(*asked));
    }
    std::int64_t marker = 0;
    if (ex.hasParam("part-number-marker")) {
        auto m = text::parseInt(ex.param("part-number-marker"));
        if (!m || *m < 0)
            return ex.error(400, "InvalidArgument", "part-number-marker is not a number.");
        marker = *m;
    }
    std::vector<PartRow> page;
    bool truncated = false;
    // Paging relies on parts() returning rows in ascending part number; otherwise the next marker,
    // taken from the last row, would skip parts.
    for (auto& p : ex.store.db.parts(upload->uploadId)) {
        if (p.partNumber <= marker) continue;
        // Tested before adding, so truncated is set only if a further part really exists: five
        // parts on a page of five are not truncated.
        if (static_cast<int>(page.size()) == pageSize) {
            truncated = true;
            break;
        }
        page.push_back(p);
    }
    xml::XmlWriter w;
    w.open("ListPartsResult");
    w.element("Bucket", ex.bucket).element("Key", ex.key).element("UploadId", upload->uploadId);
    w.element("PartNumberMarker", text::decimal(marker));
    // An empty page hands back the marker it was given, so the client's position does not move to
    // 0.
    w.element("NextPartNumberMarker",
              text::decimal(page.empty() ? static_cast<int>(marker) : page.back().partNumber));
    w.element("MaxParts", text::decimal(pageSize));
    w.element("IsTruncated", truncated ? "true" : "false");
    for (const auto& p : page) {
        w.open("Part").element("PartNumber", text::decimal(p.partNumber));
        w.element("LastModified", text::isoTime(text::timeFromMs(p.modifiedMs)))
            .element("ETag", p.eTag);
        w.element("HashCrc64ecma", p.crc64).element("Size", text::decimal(p.size)).close();
    }
    ex.xml(200, w.finish());
}

void listMultipartUploads(Exchange& ex) {
    if (!requireBucket(ex)) return;
    std::string prefix = ex.param("prefix"), delimiter = ex.param("delimiter");
    std::string keyMarker = ex.param("key-marker"), idMarker = ex.param("upload-id-marker");
    bool urlEncoding = ex.param("encoding-type") == "url";
    int maxUploads = 1000;
    if (ex.hasParam("max-uploads")) {
        auto m = text::parseInt(ex.param("max-uploads"));
        if (!m || *m < 1 || *m > 1000)
            return ex.error(400, "InvalidArgument", "max-uploads must be from 1 to 1000.");
        maxUploads = static_cast<int>(*m);
    }
    // Applied to keys, prefixes, the delimiter and the key markers, but not to upload ids.
    // Filtering and comparing above the output use the plain strings.
    auto encode = [&](const std::string& s) { return urlEncoding ? text::urlEncode(s) : s; };
    std::vector<UploadRow> page;
    std::vector<std::string> prefixes;
    bool truncated = false;
    // Relies on uploads() being ordered by key and then upload id: the markers assume it, and so
    // does spotting a repeated group by looking only at the last prefix.
    for (auto& u : ex.store.db.uploads(ex.bucket)) {
        if (!text::startsWith(u.key, prefix)) continue;
        // The marker itself is excluded. With key marker b and id marker 5, uploads (b,4) and
        // (b,5) are skipped and (b,6) is listed; with no id marker, every upload of b is skipped.
        // Ids compare as strings.
        if (!keyMarker.empty() &&
            (u.key < keyMarker ||
             (u.key == keyMarker && (idMarker.empty() || u.uploadId <= idMarker))))
            continue;
        std::string group;
        if (!delimiter.empty()) {
            // The search starts after the prefix, so delimiters inside the prefix do not count:
            // prefix a/ and delimiter / turn key a/b/c into group a/b/.
            auto at = u.key.find(delimiter, prefix.size());
            if (at != std::string::npos) group = u.key.substr(0, at + delimiter.size());
        }
        // A group up to the key marker was answered on an earlier page.
        if (!group.empty() && ((!keyMarker.empty() && group <= keyMarker) ||
                               (!prefixes.empty() && prefixes.back() == group)))
            continue;
        // Uploads and groups count together towards the limit. The test follows the skip of
        // repeated groups, so more uploads in a group already listed do not make the page
        // truncated.
        if (static_cast<int>(page.size() + prefixes.size()) == maxUploads) {
            truncated = true;
            break;
        }
        if (!group.empty())
            prefixes.push_back(group);
        else
            page.push_back(u);
    }
    xml::XmlWriter w;
    w.open("ListMultipartUploadsResult");
    w.element("Bucket", ex.bucket).element("KeyMarker", encode(keyMarker));
    w.element("UploadIdMarker", idMarker);
    w.element("NextKeyMarker", page.empty() ? "" : encode(page.back().key));
    w.element("NextUploadIdMarker", page.empty() ? "" : page.back().uploadId);
    w.element("Delimiter", encode(delimiter)).element("Prefix", encode(prefix));
    w.element("MaxUploads", text::decimal(maxUploads));
    if (urlEncoding) w.element("EncodingType", "url");
    w.element("IsTruncated", truncated ? "true" : "false");
    for (const auto& u : page) {
        w.open("Upload").element("Key", encode(u.key)).element("UploadId", u.uploadId);
        w.element("Initiated", text::isoTime(text::timeFromMs(u.initiatedMs))).close();
    }
    for (const auto& p : prefixes)
        w.open("CommonPrefixes").element("Prefix", encode(p)).close();
    ex.xml(200, w.finish());
}

} // namespace qx::server
