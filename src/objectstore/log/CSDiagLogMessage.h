#pragma once
// One log event of the client's logging framework, and the logger and formatter interfaces.
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Date.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class CSDiagLogMessage {
public:
    // options: 1 keep a private copy of file, 2 of function, 4 keep the caller's text (copies
    // are what C++ values are anyway; the bits are kept for callers that read them back).
    CSDiagLogMessage(std::string message, std::uint64_t level, std::uint64_t flag,
                     std::int64_t context, std::string file, std::string function,
                     std::uint64_t line, std::string tag = {}, std::int64_t options = 0,
                     std::optional<qx::Date> timestamp = std::nullopt);

    std::string message;
    std::uint64_t level = 0;
    std::uint64_t flag = 0;
    std::int64_t context = 0;
    std::string file;
    std::string fileName; // last path component without its extension
    std::string function;
    std::uint64_t line = 0;
    std::string tag;
    std::int64_t options = 0;
    qx::Date timestamp;
    std::string threadID;   // the kernel's thread id, decimal
    std::string threadName; // empty when the thread has none
    std::string queueLabel; // the dispatch queue current at construction
};

// The text between the last "/" and the last "." after it (the rest when no "." follows; the
// whole text when there is no "/"); empty for an empty path.
std::string CSDiagExtractFileNameWithoutExtension(const std::string& path);

class CSDiagLogger;

class CSDiagLogFormatter {
public:
    virtual ~CSDiagLogFormatter() = default;
    // None drops the message for the logger.
    virtual std::optional<std::string> formatLogMessage(const CSDiagLogMessage& message) = 0;
    virtual void didAddToLogger(CSDiagLogger&, const qx::dispatch::QueuePtr&) {}
    virtual void willRemoveFromLogger(CSDiagLogger&) {}
};

// A logger: called only on its own serial queue, one message at a time.
class CSDiagLogger {
public:
    virtual ~CSDiagLogger() = default;
    virtual void logMessage(const CSDiagLogMessage& message) = 0;
    virtual std::shared_ptr<CSDiagLogFormatter> logFormatter() const = 0;
    virtual void setLogFormatter(std::shared_ptr<CSDiagLogFormatter> formatter) = 0;
    virtual void didAddLogger() {}
    virtual void willRemoveLogger() {}
    virtual void flush() {}
    // None: the dispatcher makes a serial queue labelled with the logger's name.
    virtual qx::dispatch::QueuePtr loggerQueue() const { return nullptr; }
    virtual std::string loggerName() const = 0;
};

// Base of the loggers: its own serial queue labelled with its name, and the formatter, replaced
// on that queue after a pass through the global logging queue.
class CSDiagAbstractLogger : public CSDiagLogger,
                             public std::enable_shared_from_this<CSDiagAbstractLogger> {
public:
    explicit CSDiagAbstractLogger(std::string name);
    void logMessage(const CSDiagLogMessage&) override {}
    std::shared_ptr<CSDiagLogFormatter> logFormatter() const override;
    void setLogFormatter(std::shared_ptr<CSDiagLogFormatter> formatter) override;
    qx::dispatch::QueuePtr loggerQueue() const override { return queue_; }
    std::string loggerName() const override { return name_; }
    bool isOnGlobalLoggingQueue() const;
    bool isOnInternalLoggerQueue() const;

protected:
    // Read on the logger's queue only.
    std::shared_ptr<CSDiagLogFormatter> formatter_;

private:
    std::string name_;
    qx::dispatch::QueuePtr queue_;
};
