// Multipart upload of a local file in three modes: plain, resumable (an upload-id record and,
// with CRC-64 checking on, a part-infos file let a later call continue) and resumable with the
// parts sent in order. The procedure sizes the parts, finds or starts the server's upload,
// skips what is stored, runs a part loop, completes and checks the combined CRC-64.
#include "objectstore/CSCRC64.h"
#include "objectstore/CSClientConfiguration.h"
#include "objectstore/CSClientError.h"
#include "objectstore/CSLog.h"
#include "objectstore/CSMultipartSupport.h"
#include "objectstore/CSUtil.h"
#include "objectstore/task/CSTask.h"

#include "platform/dispatch/Group.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/AsciiCase.h"
#include "platform/foundation/NumberText.h"
#include "platform/foundation/Paths.h"

#include <algorithm>
#include <unistd.h>

using namespace csmultipart;

namespace {

qx::Error clientError(std::int64_t code, std::string message) {
    return CSClientError(code, std::move(message));
}

template <class T> std::shared_ptr<T> resultAs(const CSTaskPtr& task) {
    return task->result().objectAs<T>();
}

CSTaskPtr waited(const CSTaskPtr& task) {
    task->waitUntilFinished();
    return task;
}

// Every part number from 1 to count listed exactly once (the list is sorted).
bool coversEveryPart(const std::vector<std::shared_ptr<CSPartInfo>>& parts, std::uint64_t count) {
    if (parts.size() != count) return false;
    for (std::size_t i = 0; i < parts.size(); ++i)
        if (parts[i]->partNum != static_cast<std::int32_t>(i + 1)) return false;
    return true;
}

std::string recordPathFor(const CSMultipartUploadRequest& r, bool sequential) {
    const auto* resumable = dynamic_cast<const CSResumableUploadRequest*>(&r);
    if (!resumable || !cs_isNotEmpty(resumable->recordDirectoryPath)) return {};
    return *resumable->recordDirectoryPath + "/" + recordFileName(r, sequential);
}

// The procedure's working state for one call.
struct Procedure {
    std::shared_ptr<CSClient> client;
    std::shared_ptr<CSMultipartUploadRequest> request;
    bool resumable = false;
    bool sequential = false;
    CSClient::PartLoopState state;
    std::string recordPath;
    std::optional<std::string> uploadId;
};

// Lists the stored parts page by page; a forgotten upload (404) clears the upload id. The file
// has `count` parts: a store that says more follow when it has listed more than that, or
// after the last of them, does not hold this file's upload. Stopping there bounds the pages
// (the marker rises on each) and the parts kept; a last page is judged by the checks below.
std::optional<qx::Error> listStoredParts(Procedure& p, qx::Array& listed) {
    const auto& r = *p.request;
    auto tooMany = [&] {
        listed.clear();
        return clientError(CSClientErrorCodeCannotResumeUpload,
                           "The stored parts are more than the file has");
    };
    std::int32_t marker = 0;
    for (;;) {
        auto list = std::make_shared<CSListPartsRequest>();
        list->bucketName = r.bucketName;
        list->objectKey = r.objectKey;
        list->uploadId = p.uploadId;
        list->partNumberMarker = marker;
        auto task = waited(p.client->listParts(list));
        if (auto error = task->toError()) {
            listed.clear();
            if (error->domain == CSServerErrorDomain &&
                (error->code == 404 || error->code == -404)) {
                // The upload id was checked as a file name before the listing.
                removeFileIfPresent(partInfosPath(*p.uploadId)); // of an upload now forgotten
                p.uploadId.reset();
                return std::nullopt;
            }
            return error;
        }
        auto page = resultAs<CSListPartsResult>(task);
        if (!page) break;
        if (page->parts)
            for (const auto& part : *page->parts)
                listed.push_back(part);
        if (!page->isTruncated || page->nextPartNumberMarker <= marker) break;
        if (listed.size() > p.state.count ||
            static_cast<std::uint64_t>(page->nextPartNumberMarker) >= p.state.count)
            return tooMany();
        marker = page->nextPartNumberMarker;
    }
    std::uint64_t firstSize = 0;
    p.state.uploadedLength = 0;
    for (std::size_t i = 0; i < listed.size(); ++i) {
        const auto size = qx::numtext::parseUInt64(listed[i]["Size"].stringOr()).value_or(0);
        if (i == 0) firstSize = size;
        p.state.uploadedLength += size;
    }
    if (p.state.fileSize < p.state.uploadedLength)
        return clientError(CSClientErrorCodeCannotResumeUpload,
                           "The uploading file is inconsistent with before");
    if (firstSize != 0 && firstSize != r.partSize && firstSize != p.state.fileSize)
        return clientError(CSClientErrorCodeCannotResumeUpload,
                           "The part size setting is inconsistent with before");
    return std::nullopt;
}

// Whether a listed part holds exactly the bytes of that part of the local file: its length,
// its ETag (the store's MD5 of the part) and, with CRC-64 checking on, the CRC-64 recorded
// locally for it (and the one the store lists, when it lists one). A record may name an
// upload of another file or one whose parts were replaced; such parts are sent again.
bool listedPartMatches(const Procedure& p, PartReader& reader, std::uint64_t number,
                       std::uint64_t size, const qx::Value& listed, std::uint64_t* crcOut) {
    const auto& r = *p.request;
    if (size != partLength(r.partSize, number, p.state.count, p.state.fileSize)) return false;
    qx::Error readError;
    const auto bytes = reader.read(partOffset(r.partSize, number), size, &readError);
    if (!bytes) return false;
    std::string eTag = listed["ETag"].stringOr();
    if (eTag.size() >= 2 && eTag.front() == '"' && eTag.back() == '"')
        eTag = eTag.substr(1, eTag.size() - 2);
    if (qx::asciiLowercase(eTag) != qx::asciiLowercase(CSUtil::dataMD5String(*bytes))) return false;
    if (r.crcFlag != CSRequestCRCOpen) return true;
    const auto* local = p.state.localParts.find(std::to_string(number));
    if (!local || !local->dictionary()) return false;
    const auto* value = local->dictionary()->find("crc64");
    const std::uint64_t crc = cs_crc64(*bytes);
    if (!value || !value->number() || value->number()->uint64Value() != crc) return false;
    const auto remote = qx::numtext::parseUInt64(listed["HashCrc64ecma"].stringOr());
    if (remote && *remote != crc) return false;
    *crcOut = crc;
    return true;
}

// Takes over the listed parts that match the file; the uploaded length counts only those.
void takeOverListedParts(Procedure& p, const qx::Array& listed) {
    PartReader reader(p.request->uploadingFileURL->decodedPath());
    p.state.uploadedLength = 0;
    for (const auto& part : listed) {
        const auto number = qx::numtext::parseUInt64(part["PartNumber"].stringOr());
        const auto size = qx::numtext::parseUInt64(part["Size"].stringOr()).value_or(0);
        if (!number || *number < 1 || *number > p.state.count) continue;
        const auto partNumber = static_cast<std::int32_t>(*number);
        std::uint64_t crc = 0;
        if (p.state.skip.count(partNumber) || reader.openError() ||
            !listedPartMatches(p, reader, *number, size, part, &crc))
            continue;
        auto info = CSPartInfo::partInfoWithPartNum(partNumber, part["ETag"].stringOr(),
                                                    static_cast<std::int64_t>(size), crc);
        p.state.parts.push_back(info);
        p.state.skip.insert(partNumber);
        p.state.uploadedLength += size;
    }
}

// Starts the server's upload; in a resumable mode with a record, stores the id in it.
std::optional<qx::Error> startUpload(Procedure& p) {
    const auto& r = *p.request;
    auto init = std::make_shared<CSInitMultipartUploadRequest>();
    init->bucketName = r.bucketName;
    init->objectKey = r.objectKey;
    init->contentType = r.contentType;
    if (r.completeMetaHeader) init->objectMeta = *r.completeMetaHeader;
    init->sequential = p.sequential;
    init->crcFlag = r.crcFlag;
    auto task = waited(p.client->multipartUploadInit(init));
    if (auto error = task->toError()) return error;
    auto result = resultAs<CSInitMultipartUploadResult>(task);
    if (!result || !cs_isNotEmpty(result->uploadId))
        return qx::Error(CSServerErrorDomain, 4,
                         qx::Dictionary{{CSErrorMessageKey, qx::Value("Can not get uploadId!")}});
    if (!isStorableUploadId(*result->uploadId)) {
        p.uploadId = result->uploadId; // aborted by the caller, never written anywhere
        return unstorableUploadIdError();
    }
    p.uploadId = result->uploadId;
    if (!p.recordPath.empty() && !qx::Paths::writeFileAtomically(p.recordPath, *p.uploadId))
        return unstorableUploadIdError();
    return std::nullopt;
}

// The server-side abort after a failure, as the mode asks; the result is the failure.
CSTaskPtr failAfterLoop(Procedure& p, const qx::Error& error) {
    const auto* resumable = dynamic_cast<const CSResumableUploadRequest*>(p.request.get());
    const bool abort = !p.resumable || (resumable && resumable->deleteUploadIdOnCancelling) ||
                       error.code == CSClientErrorCodeFileCantWrite;
    if (abort) waited(p.client->abortMultipartUpload(p.request, p.sequential, p.resumable));
    return CSTask::taskWithError(error);
}

// Completes the upload; removes the records; compares the combined CRC-64.
CSTaskPtr complete(Procedure& p, std::uint64_t clientCrc) {
    const auto& r = *p.request;
    auto done = std::make_shared<CSCompleteMultipartUploadRequest>();
    done->bucketName = r.bucketName;
    done->objectKey = r.objectKey;
    done->uploadId = p.uploadId;
    done->partInfos = p.state.parts;
    done->crcFlag = r.crcFlag;
    done->contentSHA1 = r.contentSHA1;
    done->completeMetaHeader = r.completeMetaHeader;
    done->callbackParam = r.callbackParam;
    done->callbackVar = r.callbackVar;
    auto task = waited(p.client->completeMultipartUpload(done));
    if (auto error = task->toError()) {
        // A plain upload cannot be continued later: what the store keeps of it goes.
        if (!p.resumable) return failAfterLoop(p, *error);
        return CSTask::taskWithError(*error);
    }
    removeFileIfPresent(p.recordPath);
    if (p.uploadId) removeFileIfPresent(partInfosPath(*p.uploadId));
    auto result = resultAs<CSCompleteMultipartUploadResult>(task);
    if (!result)
        return CSTask::taskWithError(
            clientError(CSClientErrorCodeInvalidArgument, "The completion has no result"));
    // The store's own (XML) answer names the object it made; one without a tag, or with
    // checking on without a checksum, proves nothing and is not reported as a stored object.
    // An upload callback's answer is the callback's body and need not carry a tag.
    const bool storeAnswer = cs_isMediaType(
        cs_headerField(result->httpResponseHeaderFields, "Content-Type"), "application/xml");
    if (storeAnswer && !cs_isNotEmpty(result->eTag))
        return CSTask::taskWithError(
            clientError(CSClientErrorCodeNetworkError, "The completion answer has no ETag"));
    const auto remote = qx::numtext::parseUInt64(result->remoteCRC64ecma.value_or(""));
    if (r.crcFlag == CSRequestCRCOpen && !remote)
        return CSTask::taskWithError(clientError(
            CSClientErrorCodeInvalidCRC, "The completion answer has no x-cs-hash-crc64ecma"));
    if (r.crcFlag == CSRequestCRCOpen) {
        if (*remote != clientCrc)
            return CSTask::taskWithError(clientError(CSClientErrorCodeInvalidCRC,
                                                     "local_crc64(" + std::to_string(clientCrc) +
                                                         ") is not equal to remote_crc64(" +
                                                         std::to_string(*remote) + ")!"));
    }
    auto out = std::make_shared<CSResumableUploadResult>();
    out->requestId = result->requestId;
    out->httpResponseCode = result->httpResponseCode;
    out->httpResponseHeaderFields = result->httpResponseHeaderFields;
    out->serverReturnJsonString = result->serverReturnJsonString;
    out->remoteCRC64ecma = result->remoteCRC64ecma;
    return CSTask::taskWithResult(qx::Value(out));
}

CSTaskPtr runProcedure(Procedure& p) {
    auto& r = *p.request;
    const std::string path = r.uploadingFileURL->decodedPath();
    qx::Error sizeError;
    p.state.fileSize = CSClient::getSizeWithFilePath(path, &sizeError);
    if (!sizeError.domain.empty()) return CSTask::taskWithError(sizeError);
    p.state.count = CSClient::judgePartSizeForMultipartRequest(r, p.state.fileSize);
    // No part would leave nothing to complete: the store's upload would stay open for good.
    if (p.state.count == 0)
        return CSTask::taskWithError(
            clientError(CSClientErrorCodeInvalidArgument, "The part size gives no part to send"));
    if (p.state.count > 1 && r.partSize < kMinPartSize)
        return CSTask::taskWithError(clientError(CSClientErrorCodeInvalidArgument,
                                                 "Part size must be greater than equal to 100KB"));
    if (r.isCancelled()) return CSTask::taskWithError(CSClient::cancelError());

    if (p.resumable) {
        // The parts' Content-MD5s are worked out on another thread while this one takes the
        // file's MD5 (both read the same cached bytes), so the loop sends each part without
        // digesting it again.
        std::optional<std::vector<std::string>> partMd5s;
        qx::dispatch::Group digests;
        digests.async(qx::dispatch::Queue::global(qx::dispatch::Priority::Default), [&] {
            partMd5s = partContentMd5s(path, r.partSize, p.state.count, p.state.fileSize);
        });
        r.md5String = CSUtil::fileMD5String(path);
        digests.wait();
        if (partMd5s) p.state.partMd5s = std::move(*partMd5s);
        p.recordPath = recordPathFor(r, p.sequential);
        if (!p.recordPath.empty()) {
            const UploadIdRecord record = readUploadIdRecord(p.recordPath);
            if (!record.exists)
                qx::Paths::createFileAtomically(p.recordPath, "");
            else if (record.uploadId)
                p.uploadId = record.uploadId;
        }
    }
    if (p.uploadId && !isStorableUploadId(*p.uploadId)) {
        // A record no upload can be continued from: it goes, and a new upload starts.
        removeFileIfPresent(p.recordPath);
        p.uploadId.reset();
    }
    if (p.uploadId) {
        if (r.crcFlag == CSRequestCRCOpen)
            p.state.localParts =
                localPartInfosDictoryWithUploadId(*p.uploadId).value_or(qx::Dictionary{});
        qx::Array listed;
        if (auto error = listStoredParts(p, listed)) return CSTask::taskWithError(*error);
        takeOverListedParts(p, listed);
        if (!p.state.skip.empty() && p.state.fileSize > 0 && r.uploadProgress)
            r.uploadProgress(0, static_cast<std::int64_t>(p.state.uploadedLength),
                             static_cast<std::int64_t>(p.state.fileSize));
    }
    if (!p.uploadId) {
        p.state.parts.clear();
        p.state.skip.clear();
        p.state.localParts = {};
        p.state.uploadedLength = 0;
        if (auto error = startUpload(p)) {
            r.uploadId = p.uploadId;
            if (p.uploadId) return failAfterLoop(p, *error);
            return CSTask::taskWithError(*error);
        }
    }
    r.uploadId = p.uploadId;
    // The loops keep the part-infos file of a resumable upload while checking is on (this makes
    // its folder and an empty file for a new upload). A plain upload can never be continued,
    // so a file of its parts would have no reader: it is not written at all.
    if (r.crcFlag == CSRequestCRCOpen && p.resumable) {
        if (p.state.localParts.empty())
            p.state.localParts =
                localPartInfosDictoryWithUploadId(*p.uploadId).value_or(qx::Dictionary{});
        p.state.partInfosWriter =
            std::make_shared<PartInfosWriter>(*p.uploadId, p.state.localParts);
    }
    const auto* resumable = dynamic_cast<const CSResumableUploadRequest*>(&r);
    if (r.isCancelled()) {
        // The server's upload is aborted unless the caller keeps it (deleteUploadIdOnCancelling
        // off): then the record, or in the plain mode the request's uploadId, still names it
        // for a later abort.
        if (!resumable || resumable->deleteUploadIdOnCancelling)
            waited(p.client->abortMultipartUpload(p.request, p.sequential, p.resumable));
        return CSTask::taskWithError(CSClient::cancelError());
    }
    if (r.uploadProgress)
        p.state.progressQueue =
            qx::dispatch::OperationQueue::create("com.cloudstore.multipart.progress", 1);
    auto loop = p.sequential ? p.client->sequentialUpload(p.request, p.state)
                             : p.client->upload(p.request, p.state);
    if (auto error = waited(loop)->toError()) return failAfterLoop(p, *error);

    auto& parts = p.state.parts;
    std::sort(parts.begin(), parts.end(),
              [](const auto& a, const auto& b) { return a->partNum < b->partNum; });
    if (!coversEveryPart(parts, p.state.count))
        return failAfterLoop(p, clientError(CSClientErrorCodeCannotResumeUpload,
                                            "The uploaded parts do not cover the file"));
    std::uint64_t clientCrc = 0;
    if (r.crcFlag == CSRequestCRCOpen)
        for (const auto& part : parts)
            clientCrc = CSUtil::crc64ForCombineCRC1(clientCrc, part->crc64,
                                                    static_cast<std::uint64_t>(part->size));
    return complete(p, clientCrc);
}

} // namespace

std::uint64_t CSClient::ceilPartSize(std::uint64_t size) {
    return (size + 4095) / 4096 * 4096;
}

std::uint64_t CSClient::judgePartSizeForMultipartRequest(CSMultipartUploadRequest& r,
                                                         std::uint64_t fileSize) {
    if (r.partSize == 0) return fileSize == 0 ? 0 : UINT64_MAX;
    // Rounded up without adding to the size first: a part size near 2^64 would wrap the sum.
    auto partsOf = [fileSize](std::uint64_t size) {
        return fileSize / size + (fileSize % size != 0 ? 1 : 0);
    };
    std::uint64_t count = partsOf(r.partSize);
    if (count > kMaxPartCount) {
        r.partSize = ceilPartSize(fileSize / (kMaxPartCount - 1));
        count = partsOf(r.partSize);
    }
    return count;
}

std::shared_ptr<CSTask>
CSClient::multipartUpload(const std::shared_ptr<CSMultipartUploadRequest>& r) {
    return multipartUpload(r, false, false);
}

std::shared_ptr<CSTask>
CSClient::resumableUpload(const std::shared_ptr<CSMultipartUploadRequest>& r) {
    return multipartUpload(r, true, false);
}

std::shared_ptr<CSTask>
CSClient::sequentialMultipartUpload(const std::shared_ptr<CSMultipartUploadRequest>& r) {
    return multipartUpload(r, true, true);
}

std::shared_ptr<CSTask>
CSClient::multipartUpload(const std::shared_ptr<CSMultipartUploadRequest>& r, bool resumable,
                          bool sequential) {
    if (!r || (resumable && !std::dynamic_pointer_cast<CSResumableUploadRequest>(r)))
        return CSTask::taskWithError(clientError(
            CSClientErrorCodeInvalidArgument,
            "resumable multipart request should use instance of class CSMultipartUploadRequest!"));
    checkRequestCrc64Setting(*r);
    if (auto failed = preChecksForRequest(*r)) return failed;
    auto self = shared_from_this();
    return CSTask::taskWithResult()->continueWithExecutor(
        csOperationExecutor(), [self, r, resumable, sequential](const CSTaskPtr&) {
            Procedure p;
            p.client = self;
            p.request = r;
            p.resumable = resumable;
            p.sequential = sequential;
            auto outcome = runProcedure(p);
            // A plain upload cannot be continued: the part-infos file of a failed one is of
            // no further use.
            if (!resumable && outcome->error() && p.uploadId && isStorableUploadId(*p.uploadId))
                removeFileIfPresent(partInfosPath(*p.uploadId));
            return qx::Value(outcome);
        });
}

std::shared_ptr<CSTask>
CSClient::abortResumableMultipartUpload(const std::shared_ptr<CSResumableUploadRequest>& r) {
    return abortMultipartUpload(r, false, true);
}

std::shared_ptr<CSTask>
CSClient::abortMultipartUpload(const std::shared_ptr<CSMultipartUploadRequest>& r, bool sequential,
                               bool resumable) {
    if (!r)
        return CSTask::taskWithError(
            clientError(CSClientErrorCodeInvalidArgument, "The abort needs a request"));
    std::optional<std::string> uploadId = r->uploadId;
    if (resumable) {
        // A request that never ran has no file MD5 yet; the record is named with it.
        if (!r->md5String && r->uploadingFileURL)
            r->md5String = CSUtil::fileMD5String(r->uploadingFileURL->decodedPath());
        checkRequestCrc64Setting(*r);
        const std::string recordPath = recordPathFor(*r, sequential);
        if (!uploadId && !recordPath.empty()) uploadId = readUploadIdRecord(recordPath).uploadId;
        // An unreadable record was set aside by the read, so only a readable one goes.
        removeFileIfPresent(recordPath);
        if (uploadId && isStorableUploadId(*uploadId))
            removeFileIfPresent(partInfosPath(*uploadId));
    }
    if (!cs_isNotEmpty(uploadId))
        return CSTask::taskWithError(
            clientError(CSClientErrorCodeInvalidArgument, "There is no upload to abort"));
    auto abort = std::make_shared<CSAbortMultipartUploadRequest>();
    abort->bucketName = r->bucketName;
    abort->objectKey = r->objectKey;
    abort->uploadId = uploadId;
    return abortMultipartUpload(abort);
}
