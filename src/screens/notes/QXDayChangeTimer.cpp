/*
 * Keeps the start of the last seen local day and compares it with a fresh one at each firing of a
 * one-shot timer, which is re-armed before any change is reported.
 */
#include "screens/notes/QXDayChangeTimer.h"

#include "platform/foundation/Calendar.h"
#include "platform/foundation/Date.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {
double startOfDay(double seconds) {
    return qx::Calendar::startOfDay(qx::Date(seconds)).timeIntervalSince1970();
}
} // namespace

QXDayChangeTimer::QXDayChangeTimer(std::function<void()> changed) : changed_(std::move(changed)) {
    day_ = startOfDay(qx::Date::now().timeIntervalSince1970());
    arm();
}

QXDayChangeTimer::~QXDayChangeTimer() {
    if (timer_) timer_->cancel();
}

qx::dispatch::Duration QXDayChangeTimer::untilNextDay(double now) {
    const qx::Date next =
        qx::Calendar::adding(qx::Calendar::startOfDay(qx::Date(now)), qx::Calendar::Unit::Day, 1);
    // At 0.0004 s before midnight the wait is 0.4 ms, which ceil makes 1 ms; max rules out a
    // negative wait.
    const double wait = std::max(0.0, next.timeIntervalSince1970() - now);
    // Whole milliseconds, rounded up: the timer never fires before midnight.
    return std::chrono::milliseconds(std::int64_t(std::ceil(wait * 1000)));
}

void QXDayChangeTimer::arm() {
    if (timer_) timer_->cancel();
    // The callback holds a raw `this`; the weak token expires with the object, so a late firing
    // skips it.
    std::weak_ptr<bool> alive = alive_;
    timer_ = qx::dispatch::Timer::create(qx::dispatch::Queue::main(),
                                         untilNextDay(qx::Date::now().timeIntervalSince1970()),
                                         qx::dispatch::Duration::zero(), [this, alive] {
                                             if (alive.lock()) fired();
                                         });
    timer_->resume();
}

void QXDayChangeTimer::fired() {
    const double day = startOfDay(qx::Date::now().timeIntervalSince1970());
    // An earlier day counts as a change too, after the clock is set back past midnight.
    const bool changed = day != day_;
    day_ = day;
    arm();
    if (changed && changed_) changed_();
}
