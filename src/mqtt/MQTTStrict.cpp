#include "MQTTStrict.h"

namespace {
std::atomic<bool> strictSwitch{false};
std::atomic<std::uint64_t> level{0};
} // namespace

bool MQTTStrict::strict() {
    return strictSwitch.load();
}
void MQTTStrict::setStrict(bool s) {
    strictSwitch.store(s);
}
void MQTTLog::setLogLevel(std::uint64_t l) {
    level.store(l);
}
std::uint64_t MQTTLog::logLevel() {
    return level.load();
}
