/*
 * Turns typed request fields into the texts that go on the wire: query parameters, a storage class
 * name and the "Range" value. The listing requests build a map from the fields that are set, while
 * the sub-resource requests return a single fixed name. It also holds the cancel step of a
 * resumable upload, which passes the cancellation on to its running child.
 */
#include "objectstore/CSBucketRecords.h"
#include "objectstore/CSClientOperationSupport.h"
#include "objectstore/CSMultipartRecords.h"
#include "objectstore/CSObjectRecords.h"

using csclientsupport::setIfPresent;

namespace {
// Leaves the parameter out for zero or a negative value, so 0 works as "no limit given". A value
// of 100 is stored as the text "100", not as a number.
void setIfPositive(qx::Dictionary& map, const char* key, std::int64_t value) {
    if (value > 0) map.set(key, qx::Value(std::to_string(value)));
}
// The names passed in below are also in CSSignerInterceptor::signingSubresources. A new one that
// is not added there would be sent without being covered by the signature.
qx::Dictionary subresource(const char* name) {
    return qx::Dictionary{{name, qx::Value("")}};
}
} // namespace

std::optional<qx::Dictionary> CSGetServiceRequest::requestParams() const {
    qx::Dictionary params;
    setIfPresent(params, "prefix", prefix);
    setIfPresent(params, "marker", marker);
    setIfPositive(params, "max-keys", maxKeys);
    // With no field set this is an empty map, not nullopt, so callers must not take a present
    // value to mean that there are parameters.
    return params;
}

std::string CSCreateBucketRequest::storageClassAsString() const {
    switch (storageClass) {
    case CSBucketStorageClassStandard:
        return "Standard";
    case CSBucketStorageClassIA:
        return "IA";
    case CSBucketStorageClassArchive:
        return "Archive";
    // Catches a value outside the known classes, so the method always returns a text.
    default:
        return "Unknown";
    }
}

std::optional<qx::Dictionary> CSGetBucketRequest::requestParams() const {
    qx::Dictionary params;
    setIfPresent(params, "delimiter", delimiter);
    setIfPresent(params, "prefix", prefix);
    setIfPresent(params, "marker", marker);
    setIfPositive(params, "max-keys", maxKeys);
    return params;
}

std::optional<qx::Dictionary> CSGetBucketACLRequest::requestParams() const {
    return subresource("acl");
}

std::optional<qx::Dictionary> CSGetBucketInfoRequest::requestParams() const {
    return subresource("bucketInfo");
}

std::optional<qx::Dictionary> CSListMultipartUploadsRequest::requestParams() const {
    qx::Dictionary params;
    setIfPresent(params, "delimiter", delimiter);
    setIfPresent(params, "prefix", prefix);
    setIfPresent(params, "key-marker", keyMarker);
    setIfPresent(params, "upload-id-marker", uploadIdMarker);
    setIfPresent(params, "encoding-type", encodingType);
    setIfPositive(params, "max-uploads", maxUploads);
    return params;
}

std::string CSRange::toHeaderString() const {
    // Examples: {0, 99} gives "bytes=0-99", {100, -1} gives "bytes=100-" for everything from byte
    // 100 on, and {-1, 500} gives "bytes=-500" for the last 500 bytes.
    const std::string s = std::to_string(startPosition), e = std::to_string(endPosition);
    if (startPosition < 0 && endPosition < 0) return "bytes=" + s + "-" + e;
    if (startPosition < 0) return "bytes=-" + e;
    if (endPosition < 0) return "bytes=" + s + "-";
    return "bytes=" + s + "-" + e;
}

std::optional<qx::Dictionary> CSPutSymlinkRequest::requestParams() const {
    return subresource("symlink");
}

std::optional<qx::Dictionary> CSGetSymlinkRequest::requestParams() const {
    return subresource("symlink");
}

std::optional<qx::Dictionary> CSRestoreObjectRequest::requestParams() const {
    return subresource("restore");
}

void CSResumableUploadRequest::cancel() {
    CSRequest::cancel();
    // The child is held weakly, so one that has already finished and been freed is simply skipped.
    // The base call comes first, so this request is already marked when the child is stopped.
    if (auto child = runningChildrenRequest.lock()) child->cancel();
}
