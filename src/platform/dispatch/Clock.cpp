#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchInternal.h"

#include <mutex>
#include <utility>

namespace qx::dispatch {

namespace {

// The process clock. Never destroyed: timer threads read it while the process exits.
struct ClockStore {
    std::mutex mutex;
    std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>();
};

ClockStore& clockStore() {
    static auto* store = new ClockStore();
    return *store;
}

} // namespace

std::shared_ptr<Clock> Clock::current() {
    auto& store = clockStore();
    std::lock_guard lock(store.mutex);
    return store.clock;
}

void Clock::setCurrent(std::shared_ptr<Clock> clock) {
    if (!clock) clock = std::make_shared<SteadyClock>();
    // The swap happens under the timer lock so no timer is judged against the wrong clock.
    detail::TimerScheduler::instance().replaceClock(
        [&] {
            auto& store = clockStore();
            std::lock_guard lock(store.mutex);
            return std::exchange(store.clock, clock);
        },
        *clock);
}

TimePoint SteadyClock::now() const {
    return TimePoint(
        std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now().time_since_epoch()));
}

struct ManualClock::State {
    mutable std::mutex mutex;
    TimePoint now;
};

ManualClock::ManualClock(TimePoint start) : state_(std::make_shared<State>()) {
    state_->now = start;
}

TimePoint ManualClock::now() const {
    std::lock_guard lock(state_->mutex);
    return state_->now;
}

void ManualClock::advance(Duration by) {
    advanceTo(now() + by);
}

// Moves time deadline by deadline, so each timer fires at its own time (a repeating timer
// fires once per interval passed) and sees now() equal to its deadline.
void ManualClock::advanceTo(TimePoint to) {
    auto& scheduler = detail::TimerScheduler::instance();
    TimePoint next;
    while (scheduler.nextDue(this, to, next)) {
        {
            std::lock_guard lock(state_->mutex);
            if (next > state_->now) state_->now = next;
        }
        scheduler.fireDue();
    }
    std::lock_guard lock(state_->mutex);
    if (to > state_->now) state_->now = to;
}

} // namespace qx::dispatch
