#pragma once
#include "imaging/cache/IMImageCacheDefine.h"
#include "imaging/download/IMImageDownloaderConfig.h"
#include "imaging/download/IMImageDownloaderModifiers.h"
#include "imaging/download/IMImageLoader.h"
#include "imaging/download/IMImageLoaderDecoding.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/net/URLSession.h"
#include "platform/net/URLSessionTaskMetrics.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace qx::imaging {

// What the download notifications carry for an operation: the response and the metrics as the
// operation last stored them (it keeps them here only), readable after the operation is gone.
class IMImageDownloaderOperationObject : public Object {
public:
    std::string className() const override { return "IMImageDownloaderOperation"; }
    std::shared_ptr<HTTPURLResponse> response() const;
    std::shared_ptr<URLSessionTaskMetrics> metrics() const;
    void setResponse(std::shared_ptr<HTTPURLResponse> response);
    void setMetrics(std::shared_ptr<URLSessionTaskMetrics> metrics);

private:
    mutable std::mutex lock_;
    std::shared_ptr<HTTPURLResponse> response_;
    std::shared_ptr<URLSessionTaskMetrics> metrics_;
};

// One caller's attachment to a download. It is answered once: a final result, an error or
// its cancellation, whichever claims it first.
class IMImageDownloaderOperationToken {
public:
    IMImageLoaderProgressBlock progressBlock;
    IMImageLoaderCompletedBlock completedBlock;
    std::optional<IMImageCoderOptions> decodeOptions;
    // True for the one caller that may give this token its final answer.
    bool claimFinal() { return !answered_.exchange(true); }
    bool isAnswered() const { return answered_; }

private:
    std::atomic<bool> answered_{false};
};
using IMDownloadTokenPtr = std::shared_ptr<IMImageDownloaderOperationToken>;

// One HTTP transfer serving every caller attached to it: validates the response, gathers the
// body within a size limit, reports progress and decodes once per set of decode options on a
// serial coder queue. Runs as an asynchronous operation of the downloader's queue.
class IMImageDownloaderOperation : public dispatch::Operation, public IMProgressiveCoderHolder {
public:
    IMImageDownloaderOperation(URLRequest request, std::weak_ptr<URLSession> session,
                               IMImageDownloaderOptions options, IMLoadContext context);
    ~IMImageDownloaderOperation() override;

    bool isAsynchronous() const override { return true; }
    // Between the start of its data task and its end.
    bool isExecuting() const;
    void main() override;
    void cancel() override;

    // A caller attached once the operation can no longer serve it is answered at once, on
    // its callback queue: after a cancel with 2002; after its end with what it ended with
    // (its error, or the image decoded for the caller's decode options with the bytes
    // downloaded), or with 2000 when that image has gone or was never decoded.
    IMDownloadTokenPtr addHandlers(IMImageLoaderProgressBlock progress,
                                   IMImageLoaderCompletedBlock completed,
                                   std::optional<IMImageCoderOptions> decodeOptions);
    // Drops one caller (it gets 2002 at once); the last caller cancels the whole transfer.
    // True when the whole operation was cancelled.
    bool cancel(const IMDownloadTokenPtr& token);
    // Attaches a caller only while the operation can still answer it (not cancelled, failed or
    // done); none otherwise, and the caller needs a new operation.
    IMDownloadTokenPtr addHandlersIfAccepting(IMImageLoaderProgressBlock progress,
                                              IMImageLoaderCompletedBlock completed,
                                              std::optional<IMImageCoderOptions> decodeOptions);

    const URLRequest& request() const { return request_; }
    // The response handled; with IMImageDownloaderIgnoreCachedResponse, the URL cache's kept
    // response until the server's arrives.
    std::shared_ptr<HTTPURLResponse> response() const;
    // What the session measured for the transfer, stored when it reports them (at its end).
    std::shared_ptr<URLSessionTaskMetrics> metrics() const;
    std::shared_ptr<URLSessionTask> dataTask() const;
    IMImageDownloaderOptions options() const { return options_; }
    // Whether the downloader's options ask the transfer to go on in the background
    // (IMImageDownloaderContinueInBackground). This platform has no background state for a
    // program, so the answer is kept and reported, and changes nothing.
    bool shouldContinueWhenAppEntersBackground() const {
        return (options_ & IMImageDownloaderContinueInBackground) != 0;
    }
    // The object the download notifications carry.
    const std::shared_ptr<IMImageDownloaderOperationObject>& notificationObject() const {
        return notificationObject_;
    }

    std::shared_ptr<URLCredential> credential;
    double minimumProgressInterval = 0;
    std::set<int> acceptableStatusCodes;
    std::optional<std::set<std::string>> acceptableContentTypes;
    std::uint64_t maximumResponseBytes = 64ull << 20;

    // Session events, forwarded by the downloader on the session's delegate queue.
    void didReceiveResponse(const std::shared_ptr<HTTPURLResponse>& response,
                            std::function<void(ResponseDisposition)> completion);
    void didReceiveData(Data data);
    void didCompleteWithError(const std::optional<Error>& error);
    void didFinishCollectingMetrics(const std::shared_ptr<URLSessionTaskMetrics>& metrics);
    // The response the session's URL cache may keep: kept only when the download uses it.
    CachedURLResponsePtr willCacheResponse(const CachedURLResponsePtr& proposed) const;
    void didReceiveChallenge(const std::shared_ptr<URLAuthenticationChallenge>& challenge,
                             ChallengeCompletion completion);

private:
    bool isOriginOfRequest(const URLProtectionSpace& space) const;
    // A session of the platform's default configuration whose delegate is this operation, for
    // when the session given at creation has gone.
    std::shared_ptr<URLSession> makeOwnedSession();
    // The session to run on: the given one, else one of its own. Called under lock_.
    std::shared_ptr<URLSession> sessionLocked();
    static IMDownloadTokenPtr makeToken(IMImageLoaderProgressBlock progress,
                                        IMImageLoaderCompletedBlock completed,
                                        std::optional<IMImageCoderOptions> decodeOptions);
    std::vector<IMDownloadTokenPtr> snapshot();
    // Takes the callers and takes no more: every caller attached is then answered by the path
    // that closed the list, and a later one by what the operation ended with (the error).
    std::vector<IMDownloadTokenPtr> close(const Error& error);
    // The same with no callers left: the data is what the operation ended with.
    std::vector<IMDownloadTokenPtr> closeIfEmpty(std::shared_ptr<const Data> data);
    // The answer for a caller attached after the list closed, asking with these decode options
    // (ownOptions: it gave none, and these are the operation's own). Called under lock_.
    void endedAnswerLocked(const IMImageCoderOptions& options, bool ownOptions, IMImagePtr& image,
                           std::optional<Data>& data, std::optional<Error>& error) const;
    // The image decoded for these decode options, while it lives. Called under lock_.
    IMImagePtr decodedImageLocked(const IMImageCoderOptions& options, bool ownOptions) const;
    void deliver(const IMDownloadTokenPtr& token, IMImagePtr image, std::optional<Data> data,
                 std::optional<Error> error, bool finished);
    void deliverError(const std::vector<IMDownloadTokenPtr>& tokens, const Error& error);
    void post(const char* name);
    void finishOperation();
    float taskPriority() const;
    void decodeFor(std::vector<IMDownloadTokenPtr> tokens, std::shared_ptr<const Data> data,
                   std::vector<IMDownloadTokenPtr> finished);
    IMImagePtr decode(const Data& data, const std::optional<IMImageCoderOptions>& options);
    // Why a response fails the download (status, type, announced size); none when it passes.
    std::optional<Error> responseFailure(const std::shared_ptr<HTTPURLResponse>& response,
                                         std::uint64_t expected, bool keptCopy) const;
    void failWithResponseError(Error error);
    void decodeLatestPartially();
    void decodePartially(std::shared_ptr<const Data> data);
    void partialDecodeEnded();

    URLRequest request_;
    std::weak_ptr<URLSession> session_;
    // Made and owned when the given session has gone; invalidated when the operation ends.
    std::shared_ptr<URLSession> ownedSession_;
    std::shared_ptr<URLSessionDelegate> ownedSessionDelegate_;
    IMImageDownloaderOptions options_;
    IMLoadContext context_;
    std::shared_ptr<IMImageDownloaderResponseModifier> responseModifier_;
    std::shared_ptr<IMImageDownloaderDecryptor> decryptor_;
    std::shared_ptr<IMImageDownloaderOperationObject> notificationObject_;
    dispatch::QueuePtr coderQueue_;

    mutable std::recursive_mutex lock_;
    std::vector<IMDownloadTokenPtr> callbackTokens_;
    std::shared_ptr<URLSessionTask> dataTask_;
    Data imageData_;
    // The URL cache's body for this request when it began, compared with the download's.
    std::optional<Data> cachedData_;
    bool haveData_ = false;
    std::uint64_t expectedSize_ = 0;
    double previousProgress_ = 0;
    std::optional<Error> responseError_;
    bool executing_ = false, finished_ = false, downloadCompleted_ = false, closed_ = false;
    // A data task was made: a cancel is then one "during" the request.
    bool started_ = false;
    // The images decoded, by decode options (ownImage_: for callers without any), held weakly;
    // read and written under lock_.
    std::vector<std::pair<IMImageCoderOptions, std::weak_ptr<IMImage>>> imageMap_;
    std::weak_ptr<IMImage> ownImage_;
    // What the operation ended with, once its list has closed: the error its callers got, or
    // the bytes its images were decoded from (kept while the operation is, for late callers).
    std::optional<Error> endedError_;
    std::shared_ptr<const Data> endedData_;
    // Partial decoding: one at a time on the coder queue, with one incremental coder. Data
    // arriving during a decode marks it stale; the decode's end then decodes the latest prefix,
    // so a pause in the transfer never leaves the last bytes undecoded.
    std::atomic<bool> partialPending_{false}, partialStale_{false};
};

} // namespace qx::imaging
