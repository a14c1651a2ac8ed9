#include "objectstore/CSRequest.h"

#include "objectstore/CSNetworkingRequestDelegate.h"

#include <cstdio>

CSRequest::CSRequest() : requestDelegate_(std::make_shared<CSNetworkingRequestDelegate>()) {}

CSRequest::~CSRequest() = default;

void CSRequest::cancel() {
    isCancelled_.store(true);
    if (requestDelegate_) requestDelegate_->cancel();
}

std::string CSResult::description() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return "CSResult<" + std::string(address) +
           "> : {httpResponseCode: " + std::to_string(httpResponseCode) +
           ", requestId: " + requestId.value_or("(null)") +
           ", httpResponseHeaderFields: " + qx::Value(httpResponseHeaderFields).description() +
           ", local_crc64ecma: " + localCRC64ecma.value_or("(null)") + "}";
}
