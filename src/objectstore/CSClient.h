#pragma once
#include "objectstore/CSBucketRecords.h"
#include "objectstore/CSMultipartRecords.h"
#include "objectstore/CSObjectRecords.h"
#include "platform/foundation/Error.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class CSCancellationTokenSource;
class CSClientConfiguration;
class CSCredentialProvider;
class CSExecutor;
class CSNetworking;
class CSNetworkingRequestDelegate;
class CSTask;
namespace qx::dispatch {
class OperationQueue;
}

// The entry point of the object-storage client: holds the endpoint, the credential provider,
// the configuration and the networking layer; every operation fills its request record's
// delegate and hands it to invokeRequest, and answers the task the networking layer settles.
class CSClient : public std::enable_shared_from_this<CSClient> {
public:
    // Throws std::invalid_argument for an empty endpoint ("endpoint should not be nil or
    // empty!") and for an https endpoint whose host is an address literal ("unsupported format
    // of endpoint, please use right endpoint format!"). An endpoint without "://" gets
    // "https://".
    static std::shared_ptr<CSClient>
    initWithEndpoint(const std::string& endpoint, std::shared_ptr<CSCredentialProvider> provider,
                     std::shared_ptr<CSClientConfiguration> configuration = nullptr);
    ~CSClient();

    const std::string& endpoint() const { return endpoint_; }
    const std::shared_ptr<CSNetworking>& networking() const { return networking_; }
    const std::shared_ptr<CSCredentialProvider>& credentialProvider() const { return provider_; }
    const std::shared_ptr<CSClientConfiguration>& clientConfiguration() const {
        return configuration_;
    }
    const std::shared_ptr<CSExecutor>& csOperationExecutor() const { return executor_; }
    // The one lock all clients share (made once, whichever thread makes the first client).
    static std::recursive_mutex& globalLock();

    std::shared_ptr<CSTask> invokeRequest(const std::shared_ptr<CSNetworkingRequestDelegate>& d,
                                          bool requireAuthentication);
    // Flag 1 on, 2 off, anything else: the configuration's setting.
    void enableCRC64WithFlag(std::uint64_t flag, CSNetworkingRequestDelegate& d) const;
    void checkRequestCrc64Setting(CSRequest& request) const;
    std::shared_ptr<CSTask> preChecksForRequest(const CSMultipartUploadRequest& request) const;
    std::shared_ptr<CSTask> checkFileSizeWithRequest(const CSMultipartUploadRequest& request) const;
    std::shared_ptr<CSTask> checkNecessaryParamsOfRequest(const CSMultipartUploadRequest& r) const;
    std::shared_ptr<CSTask> checkPartSizeForRequest(const CSMultipartUploadRequest& r) const;
    std::shared_ptr<CSTask> checkPutObjectFileURL(const CSPutObjectRequest& request) const;
    // The file test of every upload from a file (put, append): a usable, non-empty file.
    std::shared_ptr<CSTask> checkUploadFile(const std::optional<qx::URL>& fileURL) const;
    static std::uint64_t getSizeWithFilePath(const std::string& path, qx::Error* error);
    static const qx::Error& cancelError();

    // Service and buckets.
    std::shared_ptr<CSTask> getService(const std::shared_ptr<CSGetServiceRequest>& request);
    std::shared_ptr<CSTask> createBucket(const std::shared_ptr<CSCreateBucketRequest>& request);
    std::shared_ptr<CSTask> deleteBucket(const std::shared_ptr<CSDeleteBucketRequest>& request);
    std::shared_ptr<CSTask> getBucket(const std::shared_ptr<CSGetBucketRequest>& request);
    std::shared_ptr<CSTask> getBucketInfo(const std::shared_ptr<CSGetBucketInfoRequest>& request);
    std::shared_ptr<CSTask> getBucketACL(const std::shared_ptr<CSGetBucketACLRequest>& request);
    std::shared_ptr<CSTask>
    listMultipartUploads(const std::shared_ptr<CSListMultipartUploadsRequest>& request);

    // Objects.
    std::shared_ptr<CSTask> headObject(const std::shared_ptr<CSHeadObjectRequest>& request);
    std::shared_ptr<CSTask> getObject(const std::shared_ptr<CSGetObjectRequest>& request);
    std::shared_ptr<CSTask> getObjectACL(const std::shared_ptr<CSGetObjectACLRequest>& request);
    std::shared_ptr<CSTask> putObject(const std::shared_ptr<CSPutObjectRequest>& request);
    std::shared_ptr<CSTask> putObjectACL(const std::shared_ptr<CSPutObjectACLRequest>& request);
    std::shared_ptr<CSTask> appendObject(const std::shared_ptr<CSAppendObjectRequest>& request);
    // lastCrc64ecma: the CRC-64 (decimal) of the object before this append.
    std::shared_ptr<CSTask> appendObject(const std::shared_ptr<CSAppendObjectRequest>& request,
                                         const std::optional<std::string>& lastCrc64ecma);
    std::shared_ptr<CSTask> deleteObject(const std::shared_ptr<CSDeleteObjectRequest>& request);
    std::shared_ptr<CSTask>
    deleteMultipleObjects(const std::shared_ptr<CSDeleteMultipleObjectsRequest>& request);
    std::shared_ptr<CSTask> copyObject(const std::shared_ptr<CSCopyObjectRequest>& request);
    std::shared_ptr<CSTask> putSymlink(const std::shared_ptr<CSPutSymlinkRequest>& request);
    std::shared_ptr<CSTask> getSymlink(const std::shared_ptr<CSGetSymlinkRequest>& request);
    std::shared_ptr<CSTask> restoreObject(const std::shared_ptr<CSRestoreObjectRequest>& request);

    // Single requests of multipart upload, callbacks and image persistence.
    std::shared_ptr<CSTask>
    multipartUploadInit(const std::shared_ptr<CSInitMultipartUploadRequest>& request);
    std::shared_ptr<CSTask> uploadPart(const std::shared_ptr<CSUploadPartRequest>& request);
    std::shared_ptr<CSTask>
    completeMultipartUpload(const std::shared_ptr<CSCompleteMultipartUploadRequest>& request);
    std::shared_ptr<CSTask>
    abortMultipartUpload(const std::shared_ptr<CSAbortMultipartUploadRequest>& request);
    std::shared_ptr<CSTask> listParts(const std::shared_ptr<CSListPartsRequest>& request);
    std::shared_ptr<CSTask> triggerCallBack(const std::shared_ptr<CSCallBackRequest>& request);
    std::shared_ptr<CSTask>
    imageActionPersist(const std::shared_ptr<CSImagePersistRequest>& request);

    // Multipart upload of a whole file: plain, resumable, and resumable with the parts sent
    // in order (CSClientMultipartUpload.cpp); the part loops are in CSClientPartLoops.cpp.
    std::shared_ptr<CSTask> multipartUpload(const std::shared_ptr<CSMultipartUploadRequest>& r);
    std::shared_ptr<CSTask> resumableUpload(const std::shared_ptr<CSMultipartUploadRequest>& r);
    std::shared_ptr<CSTask>
    sequentialMultipartUpload(const std::shared_ptr<CSMultipartUploadRequest>& r);
    std::shared_ptr<CSTask> multipartUpload(const std::shared_ptr<CSMultipartUploadRequest>& r,
                                            bool resumable, bool sequential);
    std::shared_ptr<CSTask>
    abortResumableMultipartUpload(const std::shared_ptr<CSResumableUploadRequest>& r);
    std::shared_ptr<CSTask> abortMultipartUpload(const std::shared_ptr<CSMultipartUploadRequest>& r,
                                                 bool sequential, bool resumable);
    // The part count for the file; raises partSize when more than 5000 parts would be needed.
    static std::uint64_t judgePartSizeForMultipartRequest(CSMultipartUploadRequest& r,
                                                          std::uint64_t fileSize);
    static std::uint64_t ceilPartSize(std::uint64_t size); // next multiple of 4096
    // Stores the part's dictionary form under the decimal text of its number.
    static void processForLocalPartInfos(qx::Dictionary& localParts, const CSPartInfo& partInfo,
                                         const std::string& uploadId);

    // Part loops: the parts not in `skip` are sent, `parts` extended and `uploadedLength`
    // advanced; the task holds an error or none.
    struct PartLoopState;
    std::shared_ptr<CSTask> upload(const std::shared_ptr<CSMultipartUploadRequest>& r,
                                   PartLoopState& state);
    std::shared_ptr<CSTask> sequentialUpload(const std::shared_ptr<CSMultipartUploadRequest>& r,
                                             PartLoopState& state);

    // Callback-style transfers (CSClientConveniences.cpp): each runs the task-based operation,
    // reports progress as a fraction that always ends with 1.0, and calls the completion once.
    using CSCompletionBlock =
        std::function<void(bool success, const std::optional<qx::Error>& error)>;
    using CSDataCompletionBlock = std::function<void(const std::optional<qx::Data>& data,
                                                     const std::optional<qx::Error>& error)>;
    using CSFractionBlock = std::function<void(float fraction)>;
    std::shared_ptr<CSCancellationTokenSource>
    uploadData(const qx::Data& data, const std::optional<std::string>& contentType,
               const qx::Dictionary& objectMeta, const std::string& bucket, const std::string& key,
               CSCompletionBlock onCompleted, CSFractionBlock onProgress);
    std::shared_ptr<CSCancellationTokenSource>
    uploadFile(const std::string& path, const std::optional<std::string>& contentType,
               const qx::Dictionary& objectMeta, const std::string& bucket, const std::string& key,
               CSCompletionBlock onCompleted, CSFractionBlock onProgress);
    std::shared_ptr<CSCancellationTokenSource>
    downloadToDataFromBucket(const std::string& bucket, const std::string& key,
                             CSDataCompletionBlock onCompleted, CSFractionBlock onProgress);
    std::shared_ptr<CSCancellationTokenSource>
    downloadToFileFromBucket(const std::string& bucket, const std::string& key,
                             const std::string& path, CSCompletionBlock onCompleted,
                             CSFractionBlock onProgress);
    void deleteObjectInBucket(const std::string& bucket, const std::string& key,
                              CSCompletionBlock onCompleted);
    // Records under the user's caches folder; a cancelled upload keeps its record for later.
    std::shared_ptr<CSCancellationTokenSource>
    resumableUploadFile(const std::string& path, const std::optional<std::string>& contentType,
                        const qx::Dictionary& objectMeta, const std::string& bucket,
                        const std::string& key, CSCompletionBlock onCompleted,
                        CSFractionBlock onProgress);

    // Blocks until a HEAD answers: true when it succeeded; a 404 is false with no error; any
    // other failure is false with the error handed out.
    bool doesObjectExistInBucket(const std::string& bucket, const std::string& key,
                                 qx::Error* error);
    // URLs computed here, nothing sent.
    std::shared_ptr<CSTask> presignConstrainURLWithBucketName(const std::string& bucket,
                                                              const std::string& key,
                                                              std::int64_t interval);
    std::shared_ptr<CSTask> presignConstrainURLWithBucketName(const std::string& bucket,
                                                              const std::string& key,
                                                              std::int64_t interval,
                                                              const qx::Dictionary& parameters);
    std::shared_ptr<CSTask> presignConstrainURLWithBucketName(const std::string& bucket,
                                                              const std::string& key,
                                                              const std::string& httpMethod,
                                                              std::int64_t interval,
                                                              const qx::Dictionary& parameters);
    std::shared_ptr<CSTask> presignPublicURLWithBucketName(const std::string& bucket,
                                                           const std::string& key);
    std::shared_ptr<CSTask> presignPublicURLWithBucketName(const std::string& bucket,
                                                           const std::string& key,
                                                           const qx::Dictionary& parameters);

private:
    CSClient() = default;
    // Scheme, host, port part, path prefix and bucket part of a URL for the bucket.
    struct URLBase {
        std::string scheme, host, port, prefix, bucketPart;
    };
    URLBase urlBaseForBucket(const std::string& bucket) const;
    // A message with the endpoint and the given method, bucket and key.
    void prepareMessage(CSNetworkingRequestDelegate& d, const char* method,
                        const std::optional<std::string>& bucket,
                        const std::optional<std::string>& key, std::int64_t type) const;

    std::string endpoint_;
    std::shared_ptr<CSCredentialProvider> provider_;
    std::shared_ptr<CSClientConfiguration> configuration_;
    std::shared_ptr<CSNetworking> networking_;
    std::shared_ptr<qx::dispatch::OperationQueue> operationQueue_;
    std::shared_ptr<CSExecutor> executor_;
};
