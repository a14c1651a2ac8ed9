// The single requests of multipart upload, callback triggering and image
// persistence.
#include "objectstore/CSClient.h"
#include "objectstore/CSClientOperationSupport.h"

using namespace csclientsupport;

std::shared_ptr<CSTask>
CSClient::multipartUploadInit(const std::shared_ptr<CSInitMultipartUploadRequest>& request) {
    auto& d = *request->requestDelegate();
    d.responseParser = CSHttpResponseParser::initForOperationType(15);
    // The metadata is copied, so the standard headers added next do not end up in the request's
    // own objectMeta.
    qx::Dictionary headers = request->objectMeta;
    setStandardHeaders(headers, request->contentDisposition, request->contentEncoding,
                       request->expires, request->cacheControl);
    prepareMessage(d, "POST", request->bucketName, request->objectKey, 15);
    auto& m = d.allNeededMessage;
    // The valueless "uploads" entry makes this POST start an upload. "sequential" is added only
    // when asked for, since its mere presence is the signal and a false value is expressed by
    // leaving it out.
    qx::Dictionary params{{"uploads", qx::Value("")}};
    if (request->sequential) params.set("sequential", qx::Value(""));
    m.params = params;
    m.contentType = request->contentType;
    m.setHeaderParams(headers);
    return invokeRequest(request->requestDelegate(), request->isAuthenticationRequired);
}

std::shared_ptr<CSTask> CSClient::uploadPart(const std::shared_ptr<CSUploadPartRequest>& request) {
    auto& d = *request->requestDelegate();
    // The order matters: the request's checksum flag is settled first, then carried over to the
    // delegate, and only then copied to the parser below. A parser set up earlier would miss the
    // setting.
    checkRequestCrc64Setting(*request);
    enableCRC64WithFlag(request->crcFlag, d);
    // The part comes from memory or from a file, and whichever is set is passed on. Nothing here
    // rejects a request that has neither or both.
    if (request->uploadPartData) setUploadingData(d, *request->uploadPartData);
    if (request->uploadPartFileURL) d.uploadingFileURL = request->uploadPartFileURL;
    d.uploadProgress = request->uploadPartProgress;
    auto parser = CSHttpResponseParser::initForOperationType(16);
    parser->crc64Verifiable = d.crc64Verifiable;
    d.responseParser = parser;
    prepareMessage(d, "PUT", request->bucketName, request->objectkey, 16);
    auto& m = d.allNeededMessage;
    // The part number and the upload id together say where the bytes belong, so both go in the
    // query, with the number as decimal text: part 7 is sent as "7".
    qx::Dictionary params{{"partNumber", qx::Value(std::to_string(request->partNumber))}};
    setIfPresent(params, "uploadId", request->uploadId);
    m.params = params;
    m.contentMd5 = request->contentMd5;
    m.contentSHA1 = request->contentSHA1;
    return invokeRequest(request->requestDelegate(), request->isAuthenticationRequired);
}

std::shared_ptr<CSTask> CSClient::completeMultipartUpload(
    const std::shared_ptr<CSCompleteMultipartUploadRequest>& request) {
    auto& d = *request->requestDelegate();
    checkRequestCrc64Setting(*request);
    enableCRC64WithFlag(request->crcFlag, d);
    // The body lists the parts in the order given here. runProcedure sorts them by part number
    // before it calls this; a direct caller has to supply its own order.
    d.uploadingData = CSUtil::constructHttpBodyFromPartInfos(request->partInfos);
    auto parser = CSHttpResponseParser::initForOperationType(17);
    parser->crc64Verifiable = d.crc64Verifiable;
    d.responseParser = parser;
    qx::Dictionary headers;
    setCallbackHeaders(headers, request->callbackParam, request->callbackVar);
    // These entries are set after the callback headers, so one with the same name takes the place
    // of the callback's.
    if (request->completeMetaHeader)
        for (const auto& [name, value] : *request->completeMetaHeader)
            headers.set(name, value);
    prepareMessage(d, "POST", request->bucketName, request->objectKey, 17);
    auto& m = d.allNeededMessage;
    qx::Dictionary params;
    setIfPresent(params, "uploadId", request->uploadId);
    m.params = params;
    m.contentMd5 = request->contentMd5;
    m.contentSHA1 = request->contentSHA1;
    m.setHeaderParams(headers);
    return invokeRequest(request->requestDelegate(), request->isAuthenticationRequired);
}

// Sends the abort only and leaves local records alone. The overload taking a
// CSMultipartUploadRequest finds the upload id, removes the record files and then calls this one.
std::shared_ptr<CSTask>
CSClient::abortMultipartUpload(const std::shared_ptr<CSAbortMultipartUploadRequest>& request) {
    auto& d = *request->requestDelegate();
    d.responseParser = CSHttpResponseParser::initForOperationType(18);
    prepareMessage(d, "DELETE", request->bucketName, request->objectKey, 18);
    qx::Dictionary params;
    setIfPresent(params, "uploadId", request->uploadId);
    d.allNeededMessage.params = params;
    return invokeRequest(request->requestDelegate(), request->isAuthenticationRequired);
}

std::shared_ptr<CSTask> CSClient::listParts(const std::shared_ptr<CSListPartsRequest>& request) {
    auto& d = *request->requestDelegate();
    d.responseParser = CSHttpResponseParser::initForOperationType(19);
    prepareMessage(d, "GET", request->bucketName, request->objectKey, 19);
    qx::Dictionary params;
    setIfPresent(params, "uploadId", request->uploadId);
    // The marker is sent even when it is 0, which asks for the first page. To go on, the caller
    // passes the nextPartNumberMarker of the last page: after a page that returned 1000, the next
    // call sends "1000".
    params.set("part-number-marker", qx::Value(std::to_string(request->partNumberMarker)));
    d.allNeededMessage.params = params;
    return invokeRequest(request->requestDelegate(), request->isAuthenticationRequired);
}

// Unlike completeMultipartUpload, which puts the callback settings in headers, this sends them as
// the request body, for an object named by the request.
std::shared_ptr<CSTask>
CSClient::triggerCallBack(const std::shared_ptr<CSCallBackRequest>& request) {
    auto& d = *request->requestDelegate();
    d.responseParser = CSHttpResponseParser::initForOperationType(21);
    // The helper takes a pointer, with null standing for an unset optional. The pointer refers
    // into the request, which the caller's shared pointer keeps alive during the call.
    const auto param =
        cs_base64JsonString(request->callbackParam ? &*request->callbackParam : nullptr);
    const auto var = cs_base64JsonString(request->callbackVar ? &*request->callbackVar : nullptr);
    const qx::Data body = CSUtil::constructHttpBodyForTriggerCallback(param, var);
    d.uploadingData = body;
    prepareMessage(d, "POST", request->bucketName, request->objectName, 21);
    auto& m = d.allNeededMessage;
    m.params = qx::Dictionary{{"x-cs-process", qx::Value("")}};
    // Computed from the same data that was set as the body, so the two must change together.
    m.contentMd5 = CSUtil::base64Md5ForData(body);
    return invokeRequest(request->requestDelegate(), request->isAuthenticationRequired);
}

std::shared_ptr<CSTask>
CSClient::imageActionPersist(const std::shared_ptr<CSImagePersistRequest>& request) {
    // This check has to come first, because the body built below dereferences action, toBucket and
    // toObject without testing them. A blank field gives a failed task and nothing is sent. The
    // error's domain is "tasks" and not CSClientErrorDomain, which matters to callers that compare
    // domains.
    if (isBlank(request->fromBucket) || isBlank(request->fromObject) ||
        isBlank(request->toBucket) || isBlank(request->toObject) || isBlank(request->action))
        return CSTask::taskWithError(qx::Error(
            "tasks", CSClientErrorCodeInvalidArgument,
            qx::Dictionary{{"ErrorMessage", qx::Value("imagePersist parameters not be empty!")}}));
    auto& d = *request->requestDelegate();
    d.responseParser = CSHttpResponseParser::initForOperationType(22);
    // The source object is addressed by the request itself, while the action and the target bucket
    // and object travel in the body.
    d.uploadingData = CSUtil::constructHttpBodyForImagePersist(*request->action, *request->toBucket,
                                                               *request->toObject);
    prepareMessage(d, "POST", request->fromBucket, request->fromObject, 22);
    d.allNeededMessage.params = qx::Dictionary{{"x-cs-process", qx::Value("")}};
    return invokeRequest(request->requestDelegate(), request->isAuthenticationRequired);
}
