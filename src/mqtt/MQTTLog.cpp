/*
 * Keeps one atomic number that any thread may set or read.
 */
#include "mqtt/MQTTLog.h"

#include <atomic>

namespace {
std::atomic<std::uint64_t> level{0};
} // namespace

void MQTTLog::setLogLevel(std::uint64_t l) {
    level.store(l);
}
std::uint64_t MQTTLog::logLevel() {
    return level.load();
}
