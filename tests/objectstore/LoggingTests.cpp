// The client's logging dispatcher, console logger and switch.
#include "objectstore/CSLog.h"
#include "objectstore/log/CSDiagFileLogger.h"
#include "objectstore/log/CSDiagLog.h"
#include "objectstore/log/CSNSLogger.h"
#include "platform/foundation/Log.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <mutex>

namespace {

// Records what reaches it, with its name, into a shared list.
class RecordingLogger : public CSDiagAbstractLogger {
public:
    RecordingLogger(std::string name, std::shared_ptr<std::vector<std::string>> sink,
                    std::shared_ptr<std::mutex> mutex)
        : CSDiagAbstractLogger(std::move(name)), sink_(std::move(sink)), mutex_(std::move(mutex)) {}
    // The loggers of a test append to one list and may be called on different threads, so they
    // share the mutex as well as the list.
    void logMessage(const CSDiagLogMessage& message) override {
        std::lock_guard lock(*mutex_);
        sink_->push_back(loggerName() + ":" + message.message);
    }

private:
    // Shared ownership keeps the list and mutex alive for as long as a logger that writes to them
    // exists, even past the end of the fixture.
    std::shared_ptr<std::vector<std::string>> sink_;
    std::shared_ptr<std::mutex> mutex_;
};

class LoggingTests : public ::testing::Test {
protected:
    void SetUp() override { CSDiagLog::removeAllLoggers(); }
    // The registry, processor count, free space test and switch are reached through static calls
    // and outlive a test, so they are put back here for the next one.
    void TearDown() override {
        CSDiagLog::removeAllLoggers();
        CSDiagLog::flushLog();
        CSDiagLog::setProcessorCount(4);
        CSLog::setFreeSpaceTest(nullptr);
        CSLog::disableLog();
    }
    std::shared_ptr<RecordingLogger> logger(const std::string& name) {
        return std::make_shared<RecordingLogger>(name, lines, mutex);
    }
    // The level passed is kAllLevels, so the flag alone decides which loggers match. With async
    // false the tests below read the result without a flush.
    void log(std::uint64_t flag, const std::string& text, bool async = false) {
        CSDiagLog::log(async, text, CSDiagLog::kAllLevels, flag, 0, __FILE__, __func__, __LINE__);
    }
    std::vector<std::string> recorded() {
        std::lock_guard lock(*mutex);
        return *lines;
    }
    std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
};

} // namespace

TEST_F(LoggingTests, MessagesReachTheLoggersWhoseLevelSharesTheirFlag) {
    CSDiagLog::addLogger(logger("debug-only"), CSLogFlagDebug);
    CSDiagLog::addLogger(logger("all"));
    // Each message's text is the number of its own flag, so a recorded line shows which flag got
    // through: the debug message is "8", the one line "debug-only" may hear.
    for (auto flag : {CSLogFlagError, CSLogFlagWarning, CSLogFlagDebug, CSLogFlagVerbose})
        log(flag, std::to_string(flag), /*async=*/true);
    // The messages were queued, so the list is complete only after the flush.
    CSDiagLog::flushLog();
    auto got = recorded();
    // The order between the two loggers is not fixed here. Sorting is by text, which puts "all:16"
    // before "all:2".
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"all:1", "all:16", "all:2", "all:8", "debug-only:8"}));
}

// A registration is a logger together with its level. Repeating the pair adds nothing, while the
// same logger under kAllLevels is a second entry, so one error message matches both and is
// recorded twice.
TEST_F(LoggingTests, TheSameLoggerTwiceIsRegisteredOnceAndWithTwoLevelsHearsTwice) {
    auto once = logger("once");
    CSDiagLog::addLogger(once, CSLogFlagError);
    CSDiagLog::addLogger(once, CSLogFlagError);
    EXPECT_EQ(CSDiagLog::allLoggers().size(), 1u);
    CSDiagLog::addLogger(once, CSDiagLog::kAllLevels);
    EXPECT_EQ(CSDiagLog::allLoggersWithLevel().size(), 2u);
    log(CSLogFlagError, "twice");
    EXPECT_EQ(recorded(), (std::vector<std::string>{"once:twice", "once:twice"}));
    CSDiagLog::addLogger(nullptr); // ignored
    EXPECT_EQ(CSDiagLog::allLoggers().size(), 2u);
}

TEST_F(LoggingTests, AnErrorLineIsWrittenBeforeTheStatementReturns) {
    qx::test::TempHome home;
    CSDiagLog::addLogger(logger("a"));
    CSDiagLog::addLogger(logger("b"));
    // A fixed answer keeps enableLog independent of the space on the machine's disk.
    CSLog::setFreeSpaceTest([] { return true; });
    CSLog::enableLog(); // replaces a and b by the console and file loggers
    // Clearing the registry does not turn the switch off, so CSLogError still dispatches, now to
    // the new "a" alone.
    CSDiagLog::removeAllLoggers();
    CSDiagLog::addLogger(logger("a"));
    CSLogError("the error line");
    // No flush comes before this read, so the line must have been delivered synchronously. The
    // "[Error]: " prefix is not in the text passed above; it is added on the way.
    EXPECT_EQ(recorded(), (std::vector<std::string>{"a:[Error]: the error line"}));
}

// With a count of 1 the order can be compared without sorting: m1 reaches all three loggers before
// m2 reaches the first.
TEST_F(LoggingTests, OnOneProcessorLoggersWriteInRegistrationOrder) {
    CSDiagLog::setProcessorCount(1);
    for (const char* name : {"first", "second", "third"})
        CSDiagLog::addLogger(logger(name));
    log(CSLogFlagWarning, "m1", true);
    log(CSLogFlagWarning, "m2", true);
    CSDiagLog::flushLog();
    EXPECT_EQ(recorded(), (std::vector<std::string>{"first:m1", "second:m1", "third:m1", "first:m2",
                                                    "second:m2", "third:m2"}));
}

TEST_F(LoggingTests, EnableLogTwiceLeavesOneConsoleAndOneFileLogger) {
    qx::test::TempHome home;
    CSDiagLog::addLogger(logger("old"));
    CSLog::setFreeSpaceTest([] { return true; });
    CSLog::enableLog();
    // The second call must replace the pair from the first instead of adding to it, which would
    // leave four loggers.
    CSLog::enableLog();
    EXPECT_TRUE(CSLog::isLogEnable());
    auto loggers = CSDiagLog::allLoggers();
    ASSERT_EQ(loggers.size(), 2u);
    EXPECT_EQ(loggers[0], CSNSLogger::sharedInstance());
    EXPECT_TRUE(std::dynamic_pointer_cast<CSDiagFileLogger>(loggers[1]));
    // The file logger is unregistered while the temporary home still exists; TearDown runs only
    // after home has been destroyed.
    CSDiagLog::removeAllLoggers();
}

TEST_F(LoggingTests, WithoutFreeSpaceLoggingStaysOffAndTheRegistryUnchanged) {
    auto kept = logger("kept");
    CSDiagLog::addLogger(kept);
    CSLog::setFreeSpaceTest([] { return false; });
    CSLog::enableLog();
    EXPECT_FALSE(CSLog::isLogEnable());
    EXPECT_EQ(CSDiagLog::allLoggers(), (std::vector<std::shared_ptr<CSDiagLogger>>{kept}));
    // "kept" is still registered and would record this line, so the empty list shows that the
    // switch stops it before the dispatcher.
    CSLogError("not evaluated");
    EXPECT_TRUE(recorded().empty());
}

TEST_F(LoggingTests, TheConsoleLoggerWritesThroughThePlatformLog) {
    std::vector<std::string> written;
    // The sink refers to a local vector, so the previous sink must be back in place before the
    // test returns.
    auto previous = qx::Log::setSink([&](const std::string& line) { written.push_back(line); });
    CSDiagLog::addLogger(CSNSLogger::sharedInstance());
    log(CSLogFlagError, "to the console");
    qx::Log::setSink(previous);
    EXPECT_EQ(written, (std::vector<std::string>{"to the console"}));
}

TEST_F(LoggingTests, MessagesKnowTheirFileNameWithoutExtension) {
    const struct {
        const char* path;
        const char* name;
    } cases[] = {{"/src/objectstore/CSClient.cpp", "CSClient"},
                 {"/a/b/Makefile", "Makefile"},
                 {"dir/archive.tar.gz", "archive.tar"},
                 {"", ""}};
    for (const auto& c : cases) {
        CSDiagLogMessage message("m", 0, 1, 0, c.path, "f", 1);
        EXPECT_EQ(message.fileName, c.name) << c.path;
        EXPECT_FALSE(message.threadID.empty());
    }
    // The free function drops the extension only when the path has a slash: "/x/y/name.ext" gives
    // "name", but "noslash.ext" comes back whole.
    EXPECT_EQ(CSDiagExtractFileNameWithoutExtension("/x/y/name.ext"), "name");
    EXPECT_EQ(CSDiagExtractFileNameWithoutExtension("noslash.ext"), "noslash.ext");
    EXPECT_EQ(CSDiagExtractFileNameWithoutExtension(""), "");
}
