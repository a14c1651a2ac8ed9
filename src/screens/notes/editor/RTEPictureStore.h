#pragma once
#include <QImage>

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QXCloudTools;

// The editors' side of note pictures: a picture gets its key once, when it enters an editor
// (JPEG at 0.5, MD5, the file saved in the local picture store); saves upload the pictures the
// object store may lack off the main thread, remembering those it holds so a later save sends
// nothing for them and a failed upload is tried again at the next save; a picture missing
// locally is downloaded once into the local store. Completions run on the main queue.
class RTEPictureStore {
public:
    static RTEPictureStore& shared();

    // The object store used (the program's shared one unless a test gives its own); changing it
    // forgets which pictures it holds.
    void setCloudTools(std::shared_ptr<QXCloudTools> tools);

    // Encodes the picture once and saves its file; its key, or none when it cannot be encoded
    // or saved. `madeFile` (when given) tells whether the file is new: none was stored under
    // the key before.
    static std::optional<std::string> storeEnteringPicture(const QImage& image,
                                                           bool* madeFile = nullptr);
    // Removes the files just made for pictures whose edit was refused (files already stored
    // before stay: other notes may show them).
    static void discardEnteringPictures(const std::vector<std::string>& madeKeys);
    // The image of a key's local file (null when missing). Decoded images are kept, up to
    // kDecodedCacheBytes, so a note shown again draws without decoding: a key names one content.
    static QImage localImage(const std::string& key);
    static constexpr qint64 kDecodedCacheBytes = qint64(128) * 1024 * 1024;
    // The pixel size of a key's local file without decoding it (invalid when missing).
    static QSize localImageSize(const std::string& key);

    // Uploads the keys the store is not known to hold, one by one, on a background queue; `done`
    // runs on the main queue with whether every key is in the store now.
    void uploadKeys(const std::vector<std::string>& keys, std::function<void(bool)> done);
    // Downloads a key into the local store; `done` runs on the main queue with success. Several
    // requests for one key share one download.
    void download(const std::string& key, std::function<void(bool)> done);
    // Uploads and downloads not finished yet (tests wait for 0).
    int pendingTransfers() const;

private:
    QXCloudTools& tools();
    void finishDownload(const std::string& key, bool ok);

    mutable std::mutex mutex_;
    std::shared_ptr<QXCloudTools> tools_;
    std::set<std::string> stored_;
    std::map<std::string, std::vector<std::function<void(bool)>>> downloads_;
    // Decoded pictures, most recently used last.
    std::list<std::pair<std::string, QImage>> decoded_;
    qint64 decodedBytes_ = 0;
    QImage cached(const std::string& key);
    void keep(const std::string& key, const QImage& image);
    int pending_ = 0;
};
