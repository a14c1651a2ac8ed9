#pragma once
#include "imaging/cache/IMImageCacheKeyFilter.h"
#include "imaging/download/IMImageDownloaderOperation.h"
#include "platform/foundation/NotificationCenter.h"

#include <atomic>
#include <map>

namespace qx::imaging {

class IMImageDownloader;

// The handle of one download request: cancels this caller only (the transfer stops when no
// caller is left). A second cancel does nothing. It follows its operation's notifications:
// the response once the operation has handled it, the metrics once the transfer has stopped.
class IMImageDownloadToken : public IMImageOperation,
                             public std::enable_shared_from_this<IMImageDownloadToken> {
public:
    // A token observing the operation's response and stop notifications.
    static std::shared_ptr<IMImageDownloadToken>
    create(const std::shared_ptr<IMImageDownloaderOperation>& operation,
           IMDownloadTokenPtr operationToken, std::optional<URL> url);
    IMImageDownloadToken(const std::shared_ptr<IMImageDownloaderOperation>& operation,
                         IMDownloadTokenPtr operationToken, std::optional<URL> url);
    ~IMImageDownloadToken() override;
    void cancel() override;
    bool isCancelled() const;
    const std::optional<URL>& url() const { return url_; }
    const URLRequest& request() const { return request_; }
    std::shared_ptr<HTTPURLResponse> response() const;
    std::shared_ptr<URLSessionTaskMetrics> metrics() const;
    std::shared_ptr<IMImageDownloaderOperation> downloadOperation() const {
        return operation_.lock();
    }

    // Notification handlers; they act only on the token's own operation's notifications.
    void downloadDidReceiveResponse(const Notification& notification);
    void downloadDidStop(const Notification& notification);

private:
    void observe();
    mutable std::mutex lock_;
    bool cancelled_ = false;
    std::weak_ptr<IMImageDownloaderOperation> operation_;
    std::shared_ptr<IMImageDownloaderOperationObject> operationObject_;
    IMDownloadTokenPtr operationToken_;
    std::optional<URL> url_;
    URLRequest request_;
    std::shared_ptr<HTTPURLResponse> response_;
    std::shared_ptr<URLSessionTaskMetrics> metrics_;
    std::vector<NotificationCenter::Token> observers_;
};

// Turns image URLs into downloads: one transfer per URL however many callers ask, each with
// its own callbacks; http and https only.
class IMImageDownloader : public IMImageLoader,
                          public URLSessionDelegate,
                          public std::enable_shared_from_this<IMImageDownloader> {
public:
    static std::shared_ptr<IMImageDownloader> sharedDownloader();
    static std::shared_ptr<IMImageDownloader>
    create(std::shared_ptr<IMImageDownloaderConfig> config = nullptr);
    ~IMImageDownloader() override;

    const std::shared_ptr<IMImageDownloaderConfig>& config() const { return config_; }
    void setValue(std::optional<std::string> value, const std::string& field);
    std::optional<std::string> valueForHTTPHeaderField(const std::string& field) const;
    void setMaxConcurrentDownloads(std::int64_t count);
    // The configuration the downloader's session was made with.
    const URLSessionConfiguration& sessionConfiguration() const {
        return session_->configuration();
    }
    // While suspended, queued downloads wait; running ones go on.
    bool isSuspended() const { return suspended_; }
    void setSuspended(bool suspended);
    std::size_t currentDownloadCount() const { return downloadQueue_->operationCount(); }

    std::shared_ptr<IMImageDownloaderRequestModifier> requestModifier;
    std::shared_ptr<IMImageDownloaderResponseModifier> responseModifier;
    std::shared_ptr<IMImageDownloaderDecryptor> decryptor;

    std::shared_ptr<IMImageDownloadToken>
    downloadImageWithURL(const std::optional<URL>& url, IMImageDownloaderOptions options,
                         const IMLoadContext* context, IMImageLoaderProgressBlock progress,
                         IMImageLoaderCompletedBlock completed);
    // The same without a context; and with options 0 and no progress either.
    std::shared_ptr<IMImageDownloadToken>
    downloadImageWithURL(const std::optional<URL>& url, IMImageDownloaderOptions options,
                         IMImageLoaderProgressBlock progress,
                         IMImageLoaderCompletedBlock completed) {
        return downloadImageWithURL(url, options, nullptr, std::move(progress),
                                    std::move(completed));
    }
    std::shared_ptr<IMImageDownloadToken>
    downloadImageWithURL(const std::optional<URL>& url, IMImageLoaderCompletedBlock completed) {
        return downloadImageWithURL(url, 0, nullptr, nullptr, std::move(completed));
    }
    // A new operation for the URL (request built, modifier applied); not yet queued. Runs the
    // request modifier, so it is called without any of the downloader's locks.
    std::shared_ptr<IMImageDownloaderOperation>
    createDownloaderOperation(const URL& url, IMImageDownloaderOptions options,
                              const IMLoadContext* context);
    void cancelAllDownloads();
    void invalidateSessionAndCancel(bool cancelPendingOperations);
    // Whether a failure should put the URL on the failed list (not for transient ones).
    static bool shouldBlockFailedURL(const Error& error);
    // "<program>/<version> (<system>)", transliterated to ASCII when it is not: characters
    // with no ASCII form are dropped.
    static std::string userAgent(const std::string& program, const std::string& version,
                                 const std::string& system);

    // As a loader: any present URL; load options become downloader options.
    bool canRequestImageForURL(const std::optional<URL>& url, IMLoadOptions,
                               const IMLoadContext*) override {
        return url.has_value();
    }
    IMImageOperationPtr requestImageWithURL(const std::optional<URL>& url, IMLoadOptions options,
                                            const IMLoadContext* context,
                                            IMImageLoaderProgressBlock progress,
                                            IMImageLoaderCompletedBlock completed) override;
    bool shouldBlockFailedURL(const std::optional<URL>&, const Error& error, IMLoadOptions,
                              const IMLoadContext*) override {
        return shouldBlockFailedURL(error);
    }

    // Session events, passed on to the operation of the task.
    bool respondsToTaskChallenge() const override { return true; }
    bool respondsToResponse() const override { return true; }
    bool respondsToWillCacheResponse() const override { return true; }
    void willCacheResponse(const std::shared_ptr<URLSession>& session,
                           const std::shared_ptr<URLSessionTask>& task,
                           const CachedURLResponsePtr& proposed,
                           std::function<void(CachedURLResponsePtr)> completion) override;
    void didReceiveResponse(const std::shared_ptr<URLSession>& session,
                            const std::shared_ptr<URLSessionTask>& task,
                            const std::shared_ptr<HTTPURLResponse>& response,
                            std::function<void(ResponseDisposition)> completion) override;
    void didReceiveOwnedData(const std::shared_ptr<URLSession>& session,
                             const std::shared_ptr<URLSessionTask>& task, Data data) override;
    void didCompleteWithError(const std::shared_ptr<URLSession>& session,
                              const std::shared_ptr<URLSessionTask>& task,
                              const std::optional<Error>& error) override;
    void didFinishCollectingMetrics(const std::shared_ptr<URLSession>& session,
                                    const std::shared_ptr<URLSessionTask>& task,
                                    const std::shared_ptr<URLSessionTaskMetrics>& metrics) override;
    void taskDidReceiveChallenge(const std::shared_ptr<URLSession>& session,
                                 const std::shared_ptr<URLSessionTask>& task,
                                 const std::shared_ptr<URLAuthenticationChallenge>& challenge,
                                 ChallengeCompletion completion) override;

    explicit IMImageDownloader(std::shared_ptr<IMImageDownloaderConfig> config);

private:
    // The URL's transfer under way with this caller attached; none when there is none or it
    // takes no more callers. Called under operationsLock_.
    using Joined = std::pair<std::shared_ptr<IMImageDownloaderOperation>, IMDownloadTokenPtr>;
    std::optional<Joined> joinLocked(const std::string& urlKey,
                                     const IMImageLoaderProgressBlock& progress,
                                     const IMImageLoaderCompletedBlock& completed,
                                     const std::optional<IMImageCoderOptions>& decodeOptions);
    std::shared_ptr<IMImageDownloaderOperation>
    operationWithTask(const std::shared_ptr<URLSessionTask>& task) const;

    std::shared_ptr<IMImageDownloaderConfig> config_;
    std::shared_ptr<dispatch::OperationQueue> downloadQueue_;
    mutable std::mutex headersLock_;
    HTTPHeaders HTTPHeaders_;
    std::mutex operationsLock_;
    std::map<std::string, std::shared_ptr<IMImageDownloaderOperation>> URLOperations_;
    std::shared_ptr<URLSession> session_;
    bool shared_ = false;
    std::atomic<bool> suspended_{false};
    std::mutex suspendLock_;
    // Sets the queue's width from the configuration; read and applied under one lock, so of
    // two changes applied at once the newest wins.
    void applyMaxConcurrentDownloads();
    std::mutex widthLock_;
};

} // namespace qx::imaging
