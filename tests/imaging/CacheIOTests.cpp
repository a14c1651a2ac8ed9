// The image cache's I/O queue as its configuration makes it, and how cache files are read.
#include "imaging/cache/IMDiskCache.h"
#include "imaging/cache/IMDiskCacheReading.h"
#include "imaging/cache/IMImageCache.h"
#include "platform/dispatch/MainLoop.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <thread>
#include <unistd.h>

using namespace qx::imaging;
using namespace std::chrono_literals;
using qx::Data;
namespace dispatch = qx::dispatch;

namespace {

// A disk store that records how its calls overlap: a read waits (bounded) for a second read
// to arrive when reads may overlap; a write notes anyone else inside.
class OverlapRecordingDisk : public IMDiskCacheProtocol {
public:
    std::mutex mutex;
    std::condition_variable changed;
    // Set only for a concurrent queue. On a serial one the second read cannot start before the
    // first returns, so both reads would sit out the full 10 seconds.
    bool waitForPartner = false;
    // The first two count the calls inside at the moment and fall again; the last two only grow,
    // so the test can read them once everything is done. All are guarded by the mutex.
    int readers = 0, writers = 0, maxReaders = 0, overlapsWithWrites = 0;

    std::optional<Data> dataForKey(const std::string&) override {
        std::unique_lock lock(mutex);
        overlapsWithWrites += writers;
        maxReaders = std::max(maxReaders, ++readers);
        changed.notify_all();
        // Waiting gives up the mutex, which lets the second read in. The condition looks at
        // maxReaders and not at readers, because the partner may have left again before this
        // thread wakes. If no partner comes, the wait ends and maxReaders stays 1, so the test
        // fails instead of hanging.
        if (waitForPartner) changed.wait_for(lock, 10s, [this] { return maxReaders >= 2; });
        --readers;
        return Data{1, 2, 3};
    }
    void setData(const Data*, const std::string&) override {
        {
            std::lock_guard lock(mutex);
            // Counted before this write adds itself, so a write that runs alone adds 0.
            overlapsWithWrites += readers + writers;
            ++writers;
        }
        // The mutex is free here while writers is still raised, so a call that wrongly overlaps
        // can enter and be counted.
        std::this_thread::yield();
        std::lock_guard lock(mutex);
        --writers;
    }
    void setExtendedData(const Data*, const std::string&) override {}
    bool containsDataForKey(const std::string&) override { return true; }
    std::optional<Data> extendedDataForKey(const std::string&) override { return std::nullopt; }
    void removeDataForKey(const std::string&) override {}
    void removeAllData() override {}
    void removeExpiredData() override {}
    std::string cachePathForKey(const std::string& key) override { return key; }
    std::uint64_t totalCount() override { return 0; }
    std::uint64_t totalSize() override { return 0; }
};

struct CacheIOFixture : ::testing::Test {
    // The overlap test waits by running the main loop on its own thread, so that thread is bound
    // first.
    void SetUp() override { dispatch::MainLoop::bindToCurrentThread(); }
    qx::test::TempHome home;
    // Members are initialised in the order of declaration, so home has to stay above folder.
    std::string folder = home.file("caches");
};

std::string writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

} // namespace

TEST_F(CacheIOFixture, QueueAttributesChooseSerialOrConcurrentAndAreCopied) {
    auto plain = IMImageCache::initWithNamespace("plain", &folder);
    EXPECT_TRUE(plain->ioQueue()->isSerial());
    EXPECT_EQ(plain->ioQueue()->label(), "com.trelwoven.IMImageCache.ioQueue");

    auto config = std::make_shared<IMImageCacheConfig>();
    auto attributes = std::make_shared<IMDispatchQueueAttributes>();
    attributes->concurrent = true;
    attributes->qualityOfService = dispatch::Priority::High;
    config->ioQueueAttributes = attributes;
    // This compares pointers: the copied configuration shares the attributes object rather than
    // holding an equal one.
    EXPECT_EQ(config->copy()->ioQueueAttributes, config->ioQueueAttributes);
    auto concurrent = IMImageCache::initWithNamespace("concurrent", &folder, config);
    EXPECT_FALSE(concurrent->ioQueue()->isSerial());
    EXPECT_EQ(concurrent->ioQueue()->label(), "com.trelwoven.IMImageCache.ioQueue");
}

TEST_F(CacheIOFixture, ConcurrentQueueOverlapsReadsButNeverWrites) {
    for (bool concurrent : {false, true}) {
        SCOPED_TRACE(concurrent ? "concurrent" : "serial");
        auto disk = std::make_shared<OverlapRecordingDisk>();
        auto config = std::make_shared<IMImageCacheConfig>();
        if (concurrent) {
            auto attributes = std::make_shared<IMDispatchQueueAttributes>();
            attributes->concurrent = true;
            config->ioQueueAttributes = attributes;
        }
        // The factory ignores the folder and configuration it is given and returns the recorder
        // made above, so the test can still read its counters after the cache has used it.
        config->diskCacheClass = [disk](const std::string&, const IMImageCacheConfigPtr&) {
            return disk;
        };
        disk->waitForPartner = concurrent;
        auto cache = IMImageCache::initWithNamespace("overlap", &folder, config);
        std::string key = "k";
        int answered = 0, stored = 0;
        // A write, two reads, a write: each write runs alone; on a concurrent queue the reads
        // between them meet.
        auto store = [&] {
            cache->storeImage(nullptr, Data{9}, &key, 0, nullptr, IMCacheTypeDisk,
                              [&] { ++stored; });
        };
        auto read = [&] {
            cache->diskImageDataQueryForKey(&key, [&](std::optional<Data>) { ++answered; });
        };
        store();
        read();
        read();
        store();
        // The completions write to locals by reference, so the round goes on only when both reads
        // and both stores have answered.
        ASSERT_TRUE(
            dispatch::MainLoop::runUntil([&] { return answered == 2 && stored == 2; }, 30s));
        std::lock_guard lock(disk->mutex);
        EXPECT_EQ(disk->overlapsWithWrites, 0);
        // On the concurrent queue the first read raises readers to 1 and waits, and the second
        // raises it to 2 and wakes it. On the serial queue the count goes 1, 0, 1, 0.
        EXPECT_EQ(disk->maxReaders, concurrent ? 2 : 1);
    }
}

TEST_F(CacheIOFixture, ReadingOptionsReadWholeFilesAndRefuseTheRest) {
    // The bytes run 0, 131, 11 (262 % 251) and so on, repeating every 251 bytes. As 251 does not
    // divide a page or a power-of-two buffer size, a lost, doubled or misplaced block shows up in
    // the comparison.
    std::string bytes(300'000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 131 % 251);
    std::string path = writeFile(home.file("image.bin"), bytes);
    std::string empty = writeFile(home.file("empty.bin"), "");
    for (IMDataReadingOptions options :
         {IMDataReadingOptions(0), IMDataReadingOptions(IMDataReadingMappedIfSafe),
          IMDataReadingOptions(IMDataReadingUncached),
          IMDataReadingOptions(IMDataReadingMappedAlways),
          IMDataReadingOptions(IMDataReadingMappedAlways | IMDataReadingUncached)}) {
        SCOPED_TRACE(options);
        auto data = IMReadFileWithOptions(path, options);
        ASSERT_TRUE(data);
        EXPECT_EQ(std::string(data->begin(), data->end()), bytes);
        // An empty file has to give an empty result, not a missing one. mmap refuses a length of
        // zero, so the mapped options cannot simply map it.
        auto none = IMReadFileWithOptions(empty, options);
        ASSERT_TRUE(none);
        EXPECT_TRUE(none->empty());
        EXPECT_FALSE(IMReadFileWithOptions(home.file("missing.bin"), options));
        // Opening a folder for reading succeeds on Linux, so a successful open alone does not
        // prove there is a file to read.
        EXPECT_FALSE(IMReadFileWithOptions(home.path(), options)); // a folder
    }
}

TEST_F(CacheIOFixture, ReadsAreBoundedWhateverTheFileClaims) {
    // A sparse terabyte costs no disk but would have the read allocate its size.
    std::string huge = home.file("huge.bin");
    int fd = ::open(huge.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // The cast comes before the shift because 40 is more than the width of an int.
    ASSERT_EQ(::ftruncate(fd, off_t(1) << 40), 0);
    ::close(fd);
    std::string small = writeFile(home.file("small.bin"), std::string(5000, 'x'));
    for (IMDataReadingOptions options :
         {IMDataReadingOptions(0), IMDataReadingOptions(IMDataReadingMappedAlways)}) {
        SCOPED_TRACE(options);
        // No limit is passed here, so it is the default one that has to refuse the file.
        EXPECT_FALSE(IMReadFileWithOptions(huge, options));
        // The limit is inclusive and nothing is cut to fit: 5000 bytes are refused at 4999 and
        // read whole at 5000.
        EXPECT_FALSE(IMReadFileWithOptions(small, options, 4999));
        auto exact = IMReadFileWithOptions(small, options, 5000);
        ASSERT_TRUE(exact);
        EXPECT_EQ(exact->size(), 5000u);
    }
}

TEST_F(CacheIOFixture, FifoAtACachePathIsRefusedWithoutBlocking) {
    std::string fifo = home.file("fifo.png");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a FIFO for reading normally blocks until a writer opens it, so the read runs on
    // another thread, where the test can time it.
    auto read = std::async(std::launch::async, [&] { return IMReadFileWithOptions(fifo, 0); });
    if (read.wait_for(30s) != std::future_status::ready) {
        // A blocked open ends once a writer comes: let it go before failing.
        int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        // The future of std::async waits for its task when destroyed, so without a writer to
        // release the reader, leaving through FAIL would hang here as well.
        read.wait();
        if (writer >= 0) ::close(writer);
        FAIL() << "opening a FIFO at a cache path blocked";
    }
    EXPECT_FALSE(read.get());
}

// A file cut short by another process while read: the read gives what was there, or nothing,
// and never ends the process (as a mapping copied past the new end would, with SIGBUS).
TEST_F(CacheIOFixture, FileTruncatedWhileReadIsNeverFatal) {
    constexpr off_t kFull = 1 << 20;
    std::string path = home.file("shrinking.bin");
    int fd = ::open(path.c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(fd, 0);
    std::atomic<bool> stop{false};
    // The file jumps between 1 MiB and nothing while the loop below reads it, so a cut can fall
    // between finding the size and copying the bytes.
    std::thread cutter([&] {
        while (!stop) {
            (void)::ftruncate(fd, kFull);
            (void)::ftruncate(fd, 0);
        }
    });
    // Nothing forces the two threads to collide; the many rounds make it likely that some reads
    // meet a cut.
    for (int i = 0; i < 3000; ++i) {
        auto data = IMReadFileWithOptions(path, IMDataReadingMappedAlways);
        // Only the upper bound can be checked, since any shorter length may be what the file held
        // at that moment.
        if (data) EXPECT_LE(data->size(), std::size_t(kFull));
    }
    // The cutter loops until it sees the flag, and it uses the descriptor, so the order is flag,
    // join, close.
    stop = true;
    cutter.join();
    ::close(fd);
}

TEST_F(CacheIOFixture, UncachedReadLeavesNothingInTheFileCache) {
    std::string path = writeFile(home.file("cold.bin"), std::string(256 * 1024, 'x'));
    struct statfs fs {};
    ASSERT_EQ(::statfs(path.c_str(), &fs), 0);
    // On tmpfs the cached pages are the file's only storage, so they cannot be dropped and the
    // last count could not reach 0.
    if (fs.f_type == TMPFS_MAGIC) GTEST_SKIP() << "memory file system: its files are the cache";
    int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ::fsync(fd); // written back, so the pages may be dropped
    // Counts the file's pages held in memory. Mapping a file does not read it in, and mincore only
    // reports, so counting leaves the cache as it was. The vector needs one byte per page, rounded
    // up: 64 for 256 KiB with 4096-byte pages. Only the lowest bit of each byte says whether the
    // page is resident.
    auto residentPages = [&] {
        long page = ::sysconf(_SC_PAGESIZE);
        std::size_t length = 256 * 1024;
        void* mapped = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
        std::vector<unsigned char> vec((length + page - 1) / page);
        ::mincore(mapped, length, vec.data());
        ::munmap(mapped, length);
        int n = 0;
        for (unsigned char v : vec)
            n += v & 1;
        return n;
    };
    // An ordinary read comes first and has to leave pages behind; otherwise the 0 after the
    // uncached read would prove nothing.
    ASSERT_TRUE(IMReadFileWithOptions(path, 0));
    EXPECT_GT(residentPages(), 0);
    ASSERT_TRUE(IMReadFileWithOptions(path, IMDataReadingUncached));
    EXPECT_EQ(residentPages(), 0);
    ::close(fd);
}

TEST_F(CacheIOFixture, DiskCacheReadsWithTheConfiguredOptions) {
    auto config = std::make_shared<IMImageCacheConfig>();
    config->diskCacheReadingOptions = IMDataReadingMappedAlways | IMDataReadingUncached;
    IMDiskCache disk(folder, config);
    Data bytes(70'000, 7);
    disk.setData(&bytes, "http://example.com/a.png");
    EXPECT_EQ(disk.dataForKey("http://example.com/a.png"), bytes);
    EXPECT_FALSE(disk.dataForKey("http://example.com/b.png"));
    // The additional path of the image cache reads the same way.
    auto cache = IMImageCache::initWithNamespace("extra", &folder, config);
    std::string outside = writeFile(home.file("outside.png"), "outside bytes");
    cache->additionalCachePathBlock = [&](const std::string&) {
        return std::optional<std::string>(outside);
    };
    // Nothing was stored under this key, so the bytes can only come from the path the block
    // returns.
    std::string key = "http://example.com/c.png";
    auto data = cache->diskImageDataForKey(&key);
    ASSERT_TRUE(data);
    EXPECT_EQ(std::string(data->begin(), data->end()), "outside bytes");
}
