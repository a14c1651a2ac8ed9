/*
 * Holds one atomic flag, so threads can read and set it without a lock.
 */
#include "mqtt/MQTTStrict.h"

#include <atomic>

namespace {
std::atomic<bool> strictSwitch{false};
} // namespace

bool MQTTStrict::strict() {
    return strictSwitch.load();
}
void MQTTStrict::setStrict(bool s) {
    strictSwitch.store(s);
}
