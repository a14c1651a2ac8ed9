/*
 * Passes messages from any thread through one serial queue to the registered loggers. Producers
 * take a slot from a semaphore, the serial queue fixes the order, and dispatch() hands the message
 * to the matching loggers and returns the slot once they are done. Changes to the logger list run
 * on the same queue, so the list needs no lock and a change applies to the messages queued after
 * it.
 */
#include "objectstore/log/CSDiagLog.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

namespace {
// Its address serves as the key and as the value that marks the logging queue; the 0 has no
// meaning.
const char kGlobalQueueKey = 0;
} // namespace

struct CSDiagLog::State {
    qx::dispatch::QueuePtr queue = qx::dispatch::Queue::serial("cs.diag.logging");
    qx::dispatch::Group group;
    qx::dispatch::Semaphore pending{1000};
    // hardware_concurrency() may answer 0 when the count is unknown, hence the floor of 1.
    std::atomic<unsigned> processors{std::max(1u, std::thread::hardware_concurrency())};
    std::vector<Node> loggers; // touched on the global queue only
    State() {
        queue->setSpecific(&kGlobalQueueKey, const_cast<char*>(&kGlobalQueueKey));
        loggers.reserve(4);
    }
};

CSDiagLog::State& CSDiagLog::state() {
    // Lives for the process; flushes every logger when the process exits.
    static State* instance = [] {
        // Not deleted, so the queue and loggers still exist when the exit handler flushes them.
        auto* s = new State();
        std::atexit([] { CSDiagLog::flushLog(); });
        return s;
    }();
    return *instance;
}

const qx::dispatch::QueuePtr& CSDiagLog::loggingQueue() {
    return state().queue;
}

bool CSDiagLog::isOnGlobalLoggingQueue() {
    return qx::dispatch::Queue::currentSpecific(&kGlobalQueueKey) == &kGlobalQueueKey;
}

void CSDiagLog::setProcessorCount(unsigned count) {
    state().processors = std::max(1u, count);
}

void CSDiagLog::addLogger(std::shared_ptr<CSDiagLogger> logger, std::uint64_t level) {
    if (!logger) return;
    auto& s = state();
    s.queue->async([&s, logger, level] {
        // The same logger may be added again with another level; it then gets a message once for
        // each entry whose mask matches.
        for (const auto& node : s.loggers)
            if (node.logger == logger && node.level == level) return;
        auto queue = logger->loggerQueue();
        // A logger without a queue gets one of its own, kept in its node.
        if (!queue) queue = qx::dispatch::Queue::serial(logger->loggerName());
        s.loggers.push_back({logger, queue, level});
        queue->async([logger] { logger->didAddLogger(); });
    });
}

void CSDiagLog::removeLogger(const std::shared_ptr<CSDiagLogger>& logger) {
    if (!logger) return;
    auto& s = state();
    s.queue->async([&s, logger] {
        auto it = std::find_if(s.loggers.begin(), s.loggers.end(),
                               [&](const Node& node) { return node.logger == logger; });
        if (it == s.loggers.end()) return;
        // Queued on the logger's queue, where earlier messages have already been written; the
        // captured pointer keeps the logger alive after the node is erased.
        it->queue->async([logger] { logger->willRemoveLogger(); });
        s.loggers.erase(it);
    });
}

void CSDiagLog::removeAllLoggers() {
    auto& s = state();
    s.queue->async([&s] {
        for (const auto& node : s.loggers)
            node.queue->async([logger = node.logger] { logger->willRemoveLogger(); });
        s.loggers.clear();
    });
}

std::vector<std::shared_ptr<CSDiagLogger>> CSDiagLog::allLoggers() {
    std::vector<std::shared_ptr<CSDiagLogger>> out;
    auto& s = state();
    // Waits for the logging queue, so it must not be called on that queue.
    s.queue->sync([&] {
        for (const auto& node : s.loggers)
            out.push_back(node.logger);
    });
    return out;
}

std::vector<CSDiagLoggerInformation> CSDiagLog::allLoggersWithLevel() {
    std::vector<CSDiagLoggerInformation> out;
    auto& s = state();
    s.queue->sync([&] {
        for (const auto& node : s.loggers)
            out.push_back({node.logger, node.level});
    });
    return out;
}

void CSDiagLog::log(bool asynchronous, std::string message, std::uint64_t level, std::uint64_t flag,
                    std::int64_t context, const char* file, const char* function,
                    std::uint64_t line, std::string tag) {
    // Returns before a slot is taken, so there is none to give back.
    if (message.empty()) return;
    log(asynchronous, CSDiagLogMessage(std::move(message), level, flag, context, file ? file : "",
                                       function ? function : "", line, std::move(tag)));
}

void CSDiagLog::log(bool asynchronous, CSDiagLogMessage message) {
    auto& s = state();
    // dispatch() gives the slot back, so each wait needs exactly one dispatch. A logger must not
    // log synchronously from logMessage(): the logging queue is waiting for that logger.
    s.pending.wait(); // a producer waits while 1000 messages are on their way
    auto step = [message = std::move(message)] { dispatch(message); };
    if (asynchronous)
        s.queue->async(std::move(step));
    else
        s.queue->sync(step);
}

void CSDiagLog::dispatch(const CSDiagLogMessage& message) {
    auto& s = state();
    // The logger's mask decides, not the message's own level: flag 4 passes mask 7 (7 & 4 = 4) but
    // not mask 3 (3 & 4 = 0).
    if (s.processors < 2) {
        for (const auto& node : s.loggers)
            if (node.level & message.flag)
                node.queue->sync([&] { node.logger->logMessage(message); });
    } else {
        for (const auto& node : s.loggers)
            if (node.level & message.flag)
                s.group.async(node.queue,
                              [logger = node.logger, message] { logger->logMessage(message); });
        // Waiting here keeps a fast logger from running ahead to the next message, and makes a
        // synchronous log() return after the writing.
        s.group.wait();
    }
    s.pending.signal();
}

void CSDiagLog::flushLog() {
    auto& s = state();
    // Going through the logging queue puts the flush behind the messages already queued; the wait
    // ends when the loggers have flushed.
    s.queue->sync([&s] {
        for (const auto& node : s.loggers)
            s.group.async(node.queue, [logger = node.logger] { logger->flush(); });
        s.group.wait();
    });
}
