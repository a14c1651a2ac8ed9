// Operations on single objects: head, get, put, append, copy, delete, ACL, symbolic links.
#include "BodySpool.h"
#include "ByteRanges.h"
#include "StoreCrypto.h"
#include "StoreExchange.h"
#include "StoreText.h"
#include "StoreXml.h"
#include "TextCoding.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>

namespace qx::server {

namespace {

constexpr std::size_t kMaxKeyBytes = 1023;
constexpr std::size_t kSendBlock = 4 << 20; // bodies leave in large blocks
constexpr std::array<const char*, 4> kStandardHeaders = {"Content-Disposition", "Content-Encoding",
                                                         "Cache-Control", "Expires"};

// Sets the 404 reply itself when the key is missing, so callers need only return on an empty
// result.
std::optional<ObjectRow> requireObject(Exchange& ex, const std::string& key) {
    auto row = ex.store.db.object(ex.bucket, key);
    if (!row) ex.error(404, "NoSuchKey", "The specified key does not exist.", {{"Key", key}});
    return row;
}

// A symbolic link is read as its target (one level).
std::optional<ObjectRow> resolveLink(Exchange& ex, std::optional<ObjectRow> row) {
    // The target is looked up in the link's own bucket, and a missing one gives a 404 that names
    // the target, not the link. An empty row passes through, its error already set. If the target
    // is itself a link, that link's row is returned and not followed further.
    if (row && row->objectType == "Symlink") return requireObject(ex, row->symlinkTarget);
    return row;
}

void objectHeaders(Exchange& ex, const ObjectRow& row) {
    httplib::Response& res = ex.res;
    res.set_header("ETag", row.eTag);
    res.set_header("Last-Modified", text::httpDate(text::timeFromMs(row.modifiedMs)));
    res.set_header("x-cs-object-type", row.objectType);
    res.set_header("x-cs-hash-crc64ecma", row.crc64);
    res.set_header("x-cs-storage-class", "Standard");
    // Appends must start exactly at the current length, so the size doubles as the next position.
    if (row.objectType == "Appendable")
        res.set_header("x-cs-next-append-position", text::decimal(row.size));
    for (const auto& [name, value] : row.meta)
        res.set_header(name, value);
}

// Sends `length` bytes of the body from `start` on.
void sendBody(Exchange& ex, const ObjectRow& row, std::uint64_t start, std::uint64_t length) {
    if (length == 0) {
        // A provider of no bytes would leave the reply without a Content-Length.
        ex.res.set_content("", row.contentType);
        return;
    }
    // Opened before the reply starts: on POSIX an open descriptor keeps an unlinked file readable,
    // so replacing or deleting the object during a send does not cut the body short.
    int fd = ::open(ex.store.bodyPath(row.id).c_str(), O_RDONLY | O_CLOEXEC);
    // Replaces the 200 or 206 that getObject has set before calling.
    if (fd < 0) return ex.error(500, "InternalError", "The object's body cannot be read.");
    // Shared so that the provider, called once per block, reuses one buffer, and copies of the
    // callback do not copy its contents.
    auto buffer = std::make_shared<std::vector<char>>();
    ex.res.set_content_provider(
        static_cast<std::size_t>(length), row.contentType,
        [fd, buffer, start](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            std::size_t want = std::min(length, kSendBlock);
            if (buffer->size() < want) buffer->resize(want);
            // The offset counts from the start of the reply, not of the file: for a range from
            // byte 100, offset 50 reads byte 150. A short read is fine, since the next call goes
            // on from where the sent bytes ended.
            ssize_t n = ::pread(fd, buffer->data(), want, static_cast<off_t>(start + offset));
            // End of file counts as failure too: a file shorter than the announced length could
            // never fill the reply, so the transfer is broken off.
            if (n <= 0) return false;
            return sink.write(buffer->data(), static_cast<std::size_t>(n));
        },
        [fd](bool) { ::close(fd); });
}

void removeFile(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

std::string contentTypeOf(const Exchange& ex) {
    auto type = ex.header("Content-Type");
    return type && !type->empty() ? *type : "application/octet-stream";
}

} // namespace

// ---- Shared with the other operation files -------------------------------------------------

bool checkKey(Exchange& ex) {
    // Control characters cannot stand in an XML document: a key holding one would make every
    // listing that names it unreadable.
    const bool control = std::any_of(ex.key.begin(), ex.key.end(), [](char c) {
        // The cast matters where char is signed: the bytes of non-ASCII UTF-8 characters would be
        // negative there, and so pass for control characters.
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    });
    // The limit is in bytes, so a key of 400 three-byte characters, 1200 bytes, is refused.
    if (ex.key.size() > kMaxKeyBytes || !text::isValidUtf8(ex.key) || control) {
        ex.error(400, "InvalidObjectName", "The object key is not valid.");
        return false;
    }
    return true;
}

// Expects the raw 16 digest bytes, not hex, and gives 32 upper-case digits in quotes.
std::string quotedMd5(const std::string& rawMd5) {
    return "\"" + upperHex(rawMd5) + "\"";
}

// Collects what objectHeaders later sends back. Names with the x-cs-meta- prefix are stored in
// lower case, so spellings that differ only in case fall on one entry; the four standard headers
// keep the spelling of the table.
std::map<std::string, std::string> metaFromRequest(const Exchange& ex) {
    std::map<std::string, std::string> meta;
    for (const auto& [name, value] : ex.record.headers)
        if (text::startsWith(text::lower(name), "x-cs-meta-")) meta[text::lower(name)] = value;
    for (const char* name : kStandardHeaders)
        if (auto value = ex.header(name)) meta[name] = *value;
    return meta;
}

// On true the spool is finished, and its size, MD5 and CRC-64 can be used. On false the error
// reply is already set and the caller must store nothing.
bool spoolRequestBody(Exchange& ex, BodySpool& spool) {
    if (!spool.ok()) {
        ex.error(500, "InternalError", "The store cannot write its spool file.");
        return false;
    }
    // Read once, so the whole request is judged by one limit even if the setting changes while the
    // body arrives.
    const std::uint64_t limit = ex.store.maxObjectBytes.load();
    auto tooLarge = [&] {
        ex.error(400, "EntityTooLarge", "Your proposed upload exceeds the maximum allowed size.",
                 {{"MaxSizeAllowed", text::decimal(limit)}});
        return false;
    };
    // An announced body over the limit is refused before any of it is read; its bytes are
    // not worth reading, so the connection ends after the answer.
    auto announced = ex.header("Content-Length");
    // A length that cannot be parsed counts as 0 here; the count of bytes received below still
    // enforces the limit.
    if (announced && text::parseUInt(*announced).value_or(0) > limit) {
        ex.closeAfterReply = true;
        return tooLarge();
    }
    bool complete = true;
    std::uint64_t received = 0;
    if (ex.reader && !ex.bodyRead) {
        // Set before reading, since the stream can be consumed only once.
        ex.bodyRead = true;
        // A spool that fails reads on (dropping the bytes), so the connection stays in step.
        complete = (*ex.reader)([&](const char* data, std::size_t size) {
            ex.recordBody(data, size);
            received += size;
            // Bytes past the limit are counted but not written, so the spool file never outgrows
            // it. With a limit of 100 and two chunks of 60, the second brings the count to 120 and
            // is dropped.
            if (received <= limit) spool.write(data, size);
            return true;
        });
    } else if (!ex.reader) {
        received = ex.req.body.size();
        if (received <= limit) spool.write(ex.req.body.data(), ex.req.body.size());
    }
    // Tested before the spool's state, because an oversized body has left the spool incomplete on
    // purpose and must be answered as too large.
    if (received > limit) return tooLarge();
    if (!spool.ok() || !spool.finish()) {
        ex.error(500, "InternalError", "The store cannot write the body.");
        return false;
    }
    // A body that broke off is refused even though its bytes were spooled; otherwise a cut upload
    // would be stored as a complete object.
    if (!complete) {
        ex.error(400, "IncompleteBody", "The request body ended early.");
        return false;
    }
    return true;
}

// Takes the raw digest of the received body. The header is optional, and without it nothing is
// checked.
bool checkContentMd5(Exchange& ex, const std::string& md5) {
    auto given = ex.header("Content-MD5");
    if (!given) return true;
    // Base64 turns 16 bytes into 24 characters, padding included, so any other length cannot be an
    // MD5 and is told apart from a mere mismatch.
    if (given->size() != 24) {
        ex.error(400, "InvalidDigest", "The Content-MD5 you specified is not valid.");
        return false;
    }
    if (*given != crypto::base64(md5)) {
        ex.error(400, "BadDigest", "The Content-MD5 you specified did not match what was received.",
                 {{"ExpectedDigest", *given}, {"CalculatedDigest", crypto::base64(md5)}});
        return false;
    }
    return true;
}

// Stores a finished spool as the object's body and fills in row.id. The file is placed under the
// new row's id, so the old body is untouched until the database has accepted the new one, and only
// then deleted. On false the error reply is set.
bool placeObject(Exchange& ex, ObjectRow& row, BodySpool& spool) {
    std::optional<std::int64_t> replaced;
    auto id = ex.store.db.replaceObject(
        row, [&](std::int64_t newId) { return spool.placeAt(ex.store.bodyPath(newId)); },
        &replaced);
    if (!id) {
        ex.error(500, "InternalError", "The object could not be stored.");
        return false;
    }
    row.id = *id;
    if (replaced) removeFile(ex.store.bodyPath(*replaced));
    return true;
}

// ---- Operations ----------------------------------------------------------------------------

// Also HEAD: the HTTP layer keeps the headers (Content-Length included) and drops the body.
void getObject(Exchange& ex) {
    if (!requireBucket(ex)) return;
    auto row = resolveLink(ex, requireObject(ex, ex.key));
    if (!row) return;
    objectHeaders(ex, *row);
    const ByteRangeAnswer range = resolveByteRanges(ex.req.ranges, row->size);
    switch (range.kind) {
    case ByteRangeAnswer::Kind::Whole:
        ex.res.status = 200;
        sendBody(ex, *row, 0, row->size);
        break;
    case ByteRangeAnswer::Kind::Partial:
        ex.res.status = 206;
        ex.res.set_header("Content-Range", "bytes " + text::decimal(range.first) + "-" +
                                               text::decimal(range.last) + "/" +
                                               text::decimal(row->size));
        // Both ends are inclusive, hence the + 1: bytes 0 to 9 are 10 bytes.
        sendBody(ex, *row, range.first, range.last - range.first + 1);
        break;
    case ByteRangeAnswer::Kind::Unsatisfiable:
        ex.error(416, "InvalidRange", "The requested range is not satisfiable.",
                 {{"ActualObjectSize", text::decimal(row->size)}});
        ex.res.set_header("Content-Range", "bytes */" + text::decimal(row->size));
        break;
    }
}

void putObject(Exchange& ex) {
    if (!requireBucket(ex) || !checkKey(ex)) return;
    if (ex.header("x-cs-callback"))
        return ex.error(501, "NotImplemented", "Upload callbacks are not implemented.");
    // Checked before the body is read, so a bad ACL costs no upload. Without the header the object
    // gets "default".
    std::string acl = ex.header("x-cs-object-acl").value_or("default");
    if (!isValidAcl(acl, true))
        return ex.error(400, "InvalidArgument", "The object ACL is not valid.");
    BodySpool spool(ex.store.spoolDir);
    if (!spoolRequestBody(ex, spool) || !checkContentMd5(ex, spool.md5())) return;
    ObjectRow row;
    row.bucket = ex.bucket;
    row.key = ex.key;
    row.size = spool.size();
    row.eTag = quotedMd5(spool.md5());
    row.crc64 = text::decimal(spool.crc64());
    row.contentType = contentTypeOf(ex);
    row.acl = acl;
    row.modifiedMs = nowMs(ex);
    row.meta = metaFromRequest(ex);
    if (!placeObject(ex, row, spool)) return;
    ex.res.status = 200;
    ex.res.set_header("ETag", row.eTag);
    ex.res.set_header("x-cs-hash-crc64ecma", row.crc64);
}

void appendObject(Exchange& ex) {
    if (!requireBucket(ex) || !checkKey(ex)) return;
    auto position = text::parseInt(ex.param("position"));
    if (!position || *position < 0)
        return ex.error(400, "InvalidArgument", "The position is missing or not a number.");
    // The body is received before the lock is taken, so a slow client does not hold up other
    // appends.
    BodySpool spool(ex.store.spoolDir);
    if (!spoolRequestBody(ex, spool) || !checkContentMd5(ex, spool.md5())) return;

    // Held from the length check until the row is updated. Of two appends at the same position,
    // the second then sees the grown object and gets a 409 instead of overwriting the first.
    std::lock_guard lock(ex.store.appendMutex);
    auto row = ex.store.db.object(ex.bucket, ex.key);
    // A missing object counts as length 0, so the first append has to name position 0.
    std::uint64_t current = row ? row->size : 0;
    if (row && row->objectType != "Appendable")
        return ex.error(409, "ObjectNotAppendable", "The object is not appendable.");
    if (static_cast<std::uint64_t>(*position) != current) {
        ex.error(409, "PositionNotEqualToLength", "Position is not equal to file length.");
        // The conflict reply carries the real length, and the CRC if there is an object, so a
        // client can tell whether an earlier append arrived and where to go on.
        ex.res.set_header("x-cs-next-append-position", text::decimal(current));
        if (row) ex.res.set_header("x-cs-hash-crc64ecma", row->crc64);
        return;
    }
    if (!row) {
        ObjectRow fresh;
        fresh.bucket = ex.bucket;
        fresh.key = ex.key;
        fresh.size = spool.size();
        fresh.crc64 = text::decimal(spool.crc64());
        fresh.eTag = quotedMd5(spool.md5());
        fresh.contentType = contentTypeOf(ex);
        fresh.objectType = "Appendable";
        fresh.modifiedMs = nowMs(ex);
        fresh.meta = metaFromRequest(ex);
        if (!placeObject(ex, fresh, spool)) return;
        row = fresh;
    } else {
        // Append in place; on any failure cut the file back so the object stays as it was.
        auto path = ex.store.bodyPath(row->id);
        int out = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        // The CRC goes on from the stored value, so it covers the whole object without reading the
        // existing bytes again.
        std::uint64_t crc = text::parseUInt(row->crc64).value_or(0);
        bool good = out >= 0;
        int in = good ? ::open(spool.path().c_str(), O_RDONLY | O_CLOEXEC) : -1;
        good = good && in >= 0;
        std::vector<char> block(1 << 20);
        off_t at = static_cast<off_t>(current);
        while (good) {
            ssize_t n = ::read(in, block.data(), block.size());
            if (n < 0) good = false;
            // Zero is the end of the spool and leaves good true; a read error has just set it to
            // false.
            if (n <= 0) break;
            crc = crypto::crc64(crc, block.data(), static_cast<std::size_t>(n));
            // A short write counts as failure, since the block's remaining bytes would leave a
            // gap.
            good = ::pwrite(out, block.data(), static_cast<std::size_t>(n), at) == n;
            at += n;
        }
        if (in >= 0) ::close(in);
        ObjectRow updated = *row;
        updated.size = current + spool.size();
        updated.crc64 = text::decimal(crc);
        // An MD5 of the whole would need the old bytes too, so the ETag after an in-place append
        // is the 8 bytes of the CRC as they lie in memory, written as 16 hex digits. The first
        // append, which creates the object, uses the MD5.
        updated.eTag = "\"" + upperHex(std::string(reinterpret_cast<const char*>(&crc), 8)) + "\"";
        updated.modifiedMs = nowMs(ex);
        // The row changes only after all bytes are written. Until then readers go by the old size
        // and do not see the new tail.
        if (good) good = ex.store.db.updateObject(updated);
        if (!good) {
            // If the cut fails as well, the row still holds the old size: reads stop there, and
            // the next append writes from that offset.
            if (out >= 0 && ::ftruncate(out, static_cast<off_t>(current)) != 0) {
            }
            if (out >= 0) ::close(out);
            return ex.error(500, "InternalError", "The append could not be stored.");
        }
        ::close(out);
        row = updated;
    }
    ex.res.status = 200;
    ex.res.set_header("ETag", row->eTag);
    ex.res.set_header("x-cs-next-append-position", text::decimal(row->size));
    ex.res.set_header("x-cs-hash-crc64ecma", row->crc64);
}

void copyObject(Exchange& ex) {
    if (!requireBucket(ex) || !checkKey(ex)) return;
    std::string source = ex.header("x-cs-copy-source").value_or("");
    // The leading slash is optional: /b/k and b/k name the same source.
    std::string rest = source.empty() || source[0] != '/' ? source : source.substr(1);
    auto slash = rest.find('/');
    // Split first and decoded afterwards, so an encoded slash stays part of the key: /b/a%2Fc is
    // key a/c in bucket b. A source without a slash has no key and is refused below.
    auto sourceBucket = percentDecode(rest.substr(0, slash));
    auto sourceKey = slash == std::string::npos ? std::optional<std::string>()
                                                : percentDecode(rest.substr(slash + 1));
    if (!sourceBucket || !sourceKey || sourceKey->empty())
        return ex.error(400, "InvalidArgument", "x-cs-copy-source is not \"/bucket/key\".");
    if (!ex.store.db.bucket(*sourceBucket))
        return ex.error(404, "NoSuchBucket", "The source bucket does not exist.",
                        {{"BucketName", *sourceBucket}});
    auto from = ex.store.db.object(*sourceBucket, *sourceKey);
    if (!from)
        return ex.error(404, "NoSuchKey", "The source key does not exist.", {{"Key", *sourceKey}});
    BodySpool spool(ex.store.spoolDir);
    // Copying through a spool lets an object be copied onto itself, for instance to replace its
    // metadata: the old body is deleted only once the new one is in place.
    if (!spool.append(ex.store.bodyPath(from->id)) || !spool.finish())
        return ex.error(500, "InternalError", "The source body cannot be read.");
    // Starts from the source row, so size, CRC, content type and metadata carry over; the bytes
    // are the same, so the CRC still holds. The type and ACL are reset, and placeObject sets the
    // new id.
    ObjectRow row = *from;
    row.bucket = ex.bucket;
    row.key = ex.key;
    row.objectType = "Normal";
    row.acl = "default";
    row.modifiedMs = nowMs(ex);
    row.eTag = quotedMd5(spool.md5());
    // Any other value, or none, keeps the source's metadata and content type. Under REPLACE
    // nothing is merged: metadata missing from this request is gone from the copy.
    if (ex.header("x-cs-metadata-directive").value_or("") == "REPLACE") {
        row.meta = metaFromRequest(ex);
        row.contentType = contentTypeOf(ex);
    }
    if (!placeObject(ex, row, spool)) return;
    xml::XmlWriter w;
    w.open("CopyObjectResult");
    w.element("LastModified", text::isoTime(text::timeFromMs(row.modifiedMs)));
    w.element("ETag", row.eTag);
    ex.xml(200, w.finish());
    ex.res.set_header("x-cs-hash-crc64ecma", row.crc64);
}

void deleteObject(Exchange& ex) {
    if (!requireBucket(ex)) return;
    // Deleting a key that does not exist also answers 204, so a repeated delete succeeds. The row
    // goes before the file, so no row is left pointing at a removed body.
    if (auto id = ex.store.db.deleteObject(ex.bucket, ex.key)) removeFile(ex.store.bodyPath(*id));
    ex.res.status = 204;
}

void getObjectAcl(Exchange& ex) {
    if (!requireBucket(ex)) return;
    // Links are not followed here or in putObjectAcl: the ACL is that of the link itself.
    auto row = requireObject(ex, ex.key);
    if (!row) return;
    xml::XmlWriter w;
    w.open("AccessControlPolicy").open("Owner");
    w.element("ID", ex.store.options.ownerId)
        .element("DisplayName", ex.store.options.ownerDisplayName)
        .close();
    w.open("AccessControlList").element("Grant", row->acl).close();
    ex.xml(200, w.finish());
}

void putObjectAcl(Exchange& ex) {
    if (!requireBucket(ex)) return;
    std::string acl = ex.header("x-cs-object-acl").value_or("");
    if (!isValidAcl(acl, true))
        return ex.error(400, "InvalidArgument", "The object ACL is not valid.",
                        {{"ArgumentName", "x-cs-object-acl"}, {"ArgumentValue", acl}});
    auto row = requireObject(ex, ex.key);
    if (!row) return;
    // Only the ACL changes; the row keeps its id, and with it the body file, ETag and modification
    // time.
    row->acl = acl;
    if (!ex.store.db.updateObject(*row))
        return ex.error(500, "InternalError", "The ACL could not be stored.");
    ex.res.status = 200;
}

void putSymlink(Exchange& ex) {
    if (!requireBucket(ex) || !checkKey(ex)) return;
    // The target is not looked up, so a link may be made before its target exists; reading it
    // gives a 404 until then.
    std::string target = text::decodeReserved(ex.header("x-cs-symlink-target").value_or(""));
    if (target.empty()) return ex.error(400, "InvalidArgument", "x-cs-symlink-target is missing.");
    // A link goes through placeObject like any object, which needs a finished spool, and spooling
    // also takes any request body off the connection.
    BodySpool spool(ex.store.spoolDir);
    if (!spoolRequestBody(ex, spool)) return;
    ObjectRow row;
    row.bucket = ex.bucket;
    row.key = ex.key;
    row.objectType = "Symlink";
    row.symlinkTarget = target;
    // The ETag is the MD5 of the target's name, so it changes when the link points elsewhere, not
    // when the target's content changes.
    row.eTag = quotedMd5(crypto::md5(target));
    row.crc64 = "0";
    row.contentType = contentTypeOf(ex);
    row.modifiedMs = nowMs(ex);
    row.meta = metaFromRequest(ex);
    if (!placeObject(ex, row, spool)) return;
    ex.res.status = 200;
    ex.res.set_header("ETag", row.eTag);
}

void getSymlink(Exchange& ex) {
    if (!requireBucket(ex)) return;
    // Read without resolveLink, since the link itself is wanted; this works even if the target is
    // missing.
    auto row = requireObject(ex, ex.key);
    if (!row) return;
    if (row->objectType != "Symlink")
        return ex.error(400, "NotSymlink", "The object is not a symbolic link.");
    ex.res.status = 200;
    ex.res.set_header("x-cs-symlink-target", text::encodeReserved(row->symlinkTarget));
    ex.res.set_header("ETag", row->eTag);
    ex.res.set_header("Last-Modified", text::httpDate(text::timeFromMs(row->modifiedMs)));
}

} // namespace qx::server
