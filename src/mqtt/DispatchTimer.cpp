/*
 * Runs a block on a dispatch queue through a platform timer that starts on construction and is
 * cancelled by invalidate() or by destruction.
 */
#include "mqtt/DispatchTimer.h"

#include <chrono>

std::shared_ptr<DispatchTimer> DispatchTimer::scheduledTimerWithTimeInterval(
    double interval, bool repeats, qx::dispatch::QueuePtr queue, std::function<void()> block) {
    return std::make_shared<DispatchTimer>(interval, repeats, std::move(queue), std::move(block));
}

DispatchTimer::DispatchTimer(double interval, bool repeats, qx::dispatch::QueuePtr queue,
                             std::function<void()> block) {
    // Scales by 1e9 and truncates: 0.25 becomes 250000000.
    auto period = qx::dispatch::Duration(static_cast<std::int64_t>(interval * 1e9));
    // Zero, negative and tiny intervals become 1, because a zero repeat period marks a one-shot
    // timer below.
    if (period.count() <= 0) period = qx::dispatch::Duration(1);
    timer_ = qx::dispatch::Timer::create(std::move(queue), period,
                                         repeats ? period : qx::dispatch::Duration::zero(),
                                         std::move(block));
    timer_->resume();
}

DispatchTimer::~DispatchTimer() {
    invalidate();
}

void DispatchTimer::invalidate() {
    if (timer_) timer_->cancel();
    timer_.reset();
}
