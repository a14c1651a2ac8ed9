#pragma once
// The dispatcher of the client's logging: any thread logs; every message is handed, on the one
// global logging queue, to each logger whose level mask shares a bit with the message's flag,
// on that logger's own queue. At most 1000 messages wait at once; error lines are delivered
// before the statement returns.
#include "objectstore/log/CSDiagLogMessage.h"

#include "platform/dispatch/Group.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct CSDiagLoggerInformation {
    std::shared_ptr<CSDiagLogger> logger;
    std::uint64_t level = 0;
};

class CSDiagLog {
public:
    static constexpr std::uint64_t kAllLevels = ~0ull;

    static void addLogger(std::shared_ptr<CSDiagLogger> logger, std::uint64_t level = kAllLevels);
    static void removeLogger(const std::shared_ptr<CSDiagLogger>& logger);
    static void removeAllLoggers();
    static std::vector<std::shared_ptr<CSDiagLogger>> allLoggers();
    static std::vector<CSDiagLoggerInformation> allLoggersWithLevel();
    // Nothing for an empty text; asynchronous = false waits until every logger wrote it.
    static void log(bool asynchronous, std::string message, std::uint64_t level, std::uint64_t flag,
                    std::int64_t context, const char* file, const char* function,
                    std::uint64_t line, std::string tag = {});
    static void log(bool asynchronous, CSDiagLogMessage message);
    static void flushLog();
    static const qx::dispatch::QueuePtr& loggingQueue();
    static bool isOnGlobalLoggingQueue();

    // The processor count that chooses one-by-one or parallel delivery (tests set 1).
    static void setProcessorCount(unsigned count);

private:
    struct Node {
        std::shared_ptr<CSDiagLogger> logger;
        qx::dispatch::QueuePtr queue;
        std::uint64_t level = 0;
    };
    struct State;
    static State& state();
    static void dispatch(const CSDiagLogMessage& message);
};
