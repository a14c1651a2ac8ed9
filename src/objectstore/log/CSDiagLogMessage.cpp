/*
 * Fills in where a log message came from, and gives loggers their queue and formatter handling. A
 * message records the current thread and queue while it is built, so it has to be constructed on
 * the thread that logs. A logger's formatter is fetched and replaced on the logger's own queue,
 * reached through the global logging queue.
 */
#include "objectstore/log/CSDiagLogMessage.h"

#include "objectstore/log/CSDiagLog.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

std::string CSDiagExtractFileNameWithoutExtension(const std::string& path) {
    if (path.empty()) return {};
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return path;
    const std::string name = path.substr(slash + 1);
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

CSDiagLogMessage::CSDiagLogMessage(std::string text, std::uint64_t levelMask, std::uint64_t flagBit,
                                   std::int64_t contextValue, std::string filePath,
                                   std::string functionName, std::uint64_t lineNumber,
                                   std::string tagText, std::int64_t optionBits,
                                   std::optional<qx::Date> when)
    : message(std::move(text)), level(levelMask), flag(flagBit), context(contextValue),
      file(std::move(filePath)), function(std::move(functionName)), line(lineNumber),
      tag(std::move(tagText)), options(optionBits), timestamp(when ? *when : qx::Date::now()) {
    // Unlike CSDiagExtractFileNameWithoutExtension(), this also drops the extension when there is
    // no slash: "a.cpp" gives "a" here and "a.cpp" there.
    const auto slash = file.rfind('/');
    const std::string last = slash == std::string::npos ? file : file.substr(slash + 1);
    const auto dot = last.rfind('.');
    fileName = dot == std::string::npos ? last : last.substr(0, dot);
    threadID = std::to_string(static_cast<unsigned long long>(::syscall(SYS_gettid)));
    char name[64] = {};
    if (pthread_getname_np(pthread_self(), name, sizeof name) == 0) threadName = name;
    if (auto queue = qx::dispatch::Queue::current()) queueLabel = queue->label();
}

// name_ is declared before queue_ and so is already set when the queue takes its label; the fields
// must keep that order.
CSDiagAbstractLogger::CSDiagAbstractLogger(std::string name)
    : name_(std::move(name)), queue_(qx::dispatch::Queue::serial(name_)) {
    // The logger's own address is the key, which lets isOnInternalLoggerQueue() tell this queue
    // from another logger's.
    queue_->setSpecific(this, this);
}

std::shared_ptr<CSDiagLogFormatter> CSDiagAbstractLogger::logFormatter() const {
    std::shared_ptr<CSDiagLogFormatter> result;
    // Waits on both queues, so it must not be called from the logger's own queue, which would be
    // waiting for itself.
    CSDiagLog::loggingQueue()->sync([&] { queue_->sync([&] { result = formatter_; }); });
    return result;
}

void CSDiagAbstractLogger::setLogFormatter(std::shared_ptr<CSDiagLogFormatter> formatter) {
    auto self = shared_from_this();
    CSDiagLog::loggingQueue()->async([self, formatter] {
        self->queue_->async([self, formatter] {
            if (self->formatter_ == formatter) return;
            // The old formatter is told while it is still set, the new one once it is in place.
            // Null only removes the old one.
            if (self->formatter_) self->formatter_->willRemoveFromLogger(*self);
            self->formatter_ = formatter;
            if (formatter) formatter->didAddToLogger(*self, self->queue_);
        });
    });
}

bool CSDiagAbstractLogger::isOnGlobalLoggingQueue() const {
    return CSDiagLog::isOnGlobalLoggingQueue();
}

bool CSDiagAbstractLogger::isOnInternalLoggerQueue() const {
    return qx::dispatch::Queue::currentSpecific(this) == this;
}
