/*
 * Stores cache entries as files in one directory, named by a digest of the key plus the key's
 * extension when it is usable. Reads try that name and then the bare digest; writes go through a
 * hidden temporary file when the options ask for atomic writing. Extended data lives in an
 * attribute of the same file, so it depends on the data having been written first. Cleaning scans
 * the directory once, removes what is too old, then trims the oldest of the rest if the total is
 * over the size limit.
 */
#include "imaging/cache/IMDiskCache.h"

#include "imaging/cache/IMDiskCacheReading.h"
#include "platform/crypto/Digest.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/ExtendedAttributes.h"
#include "platform/foundation/Paths.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qx::imaging {

namespace {

// The 32 digest characters, the dot and 222 more make 255, the usual limit for a file name on
// Linux.
constexpr std::size_t kMaxExtensionLength = 222;

// The extension of the key read as a URL (its path, without query and fragment) or else as a
// plain path; empty unless it is 1-222 ASCII letters and digits.
std::string safeExtension(const std::string& key) {
    std::string path = key;
    if (auto scheme = key.find("://"); scheme != std::string::npos) {
        std::size_t start = key.find('/', scheme + 3);
        // Without a path there is no extension, so the end of a host name is not mistaken for one.
        // Only URLs lose their query: the path /a/photo.png?w=100 in a URL gives png, while the
        // plain key photo.png?w=100 gives none because of the ? and = signs.
        path = start == std::string::npos ? std::string() : key.substr(start);
        path = path.substr(0, path.find_first_of("?#"));
    }
    std::size_t slash = path.rfind('/');
    std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    std::size_t dot = last.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    std::string extension = last.substr(dot + 1);
    if (extension.empty() || extension.size() > kMaxExtensionLength) return {};
    for (unsigned char c : extension)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return {};
    return extension;
}

bool writeFile(const std::string& path, const Data& data, bool atomic) {
    static std::atomic<std::uint64_t> counter{0};
    std::string target = path;
    if (atomic) {
        fs::path p(path);
        // The temporary sits in the target's directory so that the rename stays within one file
        // system. Process id and counter keep concurrent writers apart, and the leading dot and
        // .tmp ending are what removeExpiredData looks for.
        target =
            (p.parent_path() / ("." + p.filename().string() + "." + std::to_string(::getpid()) +
                                "." + std::to_string(counter.fetch_add(1)) + ".tmp"))
                .string();
    }
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::size_t written = 0;
    // One write call may take only part of the data, so the rest is offered again. Stopping early
    // leaves written short, which counts as failure below.
    while (written < data.size()) {
        ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    // Closing can report a write error that came late, so its result counts too.
    bool ok = ::close(fd) == 0 && written == data.size();
    // The rename swaps in the complete file in one step: a reader sees the old content or the new,
    // never a part.
    if (atomic && ok) ok = ::rename(target.c_str(), path.c_str()) == 0;
    // In a direct write the target is the entry itself, so a failure removes the entry rather than
    // leaving it cut short.
    if (!ok) ::unlink(target.c_str());
    return ok;
}

// The chosen date of a file in seconds since 1970; none when the file system keeps no such date.
std::optional<double> fileDate(const struct statx& st, IMDiskExpireDate type) {
    auto seconds = [](const struct statx_timestamp& t) {
        return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
    };
    switch (type) {
    case IMDiskExpireByAccessDate:
        return seconds(st.stx_atime);
    case IMDiskExpireByCreationDate:
        // The mask tells whether the file system supplied a creation time. Without one, an entry
        // does not expire by age but sorts as the oldest when trimming by size.
        if (!(st.stx_mask & STATX_BTIME)) return std::nullopt;
        return seconds(st.stx_btime);
    case IMDiskExpireByChangeDate:
        return seconds(st.stx_ctime);
    default:
        return seconds(st.stx_mtime);
    }
}

// A hidden temporary of an atomic write that a killed process left behind: a write in
// progress touches its file all the time, so one unchanged for a minute is abandoned.
bool isStaleTemporary(const fs::path& path, const std::string& name, double now) {
    constexpr double kAbandonedAfter = 60;
    if (name.size() < 5 || name.compare(name.size() - 4, 4, ".tmp") != 0) return false;
    struct statx st {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &st) != 0)
        return false;
    if (!S_ISREG(st.stx_mode)) return false;
    auto modified = fileDate(st, IMDiskExpireByModificationDate);
    // With now at 1000, a file last modified at 940 is stale and one modified at 941 is not.
    return modified && *modified <= now - kAbandonedAfter;
}

} // namespace

IMDiskCache::IMDiskCache(std::string cachePath, IMImageCacheConfigPtr config)
    : diskCachePath_(std::move(cachePath)),
      config_(config ? std::move(config) : std::make_shared<IMImageCacheConfig>()) {
    createDirectory();
}

void IMDiskCache::createDirectory() {
    Paths::createDirectories(diskCachePath_);
}

std::string IMDiskCache::cachedFileNameForKey(const std::string& key) {
    auto digest = crypto::md5(key);
    static const char* kHex = "0123456789abcdef";
    std::string name;
    name.reserve(32 + 1 + kMaxExtensionLength);
    for (auto byte : digest) {
        // The high half of the byte comes first: 0xAF becomes "af".
        name.push_back(kHex[byte >> 4]);
        name.push_back(kHex[byte & 15]);
    }
    std::string extension = safeExtension(key);
    if (!extension.empty()) name += "." + extension;
    return name;
}

std::string IMDiskCache::cachePathForKey(const std::string& key, const std::string& path) const {
    return (fs::path(path) / cachedFileNameForKey(key)).string();
}

std::string IMDiskCache::cachePathForKey(const std::string& key) {
    return cachePathForKey(key, diskCachePath_);
}

std::string IMDiskCache::withoutExtension(const std::string& path) {
    return fs::path(path).replace_extension().string();
}

bool IMDiskCache::containsDataForKey(const std::string& key) {
    std::string path = cachePathForKey(key);
    std::error_code ec;
    // The second check finds an entry stored under the bare digest, as dataForKey does.
    return fs::exists(path, ec) || fs::exists(withoutExtension(path), ec);
}

std::optional<Data> IMDiskCache::dataForKey(const std::string& key) {
    std::string path = cachePathForKey(key);
    // The read itself refuses a missing file or one that is not regular: no stat before it.
    for (const auto& candidate : {path, withoutExtension(path)})
        if (auto data = IMReadFileWithOptions(candidate, config_->diskCacheReadingOptions))
            return data;
    return std::nullopt;
}

void IMDiskCache::setData(const Data* data, const std::string& key) {
    // What the reads would refuse is not written either.
    if (!data || data->size() > IMDiskCacheMaxFileBytes) return;
    // The lowest bit of the writing options selects the atomic path. The result is not reported,
    // so a failed write shows up only as a later miss.
    writeFile(cachePathForKey(key), *data, (config_->diskCacheWritingOptions & 1) != 0);
}

std::optional<Data> IMDiskCache::extendedDataForKey(const std::string& key) {
    return ExtendedAttributes::value(kExtendedAttributeName, cachePathForKey(key), false);
}

// An atomic setData replaces the file, and the attribute goes with the old one, so extended data
// has to be set after the data. Passing null removes the attribute.
void IMDiskCache::setExtendedData(const Data* data, const std::string& key) {
    std::string path = cachePathForKey(key);
    if (data)
        ExtendedAttributes::set(kExtendedAttributeName, *data, path, false, true);
    else
        ExtendedAttributes::remove(kExtendedAttributeName, path, false);
}

void IMDiskCache::removeDataForKey(const std::string& key) {
    std::error_code ec;
    fs::remove(cachePathForKey(key), ec);
}

void IMDiskCache::removeAllData() {
    std::error_code ec;
    fs::remove_all(diskCachePath_, ec);
    // Later writes do not create the directory themselves, so it has to exist again.
    createDirectory();
}

void IMDiskCache::removeExpiredData() {
    struct Entry {
        std::string path;
        std::optional<double> date;
        std::uint64_t allocated = 0;
    };
    std::optional<double> expiry;
    const double now = Date::now().timeIntervalSince1970();
    // A negative age turns expiry off. With an age of 100 and now at 1000, entries dated 900 or
    // earlier expire.
    if (config_->maxDiskAge >= 0) expiry = now - config_->maxDiskAge;

    std::vector<Entry> kept;
    std::vector<std::string> expired;
    std::uint64_t currentSize = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(diskCachePath_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().string();
        // Hidden directories are not entered, and hidden files are neither counted nor trimmed;
        // only abandoned temporaries among them are removed.
        if (!name.empty() && name[0] == '.') {
            if (it->is_directory(ec))
                it.disable_recursion_pending();
            else if (isStaleTemporary(it->path(), name, now))
                expired.push_back(it->path().string());
            continue;
        }
        struct statx st {};
        if (::statx(AT_FDCWD, it->path().c_str(), AT_SYMLINK_NOFOLLOW,
                    STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
            continue;
        if (S_ISDIR(st.stx_mode)) continue;
        // Blocks are units of 512 bytes, so the size is the space taken on disk: a 100-byte file
        // occupying 8 blocks counts as 4096.
        Entry entry{it->path().string(), fileDate(st, config_->diskCacheExpireType),
                    st.stx_blocks * 512ull};
        if (expiry && entry.date && *entry.date <= *expiry) {
            expired.push_back(entry.path);
            continue;
        }
        currentSize += entry.allocated;
        kept.push_back(std::move(entry));
    }
    // Removal waits until the scan is over, so the directory is not changed under the iterator.
    for (const auto& path : expired) {
        std::error_code removeError;
        fs::remove(path, removeError);
    }
    std::uint64_t maxSize = config_->maxDiskSize;
    if (maxSize == 0 || currentSize <= maxSize) return;
    // Trimming goes down to below half the limit, which leaves room before the next trim: with a
    // limit of 100 MB and 120 MB held, the oldest entries go until less than 50 MB is left.
    std::uint64_t target = maxSize / 2;
    std::sort(kept.begin(), kept.end(), [](const Entry& a, const Entry& b) {
        return a.date.value_or(0) < b.date.value_or(0);
    });
    for (const auto& entry : kept) {
        std::error_code removeError;
        // A file that could not be removed, or was already gone, does not lower the total.
        if (!fs::remove(entry.path, removeError)) continue;
        currentSize -= std::min(currentSize, entry.allocated);
        if (currentSize < target) break;
    }
}

std::uint64_t IMDiskCache::totalSize() {
    std::uint64_t size = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(diskCachePath_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        struct stat st {};
        // This adds file lengths, not allocated blocks, so the result can differ from the size
        // that removeExpiredData compares with its limit.
        if (::lstat(it->path().c_str(), &st) == 0) size += static_cast<std::uint64_t>(st.st_size);
    }
    return size;
}

std::uint64_t IMDiskCache::totalCount() {
    std::uint64_t count = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(diskCachePath_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        ++count;
    return count;
}

void IMDiskCache::moveCacheDirectoryFromPath(const std::string& source,
                                             const std::string& destination) {
    std::error_code ec;
    if (source == destination || !fs::is_directory(source, ec)) return;
    if (fs::is_directory(destination, ec)) {
        // Merge: move each entry to the same place under the destination, keeping what is there.
        std::vector<fs::path> entries;
        // The paths are collected first because the moves below change the tree being walked.
        for (auto it = fs::recursive_directory_iterator(source, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            entries.push_back(it->path());
        for (const auto& entry : entries) {
            fs::path target = fs::path(destination) / fs::relative(entry, source, ec);
            std::error_code moveError;
            // A directory is listed before its contents. If the destination lacks it, it moves
            // whole and its children are then skipped as gone from the source; if the destination
            // has it, the children are moved one by one.
            if (fs::exists(target, moveError) || !fs::exists(entry, moveError)) continue;
            fs::rename(entry, target, moveError);
        }
        // What remains are entries the destination already had, and they are dropped with the
        // source.
        fs::remove_all(source, ec);
        return;
    }
    // Clears anything at the destination that is not a directory, then makes the parent, which the
    // rename needs.
    fs::remove_all(destination, ec);
    Paths::createDirectories(fs::path(destination).parent_path().string());
    fs::rename(source, destination, ec);
}

} // namespace qx::imaging
