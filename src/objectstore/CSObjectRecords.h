/*
 * Carries the input and outcome of object operations between a caller and the code that sends
 * them. A caller fills a request's public fields before sending; the inherited part adds the
 * cancelled flag, the network delegate and the CRC flag, and makes requests non-copyable, so they
 * travel by reference or pointer. Nothing here validates: an optional left unset means not given,
 * which differs from an empty string. The symlink and restore requests supply their query
 * parameters through requestParams, while the others keep the base's nullopt. Results add reply
 * fields to those of CSResult and keep its className and description.
 */
#pragma once
#include "objectstore/CSRequest.h"
#include "platform/net/SharedBody.h"

#include <vector>

// Request and result records of the single-object operations.

class CSHeadObjectRequest : public CSRequest {
public:
    std::optional<std::string> bucketName;
    std::optional<std::string> objectKey;
};

class CSHeadObjectResult : public CSResult {
public:
    qx::Dictionary objectMeta;
};

// A byte range, both ends inclusive; a negative end is not given.
class CSRange {
public:
    // Leaves both bounds at -1, so isWholeObject is true for a default range.
    CSRange() = default;
    // Takes the bounds as they are, without checking their order. Both ends count, so (0, 99)
    // covers 100 bytes.
    CSRange(std::int64_t start, std::int64_t end) : startPosition(start), endPosition(end) {}
    static CSRange initWithStart(std::int64_t start, std::int64_t end) { return {start, end}; }
    std::int64_t startPosition = -1;
    // With no start given, toHeaderString puts this value after a bare "-", which HTTP reads as a
    // length from the end: {-1, 500} asks for the last 500 bytes, not for bytes up to position
    // 500.
    std::int64_t endPosition = -1;
    // The "Range" header value.
    std::string toHeaderString() const;
    // Neither bound given: the whole object, which a get asks for without any "Range".
    bool isWholeObject() const { return startPosition < 0 && endPosition < 0; }
};

class CSGetObjectRequest : public CSRequest {
public:
    std::optional<std::string> bucketName;
    std::optional<std::string> objectKey;
    std::optional<CSRange> range;
    std::optional<qx::URL> downloadToFileURL;
    std::optional<std::string> xCsProcess;
    // Empty unless the caller sets it. Calling an empty std::function throws, so test it before
    // use; the same holds for the other callbacks in these records.
    CSNetworkingProgressBlock downloadProgress;
    // CSURLRequestRetryHandler refuses to retry a delegate that holds such a callback, since bytes
    // already handed over cannot be taken back.
    CSNetworkingOnRecieveData onRecieveData;
    std::optional<qx::Dictionary> headerFields;
};

class CSGetObjectResult : public CSResult {
public:
    std::optional<qx::Data> downloadedData;
    qx::Dictionary objectMeta;
};

class CSPutObjectRequest : public CSRequest {
public:
    std::optional<std::string> bucketName;
    std::optional<std::string> objectKey;
    // Shared with the request on its way (see qx::SharedBody), never copied.
    std::optional<qx::SharedBody> uploadingData;
    // The body can be held as data or named as a file. The record accepts both or neither, so the
    // choice between them falls to the code that reads it.
    std::optional<qx::URL> uploadingFileURL;
    std::optional<qx::Dictionary> callbackParam;
    std::optional<qx::Dictionary> callbackVar;
    std::optional<std::string> contentType;
    std::optional<std::string> contentMd5;
    std::optional<std::string> contentDisposition;
    std::optional<std::string> contentEncoding;
    std::optional<std::string> cacheControl;
    std::optional<std::string> expires;
    qx::Dictionary objectMeta;
    CSNetworkingProgressBlock uploadProgress;
    CSNetworkingRetryBlock uploadRetryCallback;
    std::optional<std::string> contentSHA1;
};

class CSPutObjectResult : public CSResult {
public:
    std::optional<std::string> eTag;
    std::optional<std::string> serverReturnJsonString;
};

// Derives from the put request, so it brings the bucket, key and body fields along and can be
// passed wherever a CSPutObjectRequest is expected.
class CSPutObjectACLRequest : public CSPutObjectRequest {
public:
    std::string acl = "default";
};

class CSPutObjectACLResult : public CSResult {};

class CSGetObjectACLRequest : public CSRequest {
public:
    std::optional<std::string> bucketName;
    // Called objectName here, while the other requests with an object of their own use objectKey;
    // shared code cannot rely on one field name.
    std::optional<std::string> objectName;
};

class CSGetObjectACLResult : public CSResult {
public:
    std::optional<std::string> grant;
};

class CSAppendObjectRequest : public CSRequest {
public:
    std::optional<std::string> bucketName;
    std::optional<std::string> objectKey;
    std::int64_t appendPosition = 0;
    // Shared with the request on its way (see qx::SharedBody), never copied.
    std::optional<qx::SharedBody> uploadingData;
    std::optional<qx::URL> uploadingFileURL;
    std::optional<std::string> contentType;
    std::optional<std::string> contentMd5;
    std::optional<std::string> contentDisposition;
    std::optional<std::string> contentEncoding;
    std::optional<std::string> cacheControl;
    std::optional<std::string> expires;
    qx::Dictionary objectMeta;
    CSNetworkingProgressBlock uploadProgress;
    std::optional<std::string> contentSHA1;
};

class CSAppendObjectResult : public CSResult {
public:
    std::optional<std::string> eTag;
    // Has the same signed 64-bit type as the request's appendPosition, so it can be passed on
    // without conversion. It stays 0 until filled, which cannot be told apart from a reported 0.
    std::int64_t xCsNextAppendPosition = 0;
};

class CSDeleteObjectRequest : public CSRequest {
public:
    std::optional<std::string> bucketName;
    std::optional<std::string> objectKey;
};

class CSDeleteObjectResult : public CSResult {};

class CSDeleteMultipleObjectsRequest : public CSRequest {
public:
    std::optional<std::string> bucketName;
    // A plain vector, so an empty list and a list never given look the same.
    std::vector<std::string> keys;
    std::optional<std::string> encodingType;
    bool quiet = true;
};

class CSDeleteMultipleObjectsResult : public CSResult {
public:
    // Held as a generic value and not as a typed list, so check its kind before reading entries
    // from it.
    qx::Value deletedObjects;
    std::optional<std::string> encodingType;
};

class CSCopyObjectRequest : public CSRequest {
public:
    std::optional<std::string> bucketName;
    std::optional<std::string> objectKey;
    // Kept beside the separate source bucket and key below. The record neither fills one form from
    // the other nor checks that they agree.
    std::optional<std::string> sourceCopyFrom;
    std::optional<std::string> sourceBucketName;
    std::optional<std::string> sourceObjectKey;
    std::optional<std::string> contentType;
    std::optional<std::string> contentMd5;
    qx::Dictionary objectMeta;
    std::optional<std::string> contentSHA1;
};

class CSCopyObjectResult : public CSResult {
public:
    std::optional<std::string> lastModifed;
    std::optional<std::string> eTag;
};

class CSPutSymlinkRequest : public CSRequest {
public:
    std::optional<std::string> bucketName;
    std::optional<std::string> objectKey;
    std::optional<std::string> targetObjectName;
    qx::Dictionary objectMeta;
    std::optional<qx::Dictionary> requestParams() const override;
};

class CSPutSymlinkResult : public CSResult {};

class CSGetSymlinkRequest : public CSRequest {
public:
    std::optional<std::string> bucketName;
    std::optional<std::string> objectKey;
    std::optional<qx::Dictionary> requestParams() const override;
};

// Has no field of its own: what a reply brings is read from the inherited ones, such as
// httpResponseHeaderFields.
class CSGetSymlinkResult : public CSResult {};

class CSRestoreObjectRequest : public CSRequest {
public:
    std::optional<std::string> bucketName;
    std::optional<std::string> objectKey;
    std::optional<qx::Dictionary> requestParams() const override;
};

class CSRestoreObjectResult : public CSResult {};
