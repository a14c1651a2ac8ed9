/*
 * Value records for the bucket-level calls: the caller fills a request, passes it to the CSClient
 * method for that operation, and reads the matching result. Most text fields are optional, so an
 * absent value stays distinct from an empty one, and counts and flags start at 0 and false.
 * Requests with query parameters turn their fields into a dictionary through requestParams.
 * Nothing declared here checks a field, so a required name left unset is not noticed at this
 * level.
 */
#pragma once
#include "objectstore/CSRequest.h"

// Request and result records of the service and bucket operations.

class CSGetServiceRequest : public CSRequest {
public:
    std::optional<std::string> prefix;
    std::optional<std::string> marker;
    // A negative count is treated like the default 0: the parameter is left out of the query.
    std::int32_t maxKeys = 0;
    // "prefix", "marker" when present, "max-keys" when above 0.
    std::optional<qx::Dictionary> requestParams() const override;
};

class CSGetServiceResult : public CSResult {
public:
    std::optional<std::string> ownerId;
    std::optional<std::string> ownerDispName;
    std::optional<std::string> prefix;
    std::optional<std::string> marker;
    std::int32_t maxKeys = 0;
    // When this is true the listing is incomplete; nextMarker then goes into the marker of the
    // following request to continue it.
    bool isTruncated = false;
    std::optional<std::string> nextMarker;
    std::optional<qx::Array> buckets;
};

// Storage classes of a new bucket.
enum : std::int64_t {
    CSBucketStorageClassStandard = 0,
    CSBucketStorageClassIA = 1,
    CSBucketStorageClassArchive = 2
};

class CSCreateBucketRequest : public CSRequest {
public:
    std::optional<std::string> bucketName;
    std::optional<std::string> location;
    std::optional<std::string> xCsACL;
    // Held as a plain integer, so a number outside the three constants can be stored; 7, for
    // example, comes out of storageClassAsString as "Unknown".
    std::int64_t storageClass = CSBucketStorageClassStandard;
    // "Standard", "IA", "Archive", else "Unknown".
    std::string storageClassAsString() const;
};

class CSCreateBucketResult : public CSResult {
public:
    std::optional<std::string> location;
};

class CSDeleteBucketRequest : public CSRequest {
public:
    std::optional<std::string> bucketName;
};

class CSDeleteBucketResult : public CSResult {};

class CSGetBucketRequest : public CSRequest {
public:
    std::optional<std::string> bucketName;
    std::optional<std::string> delimiter;
    std::optional<std::string> marker;
    std::int32_t maxKeys = 0;
    std::optional<std::string> prefix;
    std::optional<qx::Dictionary> requestParams() const override;
};

class CSGetBucketResult : public CSResult {
public:
    std::optional<std::string> bucketName;
    std::optional<std::string> prefix;
    std::optional<std::string> marker;
    std::optional<std::string> delimiter;
    std::optional<std::string> nextMarker;
    std::int32_t maxKeys = 0;
    bool isTruncated = false;
    std::optional<qx::Array> contents;
    std::optional<qx::Array> commentPrefixes;
};

class CSGetBucketACLRequest : public CSRequest {
public:
    std::optional<std::string> bucketName;
    std::optional<qx::Dictionary> requestParams() const override;
};

class CSGetBucketACLResult : public CSResult {
public:
    std::optional<std::string> aclGranted;
};

class CSGetBucketInfoRequest : public CSRequest {
public:
    std::optional<std::string> bucketName;
    std::optional<qx::Dictionary> requestParams() const override;
};

class CSBucketOwner {
public:
    std::optional<std::string> userName;
    std::optional<std::string> userId;
};

class CSAccessControlList {
public:
    std::optional<std::string> grant;
};

class CSGetBucketInfoResult : public CSResult {
public:
    std::optional<std::string> creationDate;
    std::optional<std::string> bucketName;
    std::optional<std::string> location;
    // Text here, while CSCreateBucketRequest holds a number; compare the two through
    // storageClassAsString.
    std::optional<std::string> storageClass;
    std::optional<std::string> intranetEndpoint;
    std::optional<std::string> extranetEndpoint;
    // Both pointers start null, so test them before reading the owner or the grant.
    std::shared_ptr<CSBucketOwner> owner;
    std::shared_ptr<CSAccessControlList> acl;
};

class CSListMultipartUploadsRequest : public CSRequest {
public:
    std::optional<std::string> bucketName;
    std::optional<std::string> delimiter;
    std::optional<std::string> prefix;
    std::int32_t maxUploads = 0;
    std::optional<std::string> keyMarker;
    // One key can have several unfinished uploads, so keyMarker alone cannot name a position among
    // them. To continue a truncated listing, copy nextKeyMarker and nextUploadIdMarker together.
    std::optional<std::string> uploadIdMarker;
    std::optional<std::string> encodingType;
    std::optional<qx::Dictionary> requestParams() const override;
};

class CSListMultipartUploadsResult : public CSResult {
public:
    std::optional<std::string> bucketName;
    std::optional<std::string> keyMarker;
    std::optional<std::string> delimiter;
    std::optional<std::string> prefix;
    std::optional<std::string> uploadIdMarker;
    std::optional<std::string> nextKeyMarker;
    std::optional<std::string> nextUploadIdMarker;
    std::int32_t maxUploads = 0;
    bool isTruncated = false;
    std::optional<qx::Array> uploads;
    std::optional<qx::Array> commonPrefixes;
};
