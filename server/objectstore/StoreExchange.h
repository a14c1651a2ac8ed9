#pragma once
// One request on its way through the store: where it points (bucket, key), its query, who
// sent it, and the reply being built. Operation handlers take an Exchange.
#include "ObjectStoreImpl.h"

namespace qx::server {

struct Exchange {
    Exchange(ObjectStoreServer::Impl& s, const httplib::Request& rq, httplib::Response& rs,
             const httplib::ContentReader* rd, StoreRequest& rec)
        : store(s), req(rq), res(rs), reader(rd), record(rec) {}

    ObjectStoreServer::Impl& store;
    const httplib::Request& req;
    httplib::Response& res;
    const httplib::ContentReader* reader; // PUT and POST: the unread body
    StoreRequest& record;

    std::string method;
    std::string bucket;
    std::string key;
    bool hasKey = false;
    std::vector<std::pair<std::string, std::string>> query; // decoded, in order
    std::string requestId;
    bool anonymous = true;
    bool bodyRead = false;
    // The request's body is left unread (refused for its size): the connection ends after
    // the answer instead of reading it.
    bool closeAfterReply = false;

    bool hasParam(const std::string& name) const;
    std::string param(const std::string& name) const; // "" when absent
    std::optional<std::string> header(const std::string& name) const;
    std::string hostId() const;

    // Reads the whole body, at most `limit` bytes; empty optional (and a 400 reply) when it is
    // larger or the connection broke.
    std::optional<std::string> readSmallBody(std::size_t limit);
    // Reads and drops what is left of the body, so the connection can serve the next request.
    void drainBody();
    // Keeps the first bytes of the body in the record.
    void recordBody(const char* data, std::size_t size);

    void error(int status, const std::string& code, const std::string& message,
               const std::vector<std::pair<std::string, std::string>>& extra = {});
    void xml(int status, std::string document);
};

// Who sent the request (StoreAuth.cpp): true when it may go on; else the reply is set.
bool authenticate(Exchange& ex);
// The loopback authorisation server's answer (StoreAuth.cpp).
void issueToken(Exchange& ex);

// Operations (ObjectOperations.cpp, BucketOperations.cpp, MultipartOperations.cpp).
void getService(Exchange& ex);
void createBucket(Exchange& ex);
void deleteBucket(Exchange& ex);
void listObjects(Exchange& ex);
void getBucketAcl(Exchange& ex);
void putBucketAcl(Exchange& ex);
void getBucketInfo(Exchange& ex);
void deleteMultipleObjects(Exchange& ex);

void getObject(Exchange& ex); // and HEAD
void putObject(Exchange& ex);
void appendObject(Exchange& ex);
void copyObject(Exchange& ex);
void deleteObject(Exchange& ex);
void getObjectAcl(Exchange& ex);
void putObjectAcl(Exchange& ex);
void putSymlink(Exchange& ex);
void getSymlink(Exchange& ex);

void initMultipartUpload(Exchange& ex);
void uploadPart(Exchange& ex);
void completeMultipartUpload(Exchange& ex);
void abortMultipartUpload(Exchange& ex);
void listParts(Exchange& ex);
void listMultipartUploads(Exchange& ex);

// Shared checks of the operations.
bool isValidAcl(const std::string& acl, bool objectAcl);
bool isValidBucketName(const std::string& name);
bool requireBucket(Exchange& ex); // 404 NoSuchBucket when missing
// A key a new object may have (length, UTF-8, no control character); else 400
// InvalidObjectName and false.
bool checkKey(Exchange& ex);
// Compares a Content-MD5 header, when there is one, with the body's MD5 (raw bytes);
// answers 400 InvalidDigest / BadDigest and false on a mismatch.
bool checkContentMd5(Exchange& ex, const std::string& md5);
std::int64_t nowMs(const Exchange& ex);

class BodySpool;
// Streams the request body into the spool; false (with 400 IncompleteBody, 400 EntityTooLarge
// beyond the store's object size limit, or 500) on failure.
bool spoolRequestBody(Exchange& ex, BodySpool& spool);
// Stores the spooled body as the object of `row`'s key (replacing the old one and its file).
bool placeObject(Exchange& ex, ObjectRow& row, BodySpool& spool);
// Metadata kept from the request: "x-cs-meta-*" (lower-cased names) and the standard headers.
std::map<std::string, std::string> metaFromRequest(const Exchange& ex);
std::string quotedMd5(const std::string& rawMd5);

} // namespace qx::server
