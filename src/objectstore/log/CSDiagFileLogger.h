#pragma once
// The file logger: writes each message as a line into the current log file, rolls to a new
// file when the current one is too big, too old, or deleted or renamed from outside, marks
// finished files archived, and lets the manager delete old files.
#include "objectstore/log/CSDiagLogFileManager.h"
#include "objectstore/log/CSDiagLogMessage.h"
#include "objectstore/log/CSFileVanishWatch.h"

#include "platform/dispatch/Timer.h"
#include "platform/foundation/DateFormatter.h"

#include <functional>
#include <memory>

// "yyyy/MM/dd HH:mm:ss:SSS  text" in the process's zone.
class CSDiagLogFileFormatterDefault : public CSDiagLogFormatter {
public:
    CSDiagLogFileFormatterDefault();
    explicit CSDiagLogFileFormatterDefault(std::shared_ptr<qx::DateFormatter> formatter)
        : dateFormatter_(std::move(formatter)) {}
    std::optional<std::string> formatLogMessage(const CSDiagLogMessage& message) override;

private:
    std::shared_ptr<qx::DateFormatter> dateFormatter_;
};

class CSDiagFileLogger : public CSDiagAbstractLogger {
public:
    static std::shared_ptr<CSDiagFileLogger> create(); // a new default manager
    static std::shared_ptr<CSDiagFileLogger>
    initWithLogFileManager(std::shared_ptr<CSDiagLogFileManager> manager);
    ~CSDiagFileLogger() override;

    std::uint64_t maximumFileSize() const;
    void setMaximumFileSize(std::uint64_t bytes);
    double rollingFrequency() const;
    void setRollingFrequency(double seconds);
    bool doNotReuseLogFiles = false;
    bool automaticallyAppendNewlineForCustomFormatters = true;

    const std::shared_ptr<CSDiagLogFileManager>& logFileManager() const { return manager_; }
    // The file being written (chosen or created when none is held); on the logger's queue.
    std::shared_ptr<CSDiagLogFileInfo> currentLogFileInfo();
    void rollLogFile() { rollLogFileWithCompletionBlock(nullptr); }
    void rollLogFileWithCompletionBlock(std::function<void()> completion);

    void logMessage(const CSDiagLogMessage& message) override;
    void willRemoveLogger() override { rollLogFileNow(); }
    void flush() override;

    // Tests: the write call, to make writes fail.
    using WriteFunction = std::function<long(int fd, const void* bytes, std::size_t size)>;
    static void setWriteFunction(WriteFunction write);
    static void resetWriteFailureCount();

private:
    CSDiagFileLogger();
    void rollLogFileNow();
    bool openCurrentFile();
    void maybeRollBySize();
    // Sets the one-shot roll timer for the current file's creation date plus the rolling
    // frequency (on the replaceable clock); cancels any earlier one.
    void scheduleTimerToRollLogFileDueToAge();
    // Rolls the open file once it has reached the rolling frequency, else sets the timer again.
    void maybeRollLogFileDueToAge();
    void cancelRollingTimer();

    std::shared_ptr<CSDiagLogFileManager> manager_;
    std::shared_ptr<CSDiagLogFileInfo> current_;
    int fd_ = -1;
    std::unique_ptr<CSFileVanishWatch> watch_;
    std::shared_ptr<qx::dispatch::Timer> rollingTimer;
    std::uint64_t maximumFileSize_ = 5 * 1024 * 1024;
    double rollingFrequency_ = 24 * 60 * 60;
};
