#pragma once
#include "cloudstore/QXCloudSettings.h"

#include "platform/foundation/Data.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class CSClient;
class CSPutObjectRequest;
class CSTask;
namespace qx {
class Image;
}

// The application's one door to the cloud object store: keeps the pictures of notes (named by
// their picture keys) in one bucket. Uploads block their calling thread; downloads run in the
// background.
class QXCloudTools {
public:
    using ProgressBlock = std::function<void(std::int64_t, std::int64_t, std::int64_t)>;
    using CompleteBlock = std::function<void(bool success)>;
    using DownloadBlock =
        std::function<void(const std::shared_ptr<qx::Image>& image, const qx::Data& data)>;

    // The shared store, made once (settings from the environment).
    static QXCloudTools& cloudTools();
    // A store of its own (tests, tools).
    explicit QXCloudTools(QXCloudSettings settings);
    ~QXCloudTools();

    // For each key in order: a HEAD, and when the bucket lacks the object, a PUT of the local
    // picture file (Content-MD5, type by extension), waiting for each. The completion is called
    // once, after the last key, on the calling thread: YES when every picture is in the bucket
    // now, NO when one is neither there nor uploaded. An empty list answers YES at once. The
    // progress block is not called.
    void uploadImagePathArray(const std::vector<std::string>& keys,
                              const ProgressBlock& progressBlock,
                              const CompleteBlock& completeBlock);
    // Fetches the picture on a background queue; on success calls the block on the transfer's
    // thread with the decoded image (none when the bytes are no image) and the bytes. A
    // failure never calls it. The task answered ends once the download has been handled
    // (after the block, or without it), for callers that must know when nothing more comes.
    std::shared_ptr<CSTask> downImageWithImageKey(const std::string& key,
                                                  DownloadBlock completeBlock);
    // Whether the bucket holds the object (a HEAD, waited for); any error counts as absent.
    bool determineTheFileExistsObjectKey(const std::string& key);
    // A GET URL signed for 1800 seconds; none on failure.
    std::optional<std::string> presignPublicURL(const std::string& key);

    const std::shared_ptr<CSClient>& client() const { return client_; }
    // The put request of the most recent upload call.
    std::shared_ptr<CSPutObjectRequest> putRequest() const;
    const QXCloudSettings& settings() const { return settings_; }

private:
    void initConfig();
    bool uploadOne(const std::shared_ptr<CSPutObjectRequest>& request, const std::string& key);

    QXCloudSettings settings_;
    std::shared_ptr<CSClient> client_;
    mutable std::mutex putRequestLock_;
    std::shared_ptr<CSPutObjectRequest> putRequest_;
};
