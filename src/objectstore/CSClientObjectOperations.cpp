// Client operations on single objects.
#include "objectstore/CSClient.h"
#include "objectstore/CSClientConfiguration.h"
#include "objectstore/CSClientOperationSupport.h"

using namespace csclientsupport;

// Shows the steps the other operations repeat: choose a parser by operation number, pass the same
// number to prepareMessage, then hand the delegate to invokeRequest. Keep the two numbers equal
// when adding or changing an operation. The request and its delegate are dereferenced at once, so
// neither may be null.
std::shared_ptr<CSTask> CSClient::headObject(const std::shared_ptr<CSHeadObjectRequest>& request) {
    auto& d = *request->requestDelegate();
    d.responseParser = CSHttpResponseParser::initForOperationType(6);
    prepareMessage(d, "HEAD", request->bucketName, request->objectKey, 6);
    return invokeRequest(request->requestDelegate(), request->isAuthenticationRequired);
}

std::shared_ptr<CSTask> CSClient::getObject(const std::shared_ptr<CSGetObjectRequest>& request) {
    auto& d = *request->requestDelegate();
    // The CRC setting has to be settled before the parser is filled, because crc64Verifiable is
    // copied from the delegate into the parser by value. Enabling it later would leave the parser
    // with the old value.
    checkRequestCrc64Setting(*request);
    enableCRC64WithFlag(request->crcFlag, d);
    auto parser = CSHttpResponseParser::initForOperationType(7);
    parser->crc64Verifiable = d.crc64Verifiable;
    parser->downloadingFileURL = request->downloadToFileURL;
    parser->maxMemoryBodyBytes = clientConfiguration()->maxMemoryBodyBytes;
    d.responseParser = parser;
    d.downloadProgress = request->downloadProgress;
    d.onRecieveData = request->onRecieveData;
    prepareMessage(d, "GET", request->bucketName, request->objectKey, 7);
    auto& m = d.allNeededMessage;
    // A range that spans the whole object is treated like no range at all: m.range is left as
    // prepareMessage had it.
    if (request->range && !request->range->isWholeObject())
        m.range = request->range->toHeaderString();
    m.setHeaderParams(request->headerFields);
    // The processing parameter replaces the whole params dictionary, so any further query
    // parameter for this operation has to be added to the same dictionary.
    if (request->xCsProcess)
        m.params = qx::Dictionary{{"x-cs-process", qx::Value(*request->xCsProcess)}};
    return invokeRequest(request->requestDelegate(), request->isAuthenticationRequired);
}

std::shared_ptr<CSTask>
CSClient::getObjectACL(const std::shared_ptr<CSGetObjectACLRequest>& request) {
    auto& d = *request->requestDelegate();
    d.responseParser = CSHttpResponseParser::initForOperationType(8);
    prepareMessage(d, "GET", request->bucketName, request->objectName, 8);
    // Bucket, key and verb are the same as for getObject, so the "acl" parameter is what makes
    // this message ask for the ACL instead of the content.
    d.allNeededMessage.params = qx::Dictionary{{"acl", qx::Value("")}};
    return invokeRequest(request->requestDelegate(), request->isAuthenticationRequired);
}

std::shared_ptr<CSTask> CSClient::putObject(const std::shared_ptr<CSPutObjectRequest>& request) {
    auto& d = *request->requestDelegate();
    // Starts from the caller's metadata; the callback and standard headers are added to this local
    // dictionary, which reaches the message only through setHeaderParams.
    qx::Dictionary headers = request->objectMeta;
    checkRequestCrc64Setting(*request);
    enableCRC64WithFlag(request->crcFlag, d);
    // Must follow enableCRC64WithFlag: setUploadingData reads crc64Verifiable to decide whether to
    // compute contentCRC, which it stores as decimal text. Data and file are not exclusive here;
    // if the request has both, both are set on the delegate.
    if (request->uploadingData) setUploadingData(d, *request->uploadingData);
    if (request->uploadingFileURL) {
        auto checked = checkUploadFile(request->uploadingFileURL);
        // The check returns a task, and one that carries an error is itself the result of the
        // call, so nothing is prepared or invoked for a file that fails it.
        if (checked->error()) return checked;
        d.uploadingFileURL = request->uploadingFileURL;
    }
    d.uploadProgress = request->uploadProgress;
    // Assigned only when given, so a request without a callback keeps whatever the delegate
    // already holds.
    if (request->uploadRetryCallback) d.retryCallback = request->uploadRetryCallback;
    setCallbackHeaders(headers, request->callbackParam, request->callbackVar);
    setStandardHeaders(headers, request->contentDisposition, request->contentEncoding,
                       request->expires, request->cacheControl);
    auto parser = CSHttpResponseParser::initForOperationType(9);
    parser->crc64Verifiable = d.crc64Verifiable;
    d.responseParser = parser;
    prepareMessage(d, "PUT", request->bucketName, request->objectKey, 9);
    auto& m = d.allNeededMessage;
    m.contentMd5 = request->contentMd5;
    m.contentType = request->contentType;
    m.setHeaderParams(headers);
    m.contentSHA1 = request->contentSHA1;
    return invokeRequest(request->requestDelegate(), request->isAuthenticationRequired);
}

std::shared_ptr<CSTask>
CSClient::putObjectACL(const std::shared_ptr<CSPutObjectACLRequest>& request) {
    auto& d = *request->requestDelegate();
    d.responseParser = CSHttpResponseParser::initForOperationType(10);
    if (request->uploadRetryCallback) d.retryCallback = request->uploadRetryCallback;
    prepareMessage(d, "PUT", request->bucketName, request->objectKey, 10);
    d.allNeededMessage.params = qx::Dictionary{{"acl", qx::Value("")}};
    // The ACL value travels as a header, and no upload body is set by this operation.
    d.allNeededMessage.setHeaderParams(
        qx::Dictionary{{"x-cs-object-acl", qx::Value(request->acl)}});
    return invokeRequest(request->requestDelegate(), request->isAuthenticationRequired);
}

std::shared_ptr<CSTask>
CSClient::appendObject(const std::shared_ptr<CSAppendObjectRequest>& request) {
    // No earlier CRC is known here, so the delegate's lastCRC ends up empty.
    return appendObject(request, std::nullopt);
}

std::shared_ptr<CSTask>
CSClient::appendObject(const std::shared_ptr<CSAppendObjectRequest>& request,
                       const std::optional<std::string>& lastCrc64ecma) {
    auto& d = *request->requestDelegate();
    qx::Dictionary headers = request->objectMeta;
    setStandardHeaders(headers, request->contentDisposition, request->contentEncoding,
                       request->expires, request->cacheControl);
    checkRequestCrc64Setting(*request);
    enableCRC64WithFlag(request->crcFlag, d);
    if (request->uploadingData) setUploadingData(d, *request->uploadingData);
    if (request->uploadingFileURL) {
        // The put's file check: a missing or empty file is refused, never sent as nothing.
        if (auto failed = checkUploadFile(request->uploadingFileURL); failed->error())
            return failed;
        d.uploadingFileURL = request->uploadingFileURL;
    }
    // Assigned even when empty, so a value from an earlier use of the same delegate does not
    // linger.
    d.lastCRC = lastCrc64ecma;
    d.uploadProgress = request->uploadProgress;
    auto parser = CSHttpResponseParser::initForOperationType(11);
    parser->crc64Verifiable = d.crc64Verifiable;
    d.responseParser = parser;
    prepareMessage(d, "POST", request->bucketName, request->objectKey, 11);
    auto& m = d.allNeededMessage;
    // The position is sent as decimal text: an appendPosition of 1024 gives position=1024 next to
    // the "append" parameter. It is passed on as the caller gave it, with no check against the
    // object's current length.
    m.params = qx::Dictionary{{"append", qx::Value("")},
                              {"position", qx::Value(std::to_string(request->appendPosition))}};
    m.contentType = request->contentType;
    m.contentMd5 = request->contentMd5;
    m.contentSHA1 = request->contentSHA1;
    m.setHeaderParams(headers);
    return invokeRequest(request->requestDelegate(), request->isAuthenticationRequired);
}

std::shared_ptr<CSTask>
CSClient::deleteObject(const std::shared_ptr<CSDeleteObjectRequest>& request) {
    auto& d = *request->requestDelegate();
    d.responseParser = CSHttpResponseParser::initForOperationType(12);
    prepareMessage(d, "DELETE", request->bucketName, request->objectKey, 12);
    return invokeRequest(request->requestDelegate(), request->isAuthenticationRequired);
}

std::shared_ptr<CSTask>
CSClient::deleteMultipleObjects(const std::shared_ptr<CSDeleteMultipleObjectsRequest>& request) {
    // An empty key list ends in an error task before the delegate is touched.
    if (request->keys.empty())
        return CSTask::taskWithError(invalidArgument("keys should not be empty"));
    auto& d = *request->requestDelegate();
    d.responseParser = CSHttpResponseParser::initForOperationType(13);
    // The body is built once and used twice, for the upload and for the MD5 below. Building it
    // separately for each would risk a digest that does not match the bytes sent.
    const qx::Data body =
        CSUtil::constructHttpBodyForDeleteMultipleObjects(request->keys, request->quiet);
    d.uploadingData = body;
    // No object key is passed, since the request addresses the bucket and the keys to delete are
    // listed in the body.
    prepareMessage(d, "POST", request->bucketName, std::nullopt, 13);
    auto& m = d.allNeededMessage;
    qx::Dictionary params{{"delete", qx::Value("")}};
    if (request->encodingType) params.set("encoding-type", qx::Value(*request->encodingType));
    m.params = params;
    m.contentMd5 = CSUtil::base64Md5ForData(body);
    return invokeRequest(request->requestDelegate(), request->isAuthenticationRequired);
}

std::shared_ptr<CSTask> CSClient::copyObject(const std::shared_ptr<CSCopyObjectRequest>& request) {
    std::string source;
    // A ready-made sourceCopyFrom wins over the source bucket and key and is used exactly as
    // given, so the caller must already have encoded it.
    if (request->sourceCopyFrom) {
        source = *request->sourceCopyFrom;
    } else {
        // Both parts are checked before they are dereferenced to build the path, and a blank one
        // returns an error task with the delegate still unchanged.
        if (isBlank(request->sourceBucketName))
            return CSTask::taskWithError(describedError("sourceBucketName should not be empty!"));
        if (isBlank(request->sourceObjectKey))
            return CSTask::taskWithError(describedError("sourceObjectKey should not be empty!"));
        // Only the key is URL-encoded; the slashes around the bucket name are added as they are.
        // Bucket "logs" and key "a" give "/logs/a".
        source =
            "/" + *request->sourceBucketName + "/" + CSUtil::encodeURL(*request->sourceObjectKey);
    }
    auto& d = *request->requestDelegate();
    d.responseParser = CSHttpResponseParser::initForOperationType(14);
    qx::Dictionary headers = request->objectMeta;
    // This header names the object to copy from, while the bucket and key given to prepareMessage
    // are the destination. No upload body is set.
    headers.set("x-cs-copy-source", qx::Value(source));
    prepareMessage(d, "PUT", request->bucketName, request->objectKey, 14);
    auto& m = d.allNeededMessage;
    m.contentType = request->contentType;
    m.contentMd5 = request->contentMd5;
    m.contentSHA1 = request->contentSHA1;
    m.setHeaderParams(headers);
    return invokeRequest(request->requestDelegate(), request->isAuthenticationRequired);
}

std::shared_ptr<CSTask> CSClient::putSymlink(const std::shared_ptr<CSPutSymlinkRequest>& request) {
    auto& d = *request->requestDelegate();
    d.responseParser = CSHttpResponseParser::initForOperationType(24);
    prepareMessage(d, "PUT", request->bucketName, request->objectKey, 24);
    qx::Dictionary headers;
    // The target name is encoded before it goes into the header; without a target the header is
    // left out and the request is still sent.
    if (request->targetObjectName)
        headers.set("x-cs-symlink-target",
                    qx::Value(cs_urlEncodedString(*request->targetObjectName)));
    // Metadata is set after the target, so an entry that is also named x-cs-symlink-target is
    // applied last.
    for (const auto& [name, value] : request->objectMeta)
        headers.set(name, value);
    d.allNeededMessage.params = request->requestParams();
    d.allNeededMessage.setHeaderParams(headers);
    return invokeRequest(request->requestDelegate(), request->isAuthenticationRequired);
}

std::shared_ptr<CSTask> CSClient::getSymlink(const std::shared_ptr<CSGetSymlinkRequest>& request) {
    auto& d = *request->requestDelegate();
    d.responseParser = CSHttpResponseParser::initForOperationType(25);
    prepareMessage(d, "GET", request->bucketName, request->objectKey, 25);
    // The query parameters come from the request object itself, and they are what separates this
    // message from a plain GET of the same key.
    d.allNeededMessage.params = request->requestParams();
    return invokeRequest(request->requestDelegate(), request->isAuthenticationRequired);
}

std::shared_ptr<CSTask>
CSClient::restoreObject(const std::shared_ptr<CSRestoreObjectRequest>& request) {
    auto& d = *request->requestDelegate();
    d.responseParser = CSHttpResponseParser::initForOperationType(23);
    prepareMessage(d, "POST", request->bucketName, request->objectKey, 23);
    // As with the symlink calls, the request supplies its own parameters; they are assigned after
    // prepareMessage and replace the params as a whole.
    d.allNeededMessage.params = request->requestParams();
    return invokeRequest(request->requestDelegate(), request->isAuthenticationRequired);
}
