/*
 * Gates the client's log statements behind one atomic flag and hands those that pass to CSDiagLog
 * with a severity prefix. Enabling asks the free-space test first and, only on a yes, sets the
 * flag and swaps the loggers. Disabling clears the flag alone, so the loggers stay registered
 * until the next successful enabling replaces them.
 */
#include "objectstore/CSLog.h"
#include "objectstore/CSUtil.h"

#include "objectstore/log/CSDiagFileLogger.h"
#include "objectstore/log/CSDiagLog.h"
#include "objectstore/log/CSNSLogger.h"

#include <mutex>

#include <atomic>
#include <cstdio>

namespace {
std::atomic<bool> logEnabled{false};
std::mutex freeSpaceMutex;
std::function<bool()> freeSpaceTest;

const char* prefixOf(CSLogFlag flag) {
    switch (flag) {
    case CSLogFlagError:
        return "[Error]: ";
    case CSLogFlagWarning:
        return "[Warning]: ";
    case CSLogFlagDebug:
        return "[Debug]: ";
    case CSLogFlagVerbose:
        return "[Verbose]: ";
    }
    return "";
}
} // namespace

void CSLog::setFreeSpaceTest(std::function<bool()> test) {
    std::lock_guard lock(freeSpaceMutex);
    freeSpaceTest = std::move(test);
}

void CSLog::enableLog() {
    std::function<bool()> test;
    {
        // The test is copied out and run after the lock is released, so a test that itself calls
        // setFreeSpaceTest cannot deadlock on this non-recursive mutex.
        std::lock_guard lock(freeSpaceMutex);
        test = freeSpaceTest;
    }
    if (!(test ? test() : CSUtil::hasPhoneFreeSpace())) return;
    logEnabled = true;
    CSDiagLog::removeAllLoggers();
    CSDiagLog::addLogger(CSNSLogger::sharedInstance());
    CSDiagLog::addLogger(CSDiagFileLogger::create());
}

void CSLog::disableLog() {
    logEnabled = false;
}

bool CSLog::isLogEnable() {
    return logEnabled.load(std::memory_order_relaxed);
}

void CSLog::write(CSLogFlag flag, const std::string& text, const char* file, const char* function,
                  std::uint64_t line) {
    CSDiagLog::log(flag != CSLogFlagError, std::string(prefixOf(flag)) + text,
                   CSDiagLog::kAllLevels, flag, 0, file, function, line);
}

std::string cs_addressText(const void* object) {
    char address[32];
    std::snprintf(address, sizeof address, "%p", object);
    return address;
}
