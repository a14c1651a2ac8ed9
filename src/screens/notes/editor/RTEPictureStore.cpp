/*
 * Moves note pictures between memory, local files and the object store, naming each by a key
 * computed from its encoded bytes. Uploads and downloads run off the caller's path and report back
 * on the main queue, where the pending count is lowered before the callbacks run. One mutex guards
 * the decoded images, the waiting callbacks, the known uploads and that count; it is not
 * recursive, so it is released before a callback is called.
 */
#include "screens/notes/editor/RTEPictureStore.h"

#include "cloudstore/QXCloudTools.h"
#include "model/QXFileManager.h"
#include "model/ui/QXFileManagerUI.h"
#include "model/ui/QXImage.h"
#include "objectstore/task/CSTask.h"
#include "platform/dispatch/Queue.h"

#include <QImageReader>

#include <algorithm>

RTEPictureStore& RTEPictureStore::shared() {
    static RTEPictureStore store;
    return store;
}

void RTEPictureStore::setCloudTools(std::shared_ptr<QXCloudTools> tools) {
    std::lock_guard lock(mutex_);
    tools_ = std::move(tools);
    // What the former store held says nothing about the new one.
    stored_.clear();
}

QXCloudTools& RTEPictureStore::tools() {
    std::lock_guard lock(mutex_);
    return tools_ ? *tools_ : QXCloudTools::cloudTools();
}

std::optional<std::string> RTEPictureStore::storeEnteringPicture(const QImage& image,
                                                                 bool* madeFile) {
    auto data = QXImage::compressedImageDataWithImg(image, 0.5);
    if (!data || data->empty()) return std::nullopt;
    std::string key = QXFileManager::objectKeyForData(*data);
    const auto files = QXFileManager::fileManager();
    // Asked before the save, since afterwards the file would be there either way and a refused
    // edit could not tell its own files from older ones.
    const bool existed = files->existsObjectToObjectKey(key);
    if (!files->saveObjectData(*data, key)) return std::nullopt;
    if (madeFile) *madeFile = !existed;
    return key;
}

void RTEPictureStore::discardEnteringPictures(const std::vector<std::string>& madeKeys) {
    const auto files = QXFileManager::fileManager();
    for (const std::string& key : madeKeys)
        files->deleteObjectToObjectKey(key);
}

QImage RTEPictureStore::localImage(const std::string& key) {
    RTEPictureStore& store = shared();
    QImage image = store.cached(key);
    if (!image.isNull()) return image;
    image = QXFileManagerUI::searchImageToObjectKey(key);
    if (!image.isNull()) store.keep(key, image);
    return image;
}

QImage RTEPictureStore::cached(const std::string& key) {
    std::lock_guard lock(mutex_);
    for (auto it = decoded_.begin(); it != decoded_.end(); ++it)
        if (it->first == key) {
            // Moves the entry to the back without copying it, so the front stays the least
            // recently used and is dropped first.
            decoded_.splice(decoded_.end(), decoded_, it);
            return decoded_.back().second;
        }
    return {};
}

void RTEPictureStore::keep(const std::string& key, const QImage& image) {
    std::lock_guard lock(mutex_);
    const qint64 bytes = image.sizeInBytes();
    // An image over a quarter of the limit (32 MiB) is not kept, as it would push out many others:
    // 4000 x 3000 pixels at 4 bytes each is 48,000,000 bytes, too large.
    if (bytes > kDecodedCacheBytes / 4) return;
    decoded_.emplace_back(key, image);
    decodedBytes_ += bytes;
    while (decodedBytes_ > kDecodedCacheBytes && !decoded_.empty()) {
        decodedBytes_ -= decoded_.front().second.sizeInBytes();
        decoded_.pop_front();
    }
}

QSize RTEPictureStore::localImageSize(const std::string& key) {
    auto manager = QXFileManager::fileManager();
    if (!manager->existsObjectToObjectKey(key)) return {};
    QImageReader reader(QString::fromStdString(manager->searchObjectPathToObjectKey(key)));
    QSize size = reader.size();
    // When the reader gives no size up front but can read the file, the image is decoded to learn
    // it.
    if (size.isValid() || reader.canRead()) return size.isValid() ? size : reader.read().size();
    return {};
}

void RTEPictureStore::uploadKeys(const std::vector<std::string>& keys,
                                 std::function<void(bool)> done) {
    std::vector<std::string> missing;
    std::shared_ptr<QXCloudTools> owner;
    {
        std::lock_guard lock(mutex_);
        for (const auto& key : keys)
            if (!stored_.count(key) &&
                std::find(missing.begin(), missing.end(), key) == missing.end())
                missing.push_back(key);
        owner = tools_;
        // Counted even when nothing is missing: the job still goes through both queues and reports
        // true.
        ++pending_;
    }
    QXCloudTools* tools = owner ? owner.get() : &QXCloudTools::cloudTools();
    // Holding `owner` keeps a replaced store alive until its uploads end.
    qx::dispatch::Queue::global()->async([this, owner, tools, missing, done] {
        bool all = true;
        for (const auto& key : missing) {
            bool ok = false;
            // The result is read as soon as this call returns, so the completion has to run before
            // then.
            tools->uploadImagePathArray({key}, {}, [&ok](bool success) { ok = success; });
            all = all && ok;
            std::lock_guard lock(mutex_);
            // If the store was changed during the transfer, the key is not recorded, because the
            // new store may lack it.
            if (ok && tools_ == owner) stored_.insert(key);
        }
        qx::dispatch::Queue::main()->async([this, done, all] {
            {
                std::lock_guard lock(mutex_);
                --pending_;
            }
            if (done) done(all);
        });
    });
}

void RTEPictureStore::download(const std::string& key, std::function<void(bool)> done) {
    {
        std::lock_guard lock(mutex_);
        auto& waiting = downloads_[key];
        waiting.push_back(std::move(done));
        // The first request starts the transfer and later ones only queue their callback: three
        // requests for a key make one download and three calls.
        if (waiting.size() > 1) return;
        ++pending_;
    }
    // Shared by the transfer's handler and the continuation, which both outlive this call; it
    // stays false unless matching bytes were saved.
    auto received = std::make_shared<bool>(false);
    auto task = tools().downImageWithImageKey(
        key, [received, key](const std::shared_ptr<qx::Image>&, const qx::Data& data) {
            // On the transfer's thread: the bytes become the key's local file only when they are
            // what the key names (a hostile store cannot put other bytes under it).
            if (QXFileManager::objectKeyForData(data) != key) return;
            *received = QXFileManager::fileManager()->saveObjectData(data, key);
        });
    task->continueWithBlock([this, key, received](const CSTaskPtr&) -> qx::Value {
        const bool ok = *received;
        qx::dispatch::Queue::main()->async([this, key, ok] { finishDownload(key, ok); });
        return {};
    });
}

void RTEPictureStore::finishDownload(const std::string& key, bool ok) {
    std::vector<std::function<void(bool)>> waiting;
    {
        std::lock_guard lock(mutex_);
        // The callbacks are taken out and the entry erased under the lock, so a callback that asks
        // for the same key again starts a new download instead of joining a finished one.
        waiting = std::move(downloads_[key]);
        downloads_.erase(key);
        --pending_;
    }
    for (auto& done : waiting)
        if (done) done(ok);
}

int RTEPictureStore::pendingTransfers() const {
    std::lock_guard lock(mutex_);
    return pending_;
}
