#pragma once
#include "platform/foundation/Data.h"
#include "platform/net/HTTPURLResponse.h"
#include "platform/net/URLRequest.h"

#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace qx {

// A stored response: its head and its whole body.
class CachedURLResponse : public Object {
public:
    CachedURLResponse(std::shared_ptr<HTTPURLResponse> response, Data data)
        : response_(std::move(response)), data_(std::move(data)) {}
    const std::shared_ptr<HTTPURLResponse>& response() const { return response_; }
    const Data& data() const { return data_; }
    // The validators a conditional request repeats ("ETag", "Last-Modified").
    std::optional<std::string> entityTag() const;
    std::optional<std::string> lastModified() const;
    std::string className() const override { return "NSCachedURLResponse"; }

private:
    std::shared_ptr<HTTPURLResponse> response_;
    Data data_;
};
using CachedURLResponsePtr = std::shared_ptr<const CachedURLResponse>;

// Responses to GET requests kept by URL, in memory and in a folder, each bounded in bytes;
// the least recently used go first. A response larger than a twentieth of a capacity is not
// kept there (one image must not push out everything else). Safe from any thread.
class URLCache {
public:
    static constexpr std::size_t kDefaultMemoryCapacity = 4 * 1024 * 1024;
    static constexpr std::size_t kDefaultDiskCapacity = 20 * 1024 * 1024;

    // diskPath empty: memory only.
    URLCache(std::size_t memoryCapacity, std::size_t diskCapacity, std::string diskPath);
    // The process's cache, in "URLCache" under the caches folder of the moment.
    static std::shared_ptr<URLCache> sharedURLCache();

    CachedURLResponsePtr cachedResponseForRequest(const URLRequest& request);
    void storeCachedResponse(CachedURLResponsePtr cached, const URLRequest& request);
    void removeCachedResponseForRequest(const URLRequest& request);
    void removeAllCachedResponses();

    std::size_t memoryCapacity() const { return memoryCapacity_; }
    std::size_t diskCapacity() const { return diskCapacity_; }
    std::size_t currentMemoryUsage();
    std::size_t currentDiskUsage();
    const std::string& diskPath() const { return diskPath_; }

    // Whether a request's answer may be stored or revalidated: a GET of http(s).
    static bool isCacheableRequest(const URLRequest& request);

private:
    struct Entry {
        CachedURLResponsePtr cached;
        std::size_t cost = 0;
    };
    struct DiskEntry {
        std::size_t size = 0;
        std::list<std::string>::iterator order;
    };
    static std::size_t costOf(const CachedURLResponse& cached);
    std::string fileFor(const std::string& key) const;
    void loadDiskIndex();
    void touchDisk(const std::string& key, std::size_t size);
    void forgetDisk(const std::string& name);
    void dropDisk(const std::string& key);
    void writeDisk(const std::string& key, const CachedURLResponse& cached);
    CachedURLResponsePtr readDisk(const std::string& key);
    // Under the lock: adds an entry not in memory yet, when it is small enough.
    void keepInMemory(const std::string& key, const CachedURLResponsePtr& cached, std::size_t cost);
    void trimMemory();
    void trimDisk();

    const std::size_t memoryCapacity_, diskCapacity_;
    const std::string diskPath_;
    std::mutex mutex_;
    // Most recently used first.
    std::list<std::string> memoryOrder_;
    std::map<std::string, std::pair<Entry, std::list<std::string>::iterator>> memory_;
    std::size_t memoryUsage_ = 0;
    bool diskLoaded_ = false;
    std::list<std::string> diskOrder_;
    std::map<std::string, DiskEntry> disk_;
    std::size_t diskUsage_ = 0;
};

} // namespace qx
