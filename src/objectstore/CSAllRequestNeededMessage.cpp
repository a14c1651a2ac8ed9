/*
 * Collects the parts of one request and checks them against the operation type before use, giving
 * the outcome either as an optional error or as a finished task.
 */
#include "objectstore/CSAllRequestNeededMessage.h"

#include "objectstore/CSClientError.h"
#include "objectstore/CSDate.h"
#include "objectstore/CSUtil.h"
#include "objectstore/task/CSTask.h"

#include <algorithm>
#include <array>

CSAllRequestNeededMessage::CSAllRequestNeededMessage()
    : date(CSDate::cs_asStringValue(CSDate::cs_clockSkewFixedDate())) {}

void CSAllRequestNeededMessage::setHeaderParams(const std::optional<qx::Dictionary>& headers) {
    // An empty map that is present does replace the current headers; only an absent one is
    // ignored.
    if (!headers || *headers == headerParams_) return;
    headerParams_ = *headers;
}

std::optional<qx::Error>
CSAllRequestNeededMessage::validationErrorInOperationType(std::int64_t operType) const {
    // Types that address no object: service, bucket operations, delete-multiple
    // and the multipart-upload listing.
    static constexpr std::array<std::int64_t, 8> kNoKeyTypes = {0, 1, 2, 3, 4, 5, 13, 20};
    std::optional<std::string> message;
    // A missing bucket name hides a missing endpoint, as the two share one chain. The checks after
    // it overwrite the message: type 6 with neither bucket nor key reports the key.
    if (!bucketName && operType != 0)
        message = "Bucket name should not be nil";
    else if (!endpoint)
        message = "Endpoint should not be nil";
    if (bucketName && !CSUtil::validateBucketName(*bucketName)) message = "Bucket name invalid";
    const bool needsKey =
        std::find(kNoKeyTypes.begin(), kNoKeyTypes.end(), operType) == kNoKeyTypes.end();
    if (!objectKey && needsKey) message = "Object key should not be nil";
    // A key that is present is checked even for types that need none, so a bad key fails type 0
    // too.
    if (objectKey && !CSUtil::validateObjectKey(*objectKey)) message = "Object key invalid";
    if (!message) return std::nullopt;
    return CSClientError(CSClientErrorCodeInvalidArgument, *message);
}

std::shared_ptr<CSTask>
CSAllRequestNeededMessage::validateRequestParamsInOperationType(std::int64_t operType) const {
    if (auto error = validationErrorInOperationType(operType)) return CSTask::taskWithError(*error);
    return CSTask::taskWithResult(qx::Value());
}
