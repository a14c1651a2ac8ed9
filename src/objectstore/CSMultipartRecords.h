/*
 * Holds the data that callers and the client exchange for multipart uploads, callbacks and image
 * persistence, as pairs of a request and a result. Initiating yields an upload id, and the part,
 * complete, abort and list requests each have a field for it. The multipart and resumable requests
 * describe a whole file instead, the second extending the first. Apart from the resumable cancel
 * there is no behaviour here, and optional fields keep "not set" apart from "set but empty".
 */
#pragma once
#include "objectstore/CSRequest.h"

#include <vector>

// A forward declaration is enough, as the part list below holds only shared pointers; code that
// reads a part needs the full type.
class CSPartInfo;

// Request and result records of multipart upload, callbacks and image persistence.

class CSInitMultipartUploadRequest : public CSRequest {
public:
    std::optional<std::string> bucketName;
    std::optional<std::string> objectKey;
    std::optional<std::string> contentType;
    std::optional<std::string> contentDisposition;
    std::optional<std::string> contentEncoding;
    std::optional<std::string> cacheControl;
    std::optional<std::string> expires;
    // Not optional, unlike completeMetaHeader further down: no metadata is simply an empty
    // dictionary.
    qx::Dictionary objectMeta;
    bool sequential = false;
};

class CSInitMultipartUploadResult : public CSResult {
public:
    std::optional<std::string> uploadId;
};

class CSUploadPartRequest : public CSRequest {
public:
    std::optional<std::string> bucketName;
    // Spelled with a small k, unlike objectKey in the other multipart requests, so code moved
    // between them needs this name changed.
    std::optional<std::string> objectkey;
    std::optional<std::string> uploadId;
    // Parts are numbered from 1, so the initial 0 names none of them.
    std::int32_t partNumber = 0;
    std::optional<std::string> contentMd5;
    std::optional<qx::Data> uploadPartData;
    std::optional<qx::URL> uploadPartFileURL;
    CSNetworkingProgressBlock uploadPartProgress;
    std::optional<std::string> contentSHA1;
};

class CSUploadPartResult : public CSResult {
public:
    std::optional<std::string> eTag;
};

class CSCompleteMultipartUploadRequest : public CSRequest {
public:
    std::optional<std::string> bucketName;
    std::optional<std::string> objectKey;
    std::optional<std::string> uploadId;
    std::optional<std::string> contentMd5;
    // Has the same type as the part list in CSClient::PartLoopState, so a list can be passed on
    // without copying the parts themselves.
    std::vector<std::shared_ptr<CSPartInfo>> partInfos;
    std::optional<qx::Dictionary> callbackParam;
    std::optional<qx::Dictionary> callbackVar;
    std::optional<qx::Dictionary> completeMetaHeader;
    std::optional<std::string> contentSHA1;
};

class CSCompleteMultipartUploadResult : public CSResult {
public:
    std::optional<std::string> location;
    std::optional<std::string> eTag;
    std::optional<std::string> serverReturnJsonString;
};

class CSAbortMultipartUploadRequest : public CSRequest {
public:
    std::optional<std::string> bucketName;
    std::optional<std::string> objectKey;
    std::optional<std::string> uploadId;
};

class CSAbortMultipartUploadResult : public CSResult {};

class CSListPartsRequest : public CSRequest {
public:
    std::optional<std::string> bucketName;
    std::optional<std::string> objectKey;
    std::optional<std::string> uploadId;
    // Kept only: list-parts does not send it.
    std::int32_t maxParts = 0;
    std::int32_t partNumberMarker = 0;
};

class CSListPartsResult : public CSResult {
public:
    std::int32_t nextPartNumberMarker = 0;
    std::int32_t maxParts = 0;
    bool isTruncated = false;
    // None and an empty array are different values, so test the optional before walking the list.
    std::optional<qx::Array> parts;
};

class CSMultipartUploadRequest : public CSRequest {
public:
    std::optional<std::string> uploadId;
    std::optional<std::string> bucketName;
    std::optional<std::string> objectKey;
    std::optional<qx::URL> uploadingFileURL;
    // 262144 bytes, above kMinPartSize. At kMaxPartCount, 5000 parts, this covers 1310720000 bytes
    // (1250 MiB); a larger file needs larger parts to stay within that count.
    std::uint64_t partSize = 256 * 1024;
    CSNetworkingProgressBlock uploadProgress;
    std::optional<qx::Dictionary> callbackParam;
    std::optional<qx::Dictionary> callbackVar;
    std::optional<std::string> contentType;
    std::optional<qx::Dictionary> completeMetaHeader;
    std::optional<std::string> contentSHA1;
    // Goes into recordFileName together with the bucket, key and part size, so setting it
    // differently on a later run looks for a different upload record.
    std::optional<std::string> md5String;
};

class CSResumableUploadRequest : public CSMultipartUploadRequest {
public:
    std::optional<std::string> recordDirectoryPath;
    bool deleteUploadIdOnCancelling = true;
    // Weak, so this request does not keep a finished child alive; it must be locked and tested
    // before use.
    std::weak_ptr<CSRequest> runningChildrenRequest;
    // The base cancel, then the child request's when it is still there.
    void cancel() override;
};

class CSResumableUploadResult : public CSResult {
public:
    std::optional<std::string> serverReturnJsonString;
};

class CSCallBackRequest : public CSRequest {
public:
    std::optional<std::string> bucketName;
    std::optional<std::string> objectName;
    std::optional<qx::Dictionary> callbackParam;
    std::optional<qx::Dictionary> callbackVar;
};

class CSCallBackResult : public CSResult {
public:
    std::optional<qx::Dictionary> serverReturnXML;
    std::optional<std::string> serverReturnJsonString;
};

class CSImagePersistRequest : public CSRequest {
public:
    std::optional<std::string> fromBucket;
    std::optional<std::string> fromObject;
    std::optional<std::string> toBucket;
    std::optional<std::string> toObject;
    std::optional<std::string> action;
};

// Adds no fields, so a caller learns only what CSResult carries.
class CSImagePersistResult : public CSResult {};
