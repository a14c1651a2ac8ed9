#pragma once
#include "imaging/cache/IMImageCacheConfig.h"
#include "platform/foundation/Data.h"

#include <optional>
#include <string>

namespace qx::imaging {

// What an image cache needs of its disk store. The owner calls it on its I/O queue: one call
// at a time, or, on a concurrent I/O queue, reads side by side and each write, removal and
// trim alone. Failures read as absence.
class IMDiskCacheProtocol {
public:
    virtual ~IMDiskCacheProtocol() = default;
    virtual bool containsDataForKey(const std::string& key) = 0;
    virtual std::optional<Data> dataForKey(const std::string& key) = 0;
    virtual void setData(const Data* data, const std::string& key) = 0;
    virtual std::optional<Data> extendedDataForKey(const std::string& key) = 0;
    virtual void setExtendedData(const Data* data, const std::string& key) = 0;
    virtual void removeDataForKey(const std::string& key) = 0;
    virtual void removeAllData() = 0;
    virtual void removeExpiredData() = 0;
    virtual std::string cachePathForKey(const std::string& key) = 0;
    virtual std::uint64_t totalCount() = 0;
    virtual std::uint64_t totalSize() = 0;
    // Only the default store moves an old folder; others ignore it.
    virtual void moveCacheDirectoryFromPath(const std::string&, const std::string&) {}
};
using IMDiskCachePtr = std::shared_ptr<IMDiskCacheProtocol>;

// The default disk store: one file per key in one folder, named by the MD5 of the key plus
// the key's extension when that is 1-222 ASCII letters and digits (so every name is a plain
// file name inside the folder, whatever the key holds); extended data in the file's extended
// attribute "user.com.trelwoven.IMDiskCache".
class IMDiskCache : public IMDiskCacheProtocol {
public:
    static constexpr const char* kExtendedAttributeName = "user.com.trelwoven.IMDiskCache";

    IMDiskCache(std::string cachePath, IMImageCacheConfigPtr config);

    bool containsDataForKey(const std::string& key) override;
    std::optional<Data> dataForKey(const std::string& key) override;
    void setData(const Data* data, const std::string& key) override;
    std::optional<Data> extendedDataForKey(const std::string& key) override;
    void setExtendedData(const Data* data, const std::string& key) override;
    void removeDataForKey(const std::string& key) override;
    void removeAllData() override;
    void removeExpiredData() override;
    std::string cachePathForKey(const std::string& key) override;
    std::uint64_t totalCount() override;
    std::uint64_t totalSize() override;
    void moveCacheDirectoryFromPath(const std::string& source,
                                    const std::string& destination) override;

    std::string cachePathForKey(const std::string& key, const std::string& path) const;
    // The digest file name of a key (its extension kept only when safe).
    static std::string cachedFileNameForKey(const std::string& key);
    const std::string& diskCachePath() const { return diskCachePath_; }
    const IMImageCacheConfigPtr& config() const { return config_; }

private:
    void createDirectory();
    static std::string withoutExtension(const std::string& path);

    std::string diskCachePath_;
    IMImageCacheConfigPtr config_;
};

} // namespace qx::imaging
