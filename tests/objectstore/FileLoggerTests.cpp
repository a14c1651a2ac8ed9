// The file logger against a real log folder: names, lines, rolling, archiving and deletion.
#include "objectstore/log/CSDiagFileLogger.h"
#include "objectstore/log/CSDiagLog.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Group.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Log.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sys/xattr.h>

namespace {

// Each test runs twice. With the parameter false the archived mark is an extended attribute; with
// true such attributes are refused and a separate mark file is used.
class FileLoggerTests : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        CSDiagLogFileInfo::setExtendedAttributesRefused(GetParam());
        // Skips the attribute run where the file system cannot store them. The return comes before
        // the clock is replaced, but `TearDown` still runs, and its resets do no harm then.
        if (!GetParam() && !xattrsWork()) GTEST_SKIP() << "no user attributes here";
        // The clock reads `now` at each call, so a test moves time simply by assigning to that
        // field.
        qx::Date::setWallClock([this] { return now; });
    }
    // These settings are static and outlast the fixture. The clock function holds `this`, so it
    // must be gone before the object is destroyed.
    void TearDown() override {
        qx::Date::setWallClock(nullptr);
        CSDiagLogFileInfo::setExtendedAttributesRefused(false);
        CSDiagFileLogger::setWriteFunction(nullptr);
    }
    bool xattrsWork() {
        // The probe lies beside the log folder, not in it, so it does not create the folder or add
        // to the entries that tests count.
        const std::string probe = home.file("probe");
        std::ofstream(probe) << "x";
        return ::setxattr(probe.c_str(), "user.probe", "", 0, 0) == 0;
    }
    // The folder is only named here; making it is left to the code under test.
    std::string folder() const { return home.file("logs"); }
    std::shared_ptr<CSDiagLogFileManagerDefault> manager() {
        return std::make_shared<CSDiagLogFileManagerDefault>(folder());
    }
    // Runs the message through the logger's own queue and waits, so the file can be inspected as
    // soon as this returns. The default `when` is fixed and does not follow `now`: moving the
    // clock changes file names but not the time in a line.
    static void write(const std::shared_ptr<CSDiagFileLogger>& logger, const std::string& text,
                      qx::Date when = qx::Date(1796686254.123)) {
        CSDiagLogMessage message(text, ~0ull, 8, 0, __FILE__, "f", 1, {}, 0, when);
        logger->loggerQueue()->sync([&] { logger->logMessage(message); });
    }
    // Takes in only `.log` files, so mark files do not count. The names are sorted because a
    // directory is listed in no particular order. The folder must exist, or the iterator throws.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder()))
            if (e.path().extension() == ".log") names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    qx::test::TempHome home;
    qx::Date now = qx::Date(1796686254.123); // 2026-12-07 23:30:54.123 UTC
};

// Log file names begin with this name, so the expected names are built from it.
const std::string& app() {
    return CSDiagLogFileManagerDefault::applicationName();
}

} // namespace

TEST_P(FileLoggerTests, TheFirstMessageMakesTheFolderAndANamedFileWithATimedLine) {
    auto logger = CSDiagFileLogger::initWithLogFileManager(manager());
    write(logger, "first line");
    // The name carries the creation time down to the millisecond, taken from the fixture's clock.
    EXPECT_EQ(files(), (std::vector<std::string>{app() + " 2026-12-07--23-30-54-123.log"}));
    const std::string stamp =
        qx::DateFormatter("yyyy/MM/dd HH:mm:ss:SSS").stringFromDate(qx::Date(1796686254.123));
    EXPECT_EQ(read(folder() + "/" + files()[0]), stamp + "  first line\n");
    write(logger, "second\n");
    EXPECT_EQ(read(folder() + "/" + files()[0]),
              stamp + "  first line\n" + stamp + "  second\n"); // no second line break
}

TEST_P(FileLoggerTests, AFullFileRollsArchivedAndTheNextMessageStartsANewOne) {
    auto m = manager();
    m->setMaximumNumberOfLogFiles(0); // keep them all to look at them
    m->setLogFilesDiskQuota(0);
    // Keep the flush between changing the limits and making files, so that the new limits are in
    // place first.
    CSDiagLog::flushLog();
    auto logger = CSDiagFileLogger::initWithLogFileManager(m);
    logger->setMaximumFileSize(100);
    CSDiagLog::flushLog();
    // With its 23-character time, two spaces and a line break this line takes 146 bytes, past the
    // limit of 100. The file is archived right after the write, but no new one is made until the
    // next message.
    write(logger, std::string(120, 'a'));
    ASSERT_EQ(files().size(), 1u);
    auto first = CSDiagLogFileInfo::logFileWithPath(folder() + "/" + files()[0]);
    EXPECT_TRUE(first->isArchived());
    // The mark file must exist in the run that refuses attributes and be absent in the other.
    EXPECT_EQ(std::filesystem::exists(first->markFilePath(CSDiagLogFileInfo::kArchivedAttribute)),
              GetParam());
    // One second on, the new file gets a name of its own, ending in 55-123 where the first has
    // 54-123.
    now = qx::Date(now.timeIntervalSince1970() + 1);
    write(logger, "small");
    ASSERT_EQ(files().size(), 2u);
    EXPECT_EQ(files()[1], app() + " 2026-12-07--23-30-55-123.log");
    EXPECT_FALSE(CSDiagLogFileInfo(folder() + "/" + files()[1]).isArchived());
}

TEST_P(FileLoggerTests, WithTheDefaultsANewFileDeletesTheArchivedOne) {
    auto logger = CSDiagFileLogger::initWithLogFileManager(manager());
    // Unlike the test before, the count and quota limits are left alone, so starting a new file
    // also clears away the archived one.
    logger->setMaximumFileSize(100);
    CSDiagLog::flushLog();
    write(logger, std::string(120, 'a'));
    now = qx::Date(now.timeIntervalSince1970() + 1);
    write(logger, "next");
    EXPECT_EQ(files(), (std::vector<std::string>{app() + " 2026-12-07--23-30-55-123.log"}));
    // No mark file is left behind either.
    std::size_t entries = 0;
    // Counts every entry, since `files()` would not show a leftover mark file.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder()))
        ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST_P(FileLoggerTests, DeletionFollowsTheCountAndTheQuota) {
    struct Case {
        std::uint64_t count, quota;
        bool newestArchived;
        std::size_t kept;
    };
    // Five files of 100 bytes, newest first.
    const Case cases[] = {{0, 0, false, 5},   {2, 0, false, 2},  {0, 250, false, 2},
                          {3, 150, false, 1}, {0, 50, false, 1}, {0, 50, true, 0},
                          {1, 0, false, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + "/" + std::to_string(c.quota));
        // Each case starts with an empty folder, so files kept by the last one do not count.
        std::filesystem::remove_all(folder());
        auto m = manager();
        // Both limits are off while the five files are made, or making one could already delete
        // another.
        m->setMaximumNumberOfLogFiles(0);
        m->setLogFilesDiskQuota(0);
        CSDiagLog::flushLog();
        for (int i = 0; i < 5; ++i) {
            // One second apart, the files get names ending in 54-123 to 58-123, so their order by
            // age is clear.
            now = qx::Date(1796686254.123 + i);
            // The new file is rewritten with exactly 100 bytes, which keeps the quota sums simple.
            std::ofstream(m->createNewLogFile()) << std::string(100, 'x');
        }
        if (c.newestArchived) CSDiagLogFileInfo(m->sortedLogFilePaths()[0]).setIsArchived(true);
        m->setMaximumNumberOfLogFiles(c.count);
        m->setLogFilesDiskQuota(c.quota);
        CSDiagLog::flushLog();
        m->deleteOldLogFiles();
        EXPECT_EQ(files().size(), c.kept);
        // Whatever is kept must include the newest file. With nothing kept there is no first name
        // to read.
        if (c.kept) EXPECT_EQ(m->sortedLogFileNames()[0], app() + " 2026-12-07--23-30-58-123.log");
    }
}

TEST_P(FileLoggerTests, AFileOlderThanTheRollingFrequencyIsNotReused) {
    auto m = manager();
    m->setMaximumNumberOfLogFiles(0);
    CSDiagLog::flushLog();
    const std::string old = m->createNewLogFile();
    // The file was born now by the system clock; the wall clock says 25 hours later.
    now = qx::Date(qx::Date(0).timeIntervalSince1970() + std::time(nullptr) + 25 * 3600);
    auto logger = CSDiagFileLogger::initWithLogFileManager(m);
    // Asking for the current file is enough to make the logger choose one; no message is needed.
    // The old file is past the default rolling frequency, so it is passed over and archived.
    EXPECT_NE(logger->currentLogFileInfo()->filePath(), old);
    EXPECT_TRUE(CSDiagLogFileInfo(old).isArchived());

    // A young one is reused.
    now = qx::Date(std::time(nullptr) + 60.0);
    auto second = CSDiagFileLogger::initWithLogFileManager(m);
    EXPECT_EQ(second->currentLogFileInfo()->filePath(), logger->currentLogFileInfo()->filePath());
}

TEST_P(FileLoggerTests, ACurrentFileDeletedFromOutsideRolls) {
    auto m = manager();
    m->setMaximumNumberOfLogFiles(0);
    CSDiagLog::flushLog();
    auto logger = CSDiagFileLogger::initWithLogFileManager(m);
    write(logger, "before");
    ASSERT_EQ(files().size(), 1u);
    // The logger still has the file open. Without noticing the removal it would go on writing to a
    // file that no longer has a name, and "after" would be lost.
    std::filesystem::remove(folder() + "/" + files()[0]);
    now = qx::Date(now.timeIntervalSince1970() + 1);
    write(logger, "after");
    ASSERT_EQ(files().size(), 1u);
    EXPECT_NE(read(folder() + "/" + files()[0]).find("after"), std::string::npos);
}

namespace {
// Tells when the logger rolled a file.
class RollWatchingManager : public CSDiagLogFileManagerDefault {
public:
    using CSDiagLogFileManagerDefault::CSDiagLogFileManagerDefault;
    // The path is stored before the signal, so a test that has waited on `done` reads the finished
    // value.
    void didRollAndArchiveLogFile(const std::string& path) override {
        rolled = path;
        done.signal();
    }
    std::string rolled;
    // Starts at zero, so a wait blocks until a roll. A roll that comes before the wait is not
    // missed, as the signal is counted.
    qx::dispatch::Semaphore done{0};
};
} // namespace

TEST_P(FileLoggerTests, RenamingTheOpenFileFromOutsideRollsWithoutAnotherMessage) {
    auto m = std::make_shared<RollWatchingManager>(folder());
    m->setMaximumNumberOfLogFiles(0);
    CSDiagLog::flushLog();
    auto logger = CSDiagFileLogger::initWithLogFileManager(m);
    write(logger, "before");
    ASSERT_EQ(files().size(), 1u);
    const std::string path = folder() + "/" + files()[0];
    // An open file follows its rename, so the logger's handle now leads to the moved file. The
    // manager must be told of the roll before any other message is written.
    std::filesystem::rename(path, home.file("moved away.txt"));
    ASSERT_TRUE(m->done.wait(std::chrono::seconds(30))); // told by the file watch
    EXPECT_EQ(m->rolled, path);
    write(logger, "after");
    ASSERT_EQ(files().size(), 1u);
    EXPECT_NE(read(folder() + "/" + files()[0]).find("after"), std::string::npos);
    // The new message must not reach the moved file through the old handle.
    EXPECT_EQ(read(home.file("moved away.txt")).find("after"), std::string::npos);
}

TEST_P(FileLoggerTests, TheOpenFileRollsByAgeOnTheManualClock) {
    auto clock = std::make_shared<qx::dispatch::ManualClock>();
    qx::dispatch::Clock::setCurrent(clock);
    // Declared before the manager and the logger, so it is destroyed after them. The clock is put
    // back even when an `ASSERT` leaves the test early.
    struct RestoreClock {
        ~RestoreClock() { qx::dispatch::Clock::setCurrent(nullptr); }
    } restore;
    // Files are born by the system clock; the wall clock starts there and moves with the
    // manual clock.
    const double born = static_cast<double>(std::time(nullptr));
    now = qx::Date(born);
    auto m = std::make_shared<RollWatchingManager>(folder());
    m->setMaximumNumberOfLogFiles(0);
    CSDiagLog::flushLog();
    auto logger = CSDiagFileLogger::initWithLogFileManager(m);
    logger->setRollingFrequency(60);
    EXPECT_EQ(logger->rollingFrequency(), 60); // waits until the setting is in place
    write(logger, "young");
    ASSERT_EQ(files().size(), 1u);
    const std::string path = folder() + "/" + files()[0];
    // The wall clock moves first: advancing the manual clock can fire the timer, and by then the
    // file must already look 65 seconds old, past the limit of 60.
    now = qx::Date(born + 65);
    clock->advance(std::chrono::seconds(65));
    // The 30 seconds are real time, an upper bound so that a roll that never happens fails the
    // test and does not hang it.
    ASSERT_TRUE(m->done.wait(std::chrono::seconds(30))); // rolled by the timer, no message
    EXPECT_EQ(m->rolled, path);
    EXPECT_TRUE(CSDiagLogFileInfo(path).isArchived());
    write(logger, "next");
    EXPECT_EQ(files().size(), 2u);
    EXPECT_EQ(read(path).find("next"), std::string::npos);
}

TEST_P(FileLoggerTests, AFileRecordDescribesItsAttributes) {
    const std::string path = home.file("described.log");
    std::ofstream(path) << "12345";
    CSDiagLogFileInfo info(path);
    const auto& attributes = info.fileAttributes();
    // The five characters written above.
    EXPECT_EQ(attributes.get("NSFileSize").int64Or(-1), 5);
    EXPECT_EQ(attributes.get("NSFileType").stringOr(), "NSFileTypeRegular");
    EXPECT_TRUE(attributes.get("NSFileModificationDate").date());
    const std::string text = info.description();
    for (const char* key : {"filePath", "fileName", "fileAttributes", "creationDate",
                            "modificationDate", "fileSize", "age", "isArchived"})
        EXPECT_NE(text.find(key), std::string::npos) << key;
    EXPECT_NE(text.find("described.log"), std::string::npos);
    // A file that does not exist gives an empty set of attributes, not an error.
    EXPECT_TRUE(CSDiagLogFileInfo(home.file("missing.log")).fileAttributes().empty());
}

TEST_P(FileLoggerTests, TwoFilesInOneMillisecondGetACounter) {
    auto m = manager();
    m->setMaximumNumberOfLogFiles(0);
    m->setLogFilesDiskQuota(0);
    CSDiagLog::flushLog();
    // `now` stays the same, so both calls want the same name and the second has to add a counter.
    m->createNewLogFile();
    m->createNewLogFile();
    // The file with the counter was made second but sorts first, because a space comes before a
    // dot.
    EXPECT_EQ(files(), (std::vector<std::string>{app() + " 2026-12-07--23-30-54-123 2.log",
                                                 app() + " 2026-12-07--23-30-54-123.log"}));
}

TEST_P(FileLoggerTests, OnlyTheFirstTenWriteFailuresAreTold) {
    auto logger = CSDiagFileLogger::initWithLogFileManager(manager());
    // The failure count is shared by all loggers, so failures from an earlier test would shift
    // which message is the last one told.
    CSDiagFileLogger::resetWriteFailureCount();
    // Fails as a real write would, with -1 and `errno` set. `TearDown` puts the normal function
    // back.
    CSDiagFileLogger::setWriteFunction([](int, const void*, std::size_t) -> long {
        errno = EIO;
        return -1;
    });
    std::vector<std::string> told;
    // The sink returned here is the one in use before, and it is restored ahead of the checks so
    // that a failing `ASSERT` cannot leave the lambda installed with a dead `told`.
    auto previous = qx::Log::setSink([&](const std::string& line) { told.push_back(line); });
    for (int i = 0; i < 11; ++i)
        write(logger, "lost " + std::to_string(i));
    qx::Log::setSink(previous);
    ASSERT_EQ(told.size(), 11u);
    // Index 9 is the tenth failure, still told in the usual form; `rfind` from position 0 tests
    // for the prefix. The eleventh gives the closing notice.
    EXPECT_EQ(told[9].rfind("DiagFileLogger.logMessage: ", 0), 0u);
    EXPECT_EQ(told[10], "DiagFileLogger.logMessage: Too many exceptions -- will not log any more "
                        "of them.");
}

// The name function ends each test's name in Attribute or MarkFile, so a failure shows which kind
// of mark was in use.
INSTANTIATE_TEST_SUITE_P(ArchivedMark, FileLoggerTests, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "MarkFile" : "Attribute"; });
