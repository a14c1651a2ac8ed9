/*
 * Formats messages and appends them to a log file that is opened when the first message needs it
 * and closed when it is rolled. Open descriptor, file info, vanish watch and roll timer belong
 * together: openCurrentFile() sets them up and rollLogFileNow() takes them down, after which the
 * next message chooses or creates a file. This state has no lock and is meant to be touched on the
 * logger's queue. Settings changed from outside travel through the global logging queue first and
 * then the logger's queue, which keeps them in order with the messages.
 */
#include "objectstore/log/CSDiagFileLogger.h"

#include "objectstore/log/CSDiagLog.h"
#include "platform/foundation/Log.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::mutex writeHookMutex;
CSDiagFileLogger::WriteFunction writeHook;
std::atomic<int> writeFailures{0}; // process-wide

long writeBytes(int fd, const void* bytes, std::size_t size) {
    // Held during the write itself, so writes of all file loggers in the process take turns, and a
    // hook must not call setWriteFunction().
    std::lock_guard lock(writeHookMutex);
    if (writeHook) return writeHook(fd, bytes, size);
    return ::write(fd, bytes, size);
}

// The first ten failures are told in the platform log; the rest are dropped.
void reportWriteFailure(const std::string& what) {
    // The result of the atomic increment is used, so two threads get different counts and one of
    // them alone sees 10.
    const int count = ++writeFailures;
    if (count > 10) return;
    qx::Log::write("DiagFileLogger.logMessage: " + what);
    if (count == 10)
        qx::Log::write("DiagFileLogger.logMessage: Too many exceptions -- will not log any more "
                       "of them.");
}

// The path still names the open file (it was neither deleted nor renamed away).
bool stillInPlace(int fd, const std::string& path) {
    struct stat open {
    }, named{};
    // Both numbers are compared because an inode number is unique only within its device.
    return ::fstat(fd, &open) == 0 && ::stat(path.c_str(), &named) == 0 &&
           open.st_ino == named.st_ino && open.st_dev == named.st_dev;
}

} // namespace

CSDiagLogFileFormatterDefault::CSDiagLogFileFormatterDefault()
    : dateFormatter_(std::make_shared<qx::DateFormatter>("yyyy/MM/dd HH:mm:ss:SSS")) {}

std::optional<std::string>
CSDiagLogFileFormatterDefault::formatLogMessage(const CSDiagLogMessage& message) {
    return dateFormatter_->stringFromDate(message.timestamp) + "  " + message.message;
}

void CSDiagFileLogger::setWriteFunction(WriteFunction write) {
    std::lock_guard lock(writeHookMutex);
    writeHook = std::move(write);
}

void CSDiagFileLogger::resetWriteFailureCount() {
    writeFailures = 0;
}

CSDiagFileLogger::CSDiagFileLogger() : CSDiagAbstractLogger("diag.logging.fileLogger") {
    formatter_ = std::make_shared<CSDiagLogFileFormatterDefault>();
}

std::shared_ptr<CSDiagFileLogger> CSDiagFileLogger::create() {
    return initWithLogFileManager(std::make_shared<CSDiagLogFileManagerDefault>());
}

std::shared_ptr<CSDiagFileLogger>
CSDiagFileLogger::initWithLogFileManager(std::shared_ptr<CSDiagLogFileManager> manager) {
    auto logger = std::shared_ptr<CSDiagFileLogger>(new CSDiagFileLogger());
    logger->manager_ = std::move(manager);
    return logger;
}

// Closes the file without marking it archived, so a later logger may go on writing to it.
CSDiagFileLogger::~CSDiagFileLogger() {
    cancelRollingTimer();
    watch_.reset();
    if (fd_ >= 0) {
        ::fsync(fd_);
        ::close(fd_);
    }
}

std::uint64_t CSDiagFileLogger::maximumFileSize() const {
    std::uint64_t value = 0;
    // Passing through both queues lets changes and messages queued earlier take effect first. Not
    // to be called on the logging queue, which would then wait for itself.
    CSDiagLog::loggingQueue()->sync(
        [&] { loggerQueue()->sync([&] { value = maximumFileSize_; }); });
    return value;
}

void CSDiagFileLogger::setMaximumFileSize(std::uint64_t bytes) {
    auto self = std::static_pointer_cast<CSDiagFileLogger>(shared_from_this());
    // Messages already on the logging queue are still written under the old limit. The captured
    // self keeps the logger alive until the change has run.
    CSDiagLog::loggingQueue()->async([self, bytes] {
        self->loggerQueue()->async([self, bytes] {
            self->maximumFileSize_ = bytes;
            self->maybeRollBySize();
        });
    });
}

double CSDiagFileLogger::rollingFrequency() const {
    double value = 0;
    CSDiagLog::loggingQueue()->sync(
        [&] { loggerQueue()->sync([&] { value = rollingFrequency_; }); });
    return value;
}

void CSDiagFileLogger::setRollingFrequency(double seconds) {
    // The open file is measured against the new frequency at once (and its timer set anew).
    auto self = std::static_pointer_cast<CSDiagFileLogger>(shared_from_this());
    CSDiagLog::loggingQueue()->async([self, seconds] {
        self->loggerQueue()->async([self, seconds] {
            self->rollingFrequency_ = seconds;
            self->maybeRollLogFileDueToAge();
        });
    });
}

void CSDiagFileLogger::cancelRollingTimer() {
    if (rollingTimer) rollingTimer->cancel();
    rollingTimer.reset();
}

void CSDiagFileLogger::scheduleTimerToRollLogFileDueToAge() {
    cancelRollingTimer();
    if (!current_ || fd_ < 0 || rollingFrequency_ <= 0) return;
    // A file created at second 1000 with a frequency of 86400 is due at 87400: at 87000 the wait
    // is 400 seconds, and after 87400 it is zero.
    const double due = current_->creationDate().timeIntervalSince1970() + rollingFrequency_;
    const double wait = std::max(0.0, due - qx::Date::now().timeIntervalSince1970());
    std::weak_ptr<CSDiagFileLogger> weak =
        std::static_pointer_cast<CSDiagFileLogger>(shared_from_this());
    rollingTimer = qx::dispatch::Timer::create(
        loggerQueue(),
        std::chrono::duration_cast<qx::dispatch::Duration>(std::chrono::duration<double>(wait)),
        qx::dispatch::Duration::zero(), [weak] {
            if (auto self = weak.lock()) self->maybeRollLogFileDueToAge();
        });
    rollingTimer->resume();
}

void CSDiagFileLogger::maybeRollLogFileDueToAge() {
    // With no open file or a frequency of zero, the other branch merely cancels the timer. If the
    // timer fires a little early, that branch sets it again for the remainder.
    if (fd_ >= 0 && current_ && rollingFrequency_ > 0 && current_->age() >= rollingFrequency_)
        rollLogFileNow();
    else
        scheduleTimerToRollLogFileDueToAge();
}

std::shared_ptr<CSDiagLogFileInfo> CSDiagFileLogger::currentLogFileInfo() {
    if (current_) return current_;
    auto files = manager_->sortedLogFileInfos();
    if (!files.empty()) {
        auto newest = files.front();
        bool archiveNow = false;
        // A file left by an earlier run is held to the same limits as an open one; a limit of zero
        // or less is off. Reaching the limit exactly is enough to archive it.
        if (!newest->isArchived())
            archiveNow = (maximumFileSize_ > 0 && newest->fileSize() >= maximumFileSize_) ||
                         (rollingFrequency_ > 0 && newest->age() >= rollingFrequency_);
        if (!doNotReuseLogFiles && !newest->isArchived() && !archiveNow) {
            current_ = newest;
        } else if (archiveNow) {
            newest->setIsArchived(true);
            manager_->didArchiveLogFile(newest->filePath());
        }
    }
    if (!current_) current_ = CSDiagLogFileInfo::logFileWithPath(manager_->createNewLogFile());
    return current_;
}

bool CSDiagFileLogger::openCurrentFile() {
    if (fd_ >= 0) {
        // Checked before each message, as the watch reports through the queue and may come after
        // the next write.
        if (stillInPlace(fd_, current_->filePath())) return true;
        rollLogFileNow(); // deleted or renamed from outside, and the watch has not told yet
    }
    const std::string path = currentLogFileInfo()->filePath();
    // Without O_CREAT the file must already exist. O_APPEND puts each write at the end of the
    // file.
    fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd_ < 0) return false;
    std::weak_ptr<CSDiagFileLogger> weak =
        std::static_pointer_cast<CSDiagFileLogger>(shared_from_this());
    watch_ = std::make_unique<CSFileVanishWatch>(path, [weak] {
        // The roll is moved to the logger's queue, where the descriptor is used; the inner weak
        // pointer keeps a waiting roll from prolonging the logger's life.
        if (auto self = weak.lock())
            self->loggerQueue()->async([weak] {
                if (auto logger = weak.lock()) logger->rollLogFileNow();
            });
    });
    scheduleTimerToRollLogFileDueToAge();
    return true;
}

void CSDiagFileLogger::logMessage(const CSDiagLogMessage& message) {
    std::optional<std::string> text = message.message;
    if (formatter_) text = formatter_->formatLogMessage(message);
    if (!text || text->empty()) return;
    // A formatter that returns the text unchanged gets the newline regardless of the setting,
    // which matters just for formatters that alter the text.
    const bool ownText = *text == message.message;
    if (text->back() != '\n' &&
        (!formatter_ || ownText || automaticallyAppendNewlineForCustomFormatters))
        text->push_back('\n');
    if (!openCurrentFile()) return;
    std::size_t done = 0;
    // A write may take part of the text, so the loop goes on from where it stopped. An interrupted
    // write is repeated; zero bytes count as a failure, or the loop could run forever.
    while (done < text->size()) {
        const long n = writeBytes(fd_, text->data() + done, text->size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            reportWriteFailure(n < 0 ? std::strerror(errno) : "nothing written");
            return;
        }
        done += static_cast<std::size_t>(n);
    }
    maybeRollBySize();
}

void CSDiagFileLogger::maybeRollBySize() {
    if (fd_ < 0 || maximumFileSize_ == 0) return;
    // Measured after the write, so a message is not split: with a limit of 100, a file at 90 that
    // takes 30 more is rolled at 120.
    const off_t position = ::lseek(fd_, 0, SEEK_END);
    if (position >= 0 && static_cast<std::uint64_t>(position) >= maximumFileSize_) rollLogFileNow();
}

void CSDiagFileLogger::rollLogFileNow() {
    if (fd_ < 0) return;
    // The timer and the watch go first, as both refer to the file about to be closed.
    cancelRollingTimer();
    watch_.reset();
    ::fsync(fd_);
    ::close(fd_);
    fd_ = -1;
    // A file deleted from outside has nothing left to mark.
    if (::access(current_->filePath().c_str(), F_OK) == 0) current_->setIsArchived(true);
    manager_->didRollAndArchiveLogFile(current_->filePath());
    // Dropping the info makes currentLogFileInfo() choose again; a file marked archived is not
    // picked up there.
    current_.reset();
}

void CSDiagFileLogger::rollLogFileWithCompletionBlock(std::function<void()> completion) {
    auto finish = [completion] {
        if (completion) qx::dispatch::Queue::global()->async(completion);
    };
    // On the logger's own queue the roll is done before this returns; elsewhere it is queued.
    // Either way the completion runs on a global queue, even if no file was open.
    if (isOnInternalLoggerQueue()) {
        rollLogFileNow();
        return finish();
    }
    auto self = std::static_pointer_cast<CSDiagFileLogger>(shared_from_this());
    CSDiagLog::loggingQueue()->async([self, finish] {
        self->loggerQueue()->async([self, finish] {
            self->rollLogFileNow();
            finish();
        });
    });
}

void CSDiagFileLogger::flush() {
    // CSDiagLog::flushLog() calls this on the logger's queue, after the messages logged before it.
    if (fd_ >= 0) ::fsync(fd_);
}
