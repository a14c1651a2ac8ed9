// Client operations on the service and on buckets.
#include "objectstore/CSClient.h"
#include "objectstore/CSClientOperationSupport.h"

using namespace csclientsupport;

// The same operation number goes to the response parser and to prepareMessage, here 0, so the
// reply is parsed as the kind of request that was sent. Change both together. With neither bucket
// nor key given, the request addresses the service itself.
std::shared_ptr<CSTask> CSClient::getService(const std::shared_ptr<CSGetServiceRequest>& request) {
    // d refers to the delegate that the request holds, and the closing invokeRequest is handed
    // that same delegate, so whatever is set through d becomes part of the call.
    auto& d = *request->requestDelegate();
    d.responseParser = CSHttpResponseParser::initForOperationType(0);
    prepareMessage(d, "GET", std::nullopt, std::nullopt, 0);
    d.allNeededMessage.params = request->requestParams();
    return invokeRequest(request->requestDelegate(), request->isAuthenticationRequired);
}

// The storage class travels in the XML body, while the access setting travels as a header, so the
// two are set at different points below.
std::shared_ptr<CSTask>
CSClient::createBucket(const std::shared_ptr<CSCreateBucketRequest>& request) {
    auto& d = *request->requestDelegate();
    d.responseParser = CSHttpResponseParser::initForOperationType(1);
    const std::string xml = "<?xml version='1.0' "
                            "encoding='UTF-8'?><CreateBucketConfiguration><StorageClass>" +
                            request->storageClassAsString() +
                            "</StorageClass></CreateBucketConfiguration>";
    const qx::Data body = qx::dataFromString(xml);
    d.uploadingData = body;
    prepareMessage(d, "PUT", request->bucketName, std::nullopt, 1);
    auto& m = d.allNeededMessage;
    // The digest is taken from the very data set as uploadingData. A change to the body after this
    // line would leave Content-MD5 describing other bytes.
    m.contentMd5 = CSUtil::base64Md5ForData(body);
    qx::Dictionary headers;
    setIfPresent(headers, "x-cs-acl", request->xCsACL);
    m.setHeaderParams(headers);
    return invokeRequest(request->requestDelegate(), request->isAuthenticationRequired);
}

std::shared_ptr<CSTask>
CSClient::deleteBucket(const std::shared_ptr<CSDeleteBucketRequest>& request) {
    auto& d = *request->requestDelegate();
    d.responseParser = CSHttpResponseParser::initForOperationType(2);
    prepareMessage(d, "DELETE", request->bucketName, std::nullopt, 2);
    return invokeRequest(request->requestDelegate(), request->isAuthenticationRequired);
}

std::shared_ptr<CSTask> CSClient::getBucket(const std::shared_ptr<CSGetBucketRequest>& request) {
    auto& d = *request->requestDelegate();
    d.responseParser = CSHttpResponseParser::initForOperationType(3);
    prepareMessage(d, "GET", request->bucketName, std::nullopt, 3);
    d.allNeededMessage.params = request->requestParams();
    return invokeRequest(request->requestDelegate(), request->isAuthenticationRequired);
}

// getBucket, getBucketInfo and getBucketACL all send GET on the bucket. They differ in their
// operation number and in what requestParams() of their own request type adds to the query.
std::shared_ptr<CSTask>
CSClient::getBucketInfo(const std::shared_ptr<CSGetBucketInfoRequest>& request) {
    auto& d = *request->requestDelegate();
    d.responseParser = CSHttpResponseParser::initForOperationType(4);
    prepareMessage(d, "GET", request->bucketName, std::nullopt, 4);
    d.allNeededMessage.params = request->requestParams();
    return invokeRequest(request->requestDelegate(), request->isAuthenticationRequired);
}

std::shared_ptr<CSTask>
CSClient::getBucketACL(const std::shared_ptr<CSGetBucketACLRequest>& request) {
    auto& d = *request->requestDelegate();
    d.responseParser = CSHttpResponseParser::initForOperationType(5);
    prepareMessage(d, "GET", request->bucketName, std::nullopt, 5);
    d.allNeededMessage.params = request->requestParams();
    return invokeRequest(request->requestDelegate(), request->isAuthenticationRequired);
}

std::shared_ptr<CSTask>
CSClient::listMultipartUploads(const std::shared_ptr<CSListMultipartUploadsRequest>& request) {
    auto& d = *request->requestDelegate();
    d.responseParser = CSHttpResponseParser::initForOperationType(20);
    prepareMessage(d, "GET", request->bucketName, std::nullopt, 20);
    // The request may give no parameters at all, in which case an empty dictionary takes their
    // place so that the marker below can still be added.
    qx::Dictionary params = request->requestParams().value_or(qx::Dictionary());
    // This entry has a name but no value; its presence asks for the unfinished uploads of the
    // bucket. It is set after the request's own parameters, so they cannot replace it.
    params.set("uploads", qx::Value(""));
    d.allNeededMessage.params = params;
    return invokeRequest(request->requestDelegate(), request->isAuthenticationRequired);
}
