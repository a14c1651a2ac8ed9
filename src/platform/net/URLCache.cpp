/*
 * Keeps answers to plain GET requests in memory and, given a folder, on disk, with the least
 * recently used dropped first in both. A lookup tries memory, then the disk, and a disk hit is
 * brought back into memory; a store replaces the entry in both. Each tier pairs a map with an
 * order list whose front is the newest, plus a running byte total, and the three must change
 * together. The helpers that touch this state expect mutex_ to be held. The disk index is read
 * from the folder on first need.
 */
#include "platform/net/URLCache.h"

#include "platform/crypto/Digest.h"
#include "platform/crypto/Encoding.h"
#include "platform/foundation/Paths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace qx {

namespace {

constexpr char kMagic[] = "QXURLCACHE1";
// Bounds the header loop in readDisk(), whatever count a damaged file claims.
constexpr std::size_t kMaxFieldCount = 1024;

// Four bytes, lowest first, whatever the machine's byte order: 300 is written as 2c 01 00 00.
void putLength(std::string& out, std::size_t n) {
    auto v = static_cast<std::uint32_t>(n);
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void putText(std::string& out, std::string_view text) {
    putLength(out, text.size());
    out.append(text);
}

// Reads the stored form back; every length is checked against what is left.
class Reader {
public:
    // Keeps a reference, so the string must outlive the reader.
    explicit Reader(const std::string& bytes) : bytes_(bytes) {}
    bool length(std::size_t& n) {
        // at_ never passes the size, so the subtraction cannot wrap. Comparing at_ + 4 with the
        // size would also have to consider overflow.
        if (bytes_.size() - at_ < 4) return false;
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes_[at_ + i])) << (8 * i);
        at_ += 4;
        n = v;
        return true;
    }
    bool text(std::string& out) {
        std::size_t n;
        // The length is checked before anything is copied, so a huge stored length fails here
        // instead of causing a large allocation.
        if (!length(n) || bytes_.size() - at_ < n) return false;
        out.assign(bytes_, at_, n);
        at_ += n;
        return true;
    }
    bool atEnd() const { return at_ == bytes_.size(); }

private:
    const std::string& bytes_;
    std::size_t at_ = 0;
};

// Empty when the request has no URL. Requests that differ only in their fragment share one entry.
std::string keyFor(const URLRequest& request) {
    if (!request.url) return {};
    std::string key = request.url->absoluteString();
    // The fragment never reaches the server.
    if (auto hash = key.find('#'); hash != std::string::npos) key.resize(hash);
    return key;
}

} // namespace

std::optional<std::string> CachedURLResponse::entityTag() const {
    return response_ ? response_->valueForHTTPHeaderField("ETag") : std::nullopt;
}
std::optional<std::string> CachedURLResponse::lastModified() const {
    return response_ ? response_->valueForHTTPHeaderField("Last-Modified") : std::nullopt;
}

URLCache::URLCache(std::size_t memoryCapacity, std::size_t diskCapacity, std::string diskPath)
    : memoryCapacity_(memoryCapacity), diskCapacity_(diskPath.empty() ? 0 : diskCapacity),
      diskPath_(std::move(diskPath)) {}

std::shared_ptr<URLCache> URLCache::sharedURLCache() {
    // Follows the caches folder: a process that changes it (a test's home) gets a cache there.
    static std::mutex mutex;
    static std::shared_ptr<URLCache> shared;
    std::string path = Paths::cachesDirectory() + "/URLCache";
    std::lock_guard lock(mutex);
    // Callers that still hold the previous cache keep it alive; only later calls get the new one.
    if (!shared || shared->diskPath() != path)
        shared = std::make_shared<URLCache>(kDefaultMemoryCapacity, kDefaultDiskCapacity, path);
    return shared;
}

// The key is the URL alone, so a request whose answer also depends on a method or body must stay
// out.
bool URLCache::isCacheableRequest(const URLRequest& request) {
    if (!request.url || request.httpMethod != "GET" || request.httpBody || request.httpBodyStream)
        return false;
    const std::string& scheme = request.url->scheme();
    return scheme == "http" || scheme == "https";
}

std::size_t URLCache::costOf(const CachedURLResponse& cached) {
    // The fixed 256 stands for overhead beyond the body and header text, so even an empty answer
    // has a cost and many of them still fill the cache.
    std::size_t cost = cached.data().size() + 256;
    if (cached.response())
        for (const auto& [name, value] : cached.response()->allHeaderFields().entries())
            cost += name.size() + value.size();
    return cost;
}

CachedURLResponsePtr URLCache::cachedResponseForRequest(const URLRequest& request) {
    if (!isCacheableRequest(request)) return nullptr;
    std::string key = keyFor(request);
    std::lock_guard lock(mutex_);
    if (auto it = memory_.find(key); it != memory_.end()) {
        // Moves the node to the front without invalidating the iterator stored in the map.
        memoryOrder_.splice(memoryOrder_.begin(), memoryOrder_, it->second.second);
        return it->second.first.cached;
    }
    auto cached = readDisk(key);
    if (!cached) return nullptr;
    // The key was just missed in memory, which keepInMemory() relies on. An entry too large for
    // memory is still returned.
    keepInMemory(key, cached, costOf(*cached));
    return cached;
}

void URLCache::storeCachedResponse(CachedURLResponsePtr cached, const URLRequest& request) {
    if (!cached || !cached->response() || !isCacheableRequest(request)) return;
    std::string key = keyFor(request);
    std::size_t cost = costOf(*cached);
    std::lock_guard lock(mutex_);
    // The old entry goes first, even if the new one turns out too large for memory; otherwise the
    // next lookup would return the outdated answer.
    if (auto it = memory_.find(key); it != memory_.end()) {
        memoryUsage_ -= it->second.first.cost;
        memoryOrder_.erase(it->second.second);
        memory_.erase(it);
    }
    keepInMemory(key, cached, cost);
    loadDiskIndex();
    // One answer may take at most a twentieth of the disk capacity. Without a folder that capacity
    // is 0, so the cost of at least 256 leads to dropDisk(), which then does nothing.
    if (cost <= diskCapacity_ / 20) {
        writeDisk(key, *cached);
    } else {
        // A newer answer too large to keep must not leave the older one to be served.
        dropDisk(key);
    }
}

void URLCache::removeCachedResponseForRequest(const URLRequest& request) {
    // There is no check for cacheability here: a POST request to the same URL also removes the
    // stored GET answer.
    std::string key = keyFor(request);
    std::lock_guard lock(mutex_);
    if (auto it = memory_.find(key); it != memory_.end()) {
        memoryUsage_ -= it->second.first.cost;
        memoryOrder_.erase(it->second.second);
        memory_.erase(it);
    }
    // dropDisk() deletes only files the index knows, so the index must be loaded before it.
    loadDiskIndex();
    dropDisk(key);
}

void URLCache::removeAllCachedResponses() {
    std::lock_guard lock(mutex_);
    memory_.clear();
    memoryOrder_.clear();
    memoryUsage_ = 0;
    // Loading first brings in files from earlier runs, so they are deleted too. Files that do not
    // match the cache's naming are left alone.
    loadDiskIndex();
    for (const auto& [name, entry] : disk_)
        ::unlink((diskPath_ + "/" + name).c_str());
    disk_.clear();
    diskOrder_.clear();
    diskUsage_ = 0;
}

std::size_t URLCache::currentMemoryUsage() {
    std::lock_guard lock(mutex_);
    return memoryUsage_;
}

std::size_t URLCache::currentDiskUsage() {
    std::lock_guard lock(mutex_);
    // Without this, files from an earlier run would not be counted until the first lookup or
    // store.
    loadDiskIndex();
    return diskUsage_;
}

void URLCache::keepInMemory(const std::string& key, const CachedURLResponsePtr& cached,
                            std::size_t cost) {
    // With a capacity of 1000 the largest entry kept costs 50, so no single answer can push out
    // most of the others.
    if (cost > memoryCapacity_ / 20) return;
    // The key must not be in memory already: a second insertion would leave a stale node in the
    // order list and count the old cost twice.
    memoryOrder_.push_front(key);
    memory_[key] = {Entry{cached, cost}, memoryOrder_.begin()};
    memoryUsage_ += cost;
    trimMemory();
}

void URLCache::trimMemory() {
    while (memoryUsage_ > memoryCapacity_ && !memoryOrder_.empty()) {
        // The map entry is looked up through the list's last key, so the node is popped only after
        // the entry is gone.
        auto it = memory_.find(memoryOrder_.back());
        memoryUsage_ -= it->second.first.cost;
        memory_.erase(it);
        memoryOrder_.pop_back();
    }
}

// ---- disk: one file per URL, named by the MD5 of the URL, so no URL can name a path.

std::string URLCache::fileFor(const std::string& key) const {
    auto digest = crypto::md5(key);
    return diskPath_ + "/" + crypto::hexEncode(digest.data(), digest.size());
}

void URLCache::dropDisk(const std::string& key) {
    if (diskPath_.empty()) return;
    std::string path = fileFor(key);
    std::string name = path.substr(diskPath_.size() + 1);
    // A name missing from the index costs no system call.
    if (!disk_.count(name)) return;
    ::unlink(path.c_str());
    forgetDisk(name);
}

void URLCache::loadDiskIndex() {
    if (diskLoaded_ || diskPath_.empty()) return;
    // Set before the folder is opened, so a folder that does not exist yet is not tried again;
    // later writes add their own entries to the index.
    diskLoaded_ = true;
    DIR* dir = ::opendir(diskPath_.c_str());
    if (!dir) return;
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        // Accepts only names shaped like an MD5 in lower-case hex, which also passes over "." and
        // "..".
        if (name.size() != 32 || name.find_first_not_of("0123456789abcdef") != std::string::npos)
            continue;
        struct stat st {};
        if (::stat((diskPath_ + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // Files enter in the order readdir gives them, so among files found at loading the list
        // does not reflect how recently they were used.
        touchDisk(name, static_cast<std::size_t>(st.st_size));
    }
    ::closedir(dir);
    // The folder may hold more than this cache's capacity allows, for instance after being filled
    // under a larger one.
    trimDisk();
}

// The index is keyed by file name.
void URLCache::touchDisk(const std::string& name, std::size_t size) {
    // Removes any earlier entry first, so rewriting a file replaces its size in the total instead
    // of adding to it.
    forgetDisk(name);
    diskOrder_.push_front(name);
    disk_[name] = DiskEntry{size, diskOrder_.begin()};
    diskUsage_ += size;
}

void URLCache::forgetDisk(const std::string& name) {
    auto it = disk_.find(name);
    if (it == disk_.end()) return;
    diskUsage_ -= it->second.size;
    // Uses the stored iterator, so the node is removed without searching the list.
    diskOrder_.erase(it->second.order);
    disk_.erase(it);
}

void URLCache::writeDisk(const std::string& key, const CachedURLResponse& cached) {
    if (!Paths::createDirectories(diskPath_)) return;
    const auto& response = *cached.response();
    // The layout is the marker, key, status, field count, name and value pairs, then the body.
    // readDisk() must read them in this same order.
    std::string out = kMagic;
    putText(out, key);
    putLength(out, static_cast<std::size_t>(response.statusCode()));
    const auto& fields = response.allHeaderFields().entries();
    putLength(out, fields.size());
    for (const auto& [name, value] : fields) {
        putText(out, name);
        putText(out, value);
    }
    putText(out, std::string_view(reinterpret_cast<const char*>(cached.data().data()),
                                  cached.data().size()));
    std::string path = fileFor(key);
    std::string name = path.substr(diskPath_.size() + 1);
    // An atomic write means a reader finds either the whole old file or the whole new one. The
    // index changes only once the write has succeeded.
    if (!Paths::writeFileAtomically(path, out)) return;
    touchDisk(name, out.size());
    // The new file is at the front of the order, so older ones are deleted before it.
    trimDisk();
}

CachedURLResponsePtr URLCache::readDisk(const std::string& key) {
    if (diskPath_.empty()) return nullptr;
    loadDiskIndex();
    std::string path = fileFor(key);
    std::string name = path.substr(diskPath_.size() + 1);
    if (!disk_.count(name)) return nullptr;
    auto bytes = Paths::readFile(path);
    const std::size_t magic = std::strlen(kMagic);
    // A file shorter than the marker compares as unequal and is treated as damaged.
    bool good = bytes && bytes->compare(0, magic, kMagic) == 0;
    std::string storedKey, body;
    std::size_t status = 0, count = 0;
    HTTPHeaders headers;
    if (good) {
        std::string rest = bytes->substr(magic);
        Reader reader(rest);
        // The stored key is compared because the file name is only a digest, and two URLs could
        // share one. The status must lie within 100 to 599.
        good = reader.text(storedKey) && storedKey == key && reader.length(status) &&
               status >= 100 && status < 600 && reader.length(count) && count <= kMaxFieldCount;
        for (std::size_t i = 0; good && i < count; ++i) {
            std::string field, value;
            good = reader.text(field) && reader.text(value);
            if (good) headers.add(field, value);
        }
        // Bytes left after the body also count as damage.
        good = good && reader.text(body) && reader.atEnd();
    }
    if (!good) {
        // A damaged or foreign file is dropped rather than served.
        ::unlink(path.c_str());
        forgetDisk(name);
        return nullptr;
    }
    // Marks the file as just used and corrects its size in the index if it changed on disk.
    touchDisk(name, bytes->size());
    auto response =
        std::make_shared<HTTPURLResponse>(URL::parse(key), static_cast<int>(status), headers);
    return std::make_shared<CachedURLResponse>(response, Data(body.begin(), body.end()));
}

void URLCache::trimDisk() {
    while (diskUsage_ > diskCapacity_ && !diskOrder_.empty()) {
        // Copied because forgetDisk() erases the list node that holds the name.
        std::string name = diskOrder_.back();
        ::unlink((diskPath_ + "/" + name).c_str());
        forgetDisk(name);
    }
}

} // namespace qx
