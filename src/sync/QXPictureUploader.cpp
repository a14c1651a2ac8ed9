#include "sync/QXPictureUploader.h"

#include "cloudstore/QXCloudTools.h"
#include "platform/dispatch/Queue.h"

#include <memory>
#include <mutex>

namespace {
std::mutex lock;
QXPictureUploader::Uploader installed;

void uploadToCloudStore(const std::vector<std::string>& keys, QXPictureUploader::Done done) {
    // One serial queue: the uploads of many records at once take turns on the shared store.
    static const auto queue = qx::dispatch::Queue::serial("picture.upload.queue");
    queue->async([keys, done = std::move(done)] {
        bool ok = false;
        QXCloudTools::cloudTools().uploadImagePathArray(keys, nullptr,
                                                        [&ok](bool success) { ok = success; });
        done(ok);
    });
}
} // namespace

void QXPictureUploader::upload(const std::vector<std::string>& keys, Done done) {
    if (keys.empty()) {
        if (done) done(true);
        return;
    }
    Uploader uploader;
    {
        std::lock_guard guard(lock);
        uploader = installed;
    }
    if (!uploader) uploader = uploadToCloudStore;
    uploader(keys, std::move(done));
}

QXPictureUploader::Uploader QXPictureUploader::install(Uploader uploader) {
    std::lock_guard guard(lock);
    std::swap(installed, uploader);
    return uploader;
}
