/*
 * Gives each request a network delegate of its own at construction, routes cancellation to it, and
 * formats a result for logs.
 */
#include "objectstore/CSRequest.h"

#include "objectstore/CSLog.h"
#include "objectstore/CSNetworkingRequestDelegate.h"

CSRequest::CSRequest() : requestDelegate_(std::make_shared<CSNetworkingRequestDelegate>()) {}

CSRequest::~CSRequest() = default;

void CSRequest::cancel() {
    // Set before the delegate is told, so code that runs because the task stopped already sees
    // isCancelled() as true. Nothing here resets the flag.
    isCancelled_.store(true);
    if (requestDelegate_) requestDelegate_->cancel();
}

std::string CSResult::description() const {
    return "CSResult<" + cs_addressText(this) +
           "> : {httpResponseCode: " + std::to_string(httpResponseCode) +
           ", requestId: " + requestId.value_or("(null)") +
           ", httpResponseHeaderFields: " + qx::Value(httpResponseHeaderFields).description() +
           ", local_crc64ecma: " + localCRC64ecma.value_or("(null)") + "}";
}
