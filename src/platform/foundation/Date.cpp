/*
 * Supplies the current time from the system clock, or from a replacement held in one process-wide
 * slot. Readers test an atomic flag first and take the slot's mutex only when a replacement is
 * set.
 */
#include "platform/foundation/Date.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

namespace qx {

namespace {

struct WallClockSlot {
    std::atomic<bool> replaced{false}; // lets now() skip the lock on the system clock
    std::mutex mutex;
    std::shared_ptr<const Date::WallClock> clock;
};

WallClockSlot& slot() {
    static WallClockSlot s;
    return s;
}

Date systemNow() {
    using namespace std::chrono;
    auto us = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    return Date(static_cast<double>(us) / 1e6);
}

} // namespace

Date Date::now() {
    WallClockSlot& s = slot();
    if (s.replaced.load(std::memory_order_acquire)) {
        // The shared_ptr copy keeps the function alive if setWallClock replaces it during the
        // call. It is null when the clock was restored after the flag test, and the system clock
        // then answers.
        std::shared_ptr<const WallClock> clock;
        {
            std::lock_guard lock(s.mutex);
            clock = s.clock;
        }
        if (clock) return (*clock)(); // called unlocked: it may read other clocks
    }
    return systemNow();
}

void Date::setWallClock(WallClock clock) {
    WallClockSlot& s = slot();
    std::lock_guard lock(s.mutex);
    s.clock = clock ? std::make_shared<const WallClock>(std::move(clock)) : nullptr;
    s.replaced.store(s.clock != nullptr, std::memory_order_release);
}

} // namespace qx
