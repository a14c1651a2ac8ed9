/*
 * Checks the disk cache against a real folder in a temporary home: file names derived from keys,
 * storing and reading, extended attributes, trimming by age and size, and moving an older cache
 * folder. Trimming depends on file dates, so the tests set those dates back instead of waiting.
 * The configuration object is shared with the cache, and several tests change it after the cache
 * exists to steer the next trim.
 */
#include "imaging/cache/IMDiskCache.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/ExtendedAttributes.h"
#include "platform/foundation/Paths.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <utime.h>

namespace fs = std::filesystem;
using namespace qx::imaging;
using qx::Data;

namespace {

Data bytes(std::size_t n, std::uint8_t fill = 1) {
    return Data(n, fill);
}

// Sets a file's access and modification dates to `secondsAgo` before the wall clock's now.
void setBack(const std::string& path, double secondsAgo) {
    double when = qx::Date::now().timeIntervalSince1970() - secondsAgo;
    struct timespec times[2];
    // Whole seconds, with the fraction dropped, so a file can seem up to one second older than
    // asked. The tests keep their dates well away from the limits.
    times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(when);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct DiskCacheFixture : ::testing::Test {
    // Declared before folder, whose initialiser uses it: members are initialised in the order of
    // declaration.
    qx::test::TempHome home;
    std::string folder = home.file("cache/ns");
    IMImageCacheConfigPtr config = std::make_shared<IMImageCacheConfig>();
    // Each call makes a new cache over the same folder and the same configuration.
    std::shared_ptr<IMDiskCache> cache() { return std::make_shared<IMDiskCache>(folder, config); }
};

} // namespace

TEST(DiskCacheNames, DigestWithSafeExtensionOnly) {
    // The name is the key's MD5 digest in 32 hex digits; a key without an extension adds nothing
    // to it.
    EXPECT_EQ(IMDiskCache::cachedFileNameForKey("abc"), "900150983cd24fb0d6963f7d28e17f72");
    std::string png = IMDiskCache::cachedFileNameForKey("http://h/a/b.png?x=1");
    // The query after the question mark is not part of the extension.
    EXPECT_EQ(png.substr(32), ".png");
    // The extension is kept when the name stays within 255 characters: 32 digits, a dot and 222
    // letters make exactly 255, and one letter more drops it. It is also dropped when it would
    // hold a slash, a null character or a percent sign. The explicit length 5 keeps the null
    // inside the key.
    struct Case {
        std::string key;
        bool keepsExtension;
    } cases[] = {
        {"http://h/x." + std::string(222, 'a'), true},
        {"http://h/x." + std::string(223, 'a'), false},
        {"file.p/../../etc", false},
        {"http://h/x.pn/g", false},
        {std::string("x.p\0g", 5), false},
        {"x.p%2Fg", false},
        {"x.jpeg", true},
        {"http://h/dir.v2/", false},
    };
    for (const auto& c : cases) {
        std::string name = IMDiskCache::cachedFileNameForKey(c.key);
        EXPECT_EQ(name.size() > 32, c.keepsExtension) << c.key;
        EXPECT_EQ(name.find('/'), std::string::npos);
        EXPECT_LE(name.size(), 255u);
    }
}

TEST_F(DiskCacheFixture, StoresReadsAndRemovesInsideItsFolder) {
    auto disk = cache();
    Data data = bytes(100, 7);
    disk->setData(&data, "http://h/../../evil.png");
    std::string path = disk->cachePathForKey("http://h/../../evil.png");
    // The digest replaces the whole key, so the dots and slashes in it cannot lead out of the
    // folder.
    EXPECT_EQ(fs::path(path).parent_path(), fs::path(folder));
    EXPECT_TRUE(disk->containsDataForKey("http://h/../../evil.png"));
    EXPECT_EQ(disk->dataForKey("http://h/../../evil.png"), data);
    EXPECT_EQ(disk->totalCount(), 1u);
    EXPECT_EQ(disk->totalSize(), 100u);
    disk->removeDataForKey("http://h/../../evil.png");
    EXPECT_FALSE(disk->containsDataForKey("http://h/../../evil.png"));
    EXPECT_FALSE(disk->dataForKey("http://h/../../evil.png"));
    // No temporary stays behind after atomic writes.
    EXPECT_EQ(disk->totalCount(), 0u);
}

TEST_F(DiskCacheFixture, FindsFileStoredWithoutExtensionButRemovesOnlyTheNamedOne) {
    auto disk = cache();
    std::string plain = disk->cachePathForKey("key.png");
    // Cuts off ".png", leaving the bare digest as the file name.
    plain = plain.substr(0, plain.size() - 4);
    std::ofstream(plain) << "old";
    EXPECT_TRUE(disk->containsDataForKey("key.png"));
    EXPECT_EQ(disk->dataForKey("key.png"), (Data{'o', 'l', 'd'}));
    // Reading falls back to the bare digest, but removal goes by the full name, so the file
    // survives.
    disk->removeDataForKey("key.png");
    EXPECT_TRUE(fs::exists(plain));
}

TEST_F(DiskCacheFixture, ExtendedDataRoundTripAndRemoval) {
    auto disk = cache();
    Data data = bytes(10), extra = {1, 2, 3};
    disk->setData(&data, "k");
    disk->setExtendedData(&extra, "k");
    if (!disk->extendedDataForKey("k")) GTEST_SKIP() << "file system without user xattrs";
    EXPECT_EQ(disk->extendedDataForKey("k"), extra);
    // Looks at the file itself, to show that the extra data travels as an attribute and not in a
    // second file.
    EXPECT_TRUE(qx::ExtendedAttributes::has(IMDiskCache::kExtendedAttributeName,
                                            disk->cachePathForKey("k"), false));
    // Null removes the attribute and leaves the cached data file in place.
    disk->setExtendedData(nullptr, "k");
    EXPECT_FALSE(disk->extendedDataForKey("k"));
    // A missing file: absence, no crash.
    EXPECT_FALSE(disk->extendedDataForKey("missing"));
}

TEST(ExtendedAttributes, ErrorsCarryCallAndPath) {
    qx::Error error;
    EXPECT_FALSE(qx::ExtendedAttributes::value("user.x", "/nonexistent/file", false, &error));
    EXPECT_EQ(error.code, ENOENT);
    EXPECT_EQ(error.userInfo.get("function").stringOr(), "getxattr");
    EXPECT_EQ(error.userInfo.get(":path").stringOr(), "/nonexistent/file");
    EXPECT_EQ(error.userInfo.get(":name").stringOr(), "user.x");
    EXPECT_FALSE(
        qx::ExtendedAttributes::set("user.x", Data{1}, "/nonexistent/file", true, false, &error));
    EXPECT_EQ(error.userInfo.get("function").stringOr(), "setxattr");
    // Data{1} is one byte with the value 1, hence a length of 1.
    EXPECT_EQ(error.userInfo.get(":value.length").number()->uint64Value(), 1u);
    EXPECT_FALSE(qx::ExtendedAttributes::names("/nonexistent/file", false, &error));
    EXPECT_EQ(error.userInfo.get("function").stringOr(), "listxattr");
}

TEST_F(DiskCacheFixture, ExpiryByAgeThenSizeTrimOldestFirst) {
    config->maxDiskAge = 1000;
    auto disk = cache();
    Data block = bytes(4096);
    for (int i = 0; i < 6; ++i)
        disk->setData(&block, "k" + std::to_string(i));
    setBack(disk->cachePathForKey("k0"), 5000); // expired
    // The dates run from 500 s ago for k1 to 100 s ago for k5, all inside the age limit of 1,000
    // s, which makes k1 the oldest live file.
    for (int i = 1; i < 6; ++i)
        setBack(disk->cachePathForKey("k" + std::to_string(i)), 600 - i * 100);
    // Five live files of one 4 KiB block each; limit 3 blocks → trim to below 1.5 blocks.
    config->maxDiskSize = 3 * 4096;
    disk->removeExpiredData();
    EXPECT_FALSE(disk->containsDataForKey("k0"));
    for (int i = 1; i < 5; ++i)
        EXPECT_FALSE(disk->containsDataForKey("k" + std::to_string(i))) << i;
    EXPECT_TRUE(disk->containsDataForKey("k5"));
}

// Temporaries of writes a killed process never finished: those untouched for a minute go with
// the next trim (whatever the age limit); a write still under way and other hidden files stay.
TEST_F(DiskCacheFixture, TrimRemovesAbandonedTemporaries) {
    // With expiry by age switched off, a temporary that disappears can only have gone by the rule
    // for abandoned writes.
    config->maxDiskAge = -1;
    auto disk = cache();
    Data block = bytes(10);
    disk->setData(&block, "kept");
    // The ages lie on both sides of one minute: 120 s and 30 days go, 5 s stays. The last file is
    // old enough but is not named like a temporary, so it stays too.
    struct Case {
        const char* name;
        double secondsAgo;
        bool removed;
    } cases[] = {
        {".0cc175b9c0f1b6a831c399e269772661.png.4242.0.tmp", 120, true},
        {".92eb5ffee6ae2fec3ad71c777531578f.1.7.tmp", 3600 * 24 * 30, true},
        {".4a8a08f09d37b73795649038408b5f33.4242.1.tmp", 5, false},
        {".hidden-settings", 3600, false},
    };
    for (const auto& c : cases) {
        std::ofstream(fs::path(folder) / c.name) << "partial";
        // Set after the file is written and closed, since writing would bring the modification
        // date back to now.
        setBack((fs::path(folder) / c.name).string(), c.secondsAgo);
    }
    disk->removeExpiredData();
    for (const auto& c : cases)
        EXPECT_EQ(fs::exists(fs::path(folder) / c.name), !c.removed) << c.name;
    EXPECT_TRUE(disk->containsDataForKey("kept"));
}

TEST_F(DiskCacheFixture, NegativeAgeNeverExpiresZeroAgeExpiresAll) {
    config->maxDiskAge = -1;
    auto disk = cache();
    Data block = bytes(10);
    disk->setData(&block, "a");
    // 1e8 seconds are a little over three years.
    setBack(disk->cachePathForKey("a"), 1e8);
    disk->removeExpiredData();
    EXPECT_TRUE(disk->containsDataForKey("a"));
    // The cache reads the limit at each trim, so this change reaches the existing object.
    config->maxDiskAge = 0;
    disk->removeExpiredData();
    EXPECT_FALSE(disk->containsDataForKey("a"));
}

TEST_F(DiskCacheFixture, FolderDeletedFromOutsideComesBackWithRemoveAll) {
    auto disk = cache();
    fs::remove_all(folder);
    Data data = bytes(3);
    disk->setData(&data, "a");
    // Storing does not create the missing folder again; the write is lost without an exception,
    // and the key simply stays absent.
    EXPECT_FALSE(disk->containsDataForKey("a"));
    // Removing everything also makes the folder anew, which lets the next store succeed.
    disk->removeAllData();
    disk->setData(&data, "a");
    EXPECT_TRUE(disk->containsDataForKey("a"));
}

TEST_F(DiskCacheFixture, MigrationMergesOrRenames) {
    auto disk = cache();
    std::string old = home.file("old/dir");
    fs::create_directories(old + "/sub");
    std::ofstream(old + "/a") << "new-a";
    std::ofstream(old + "/sub/b") << "b";
    // The same name exists on both sides, with different contents to show which one wins.
    std::ofstream(folder + "/a") << "kept";
    // The destination exists, so the contents are merged: its own "a" is kept, "sub/b" moves over,
    // and the old folder is removed along with the "a" that lost.
    disk->moveCacheDirectoryFromPath(old, folder);
    EXPECT_FALSE(fs::exists(old));
    EXPECT_EQ(*qx::Paths::readFile(folder + "/a"), "kept");
    EXPECT_TRUE(fs::exists(folder + "/sub/b"));

    std::string other = home.file("old2");
    fs::create_directories(other);
    std::ofstream(other + "/c") << "c";
    // Neither the target nor its parents exist yet, so the move has to create the parents.
    std::string target = home.file("fresh/parent/dest");
    disk->moveCacheDirectoryFromPath(other, target);
    EXPECT_TRUE(fs::exists(target + "/c"));
    EXPECT_FALSE(fs::exists(other));
}
