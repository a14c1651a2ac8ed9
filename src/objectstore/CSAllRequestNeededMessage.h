#pragma once
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class CSTask;

// What one request needs to become an HTTP request: the client operation fills it, the
// interceptors (user agent, clock-skew date, signer) edit it, and the request delegate builds
// the URL request from it.
class CSAllRequestNeededMessage {
public:
    // date: the skew-corrected current time in the request-date form; an empty header map.
    CSAllRequestNeededMessage();

    std::optional<std::string> endpoint;
    std::optional<std::string> httpMethod;
    std::optional<std::string> bucketName;
    std::optional<std::string> objectKey;
    std::optional<std::string> contentType;
    std::optional<std::string> contentMd5;
    std::optional<std::string> range;
    std::optional<std::string> date;
    // Query parameters (text values); "" makes a bare sub-resource such as "acl".
    std::optional<qx::Dictionary> params;
    std::optional<std::string> contentSHA1;
    bool isHostInCnameExcludeList = false;

    // Extra header fields (text values).
    qx::Dictionary& headerParams() { return headerParams_; }
    const qx::Dictionary& headerParams() const { return headerParams_; }
    // An absent map keeps the current one.
    void setHeaderParams(const std::optional<qx::Dictionary>& headers);

    // The first failing rule's message wins over none, the last failing over earlier ones;
    // none when the message is usable for the operation type.
    std::optional<qx::Error> validationErrorInOperationType(std::int64_t operType) const;
    // A task completed with no result, or failed with client error 3.
    std::shared_ptr<CSTask> validateRequestParamsInOperationType(std::int64_t operType) const;

private:
    qx::Dictionary headerParams_;
};
