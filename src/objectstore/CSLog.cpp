#include "objectstore/CSLog.h"
#include "objectstore/CSUtil.h"

#include "platform/foundation/Log.h"

#include <atomic>
#include <cstdio>

namespace {
std::atomic<bool> logEnabled{false};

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

void CSLog::enableLog() {
    if (CSUtil::hasPhoneFreeSpace()) logEnabled = true;
}

void CSLog::disableLog() {
    logEnabled = false;
}

bool CSLog::isLogEnable() {
    return logEnabled.load(std::memory_order_relaxed);
}

void CSLog::write(CSLogFlag flag, const std::string& text) {
    qx::Log::write(std::string(prefixOf(flag)) + text);
}

std::string cs_addressText(const void* object) {
    char address[32];
    std::snprintf(address, sizeof address, "%p", object);
    return address;
}
