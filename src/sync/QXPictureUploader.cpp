#include "sync/QXPictureUploader.h"

#include "cloudstore/QXCloudTools.h"
#include "model/QXFileManager.h"
#include "objectstore/CSClient.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Error.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace {
std::mutex lock;
QXPictureUploader::Uploader installed;
std::set<std::string> reported;

// The store uploads queued or running, by their store. Each takes a ticket when queued;
// cancelUploads() ends every ticket taken before it (the running one between two pictures, the
// queued ones before they start) and stops the put running now.
std::atomic<std::uint64_t> nextTicket{0};
std::atomic<std::uint64_t> cancelledBelow{0};
std::multiset<QXCloudTools*> busyStores; // under `lock`

bool isCancelled(std::uint64_t ticket) {
    return ticket < cancelledBelow.load();
}

bool isOnDisk(const std::string& key) {
    auto path = QXFileManager::fileManager()->searchObjectUrlToObjectKey(key);
    std::error_code ec;
    return path && std::filesystem::is_regular_file(*path, ec);
}

// Whether the store holds the picture; none when it did not answer.
std::optional<bool> isInStore(QXCloudTools& store, const std::string& key) {
    qx::Error error;
    if (store.client()->doesObjectExistInBucket(store.settings().bucket, key, &error)) return true;
    if (error.domain.empty()) return false;
    return std::nullopt;
}

void uploadAll(QXCloudTools& store, const std::vector<std::string>& keys, std::uint64_t ticket,
               const QXPictureUploader::Done& done) {
    bool ok = true;
    std::vector<std::string> missing;
    for (const auto& key : keys) {
        if (isCancelled(ticket)) {
            // The pictures left go at the next push; the record waits for them.
            ok = false;
            break;
        }
        if (isOnDisk(key)) {
            bool stored = false;
            store.uploadImagePathArray({key}, nullptr,
                                       [&stored](bool success) { stored = success; });
            ok = ok && stored;
            continue;
        }
        auto inStore = isInStore(store, key);
        if (!inStore)
            ok = false;
        else if (!*inStore)
            missing.push_back(key);
    }
    done(ok, missing);
}
} // namespace

QXPictureUploader::Uploader QXPictureUploader::toStore(QXCloudTools& store) {
    return [&store](const std::vector<std::string>& keys, Done done) {
        // One serial queue: the uploads of many records at once take turns on the store.
        static const auto queue = qx::dispatch::Queue::serial("picture.upload.queue");
        const std::uint64_t ticket = nextTicket++;
        {
            std::lock_guard guard(lock);
            busyStores.insert(&store);
        }
        queue->async([&store, keys, ticket, done = std::move(done)] {
            uploadAll(store, keys, ticket, done);
            {
                std::lock_guard guard(lock);
                busyStores.erase(busyStores.find(&store));
            }
        });
    };
}

int QXPictureUploader::uploadsInFlight() {
    std::lock_guard guard(lock);
    return static_cast<int>(busyStores.size());
}

void QXPictureUploader::cancelUploads() {
    cancelledBelow.store(nextTicket.load());
    std::lock_guard guard(lock);
    for (QXCloudTools* store : busyStores)
        if (auto request = store->putRequest()) request->cancel();
}

void QXPictureUploader::upload(const std::vector<std::string>& keys, Done done) {
    if (keys.empty()) {
        if (done) done(true, {});
        return;
    }
    Uploader uploader;
    {
        std::lock_guard guard(lock);
        uploader = installed;
    }
    if (!uploader) uploader = toStore(QXCloudTools::cloudTools());
    uploader(keys, std::move(done));
}

QXPictureUploader::Uploader QXPictureUploader::install(Uploader uploader) {
    std::lock_guard guard(lock);
    std::swap(installed, uploader);
    return uploader;
}

std::vector<std::string>
QXPictureUploader::notReportedYet(const std::vector<std::string>& missing) {
    std::lock_guard guard(lock);
    std::vector<std::string> fresh;
    for (const auto& key : missing)
        if (reported.insert(key).second) fresh.push_back(key);
    return fresh;
}
