/*
 * Wraps one TimerScheduler entry as a timer object: create() fills in the entry, the first
 * resume() hands it to the scheduler, and cancel() or destruction takes it out again.
 */
#include "platform/dispatch/Timer.h"
#include "platform/dispatch/DispatchInternal.h"

namespace qx::dispatch {

struct Timer::State {
    std::shared_ptr<detail::TimerScheduler::Entry> entry;
    Duration start{0};
    std::mutex mutex;
    bool resumed = false;
};

std::shared_ptr<Timer> Timer::create(QueuePtr queue, Duration start, Duration interval,
                                     Block handler) {
    std::shared_ptr<Timer> timer(new Timer());
    timer->state_ = std::make_shared<State>();
    auto entry = std::make_shared<detail::TimerScheduler::Entry>();
    entry->queue = std::move(queue);
    entry->interval = interval > Duration::zero() ? interval : Duration::zero();
    entry->handler = std::make_shared<Block>(std::move(handler));
    timer->state_->entry = std::move(entry);
    timer->state_->start = start;
    return timer;
}

Timer::~Timer() {
    // state_ is still null if create() throws while allocating it.
    if (state_) cancel();
}

void Timer::resume() {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->resumed) return;
        state_->resumed = true;
    }
    auto& entry = state_->entry;
    detail::TimerScheduler::instance().schedule(
        entry, detail::addClamped(Clock::current()->now(), state_->start));
}

void Timer::cancel() {
    // The entry is marked before it is removed: a resume() racing with this either sees the mark
    // and schedules nothing, or has already inserted the entry, which unschedule() then erases.
    state_->entry->cancel();
    detail::TimerScheduler::instance().unschedule(state_->entry);
}

bool Timer::isCancelled() const {
    return state_->entry->cancelled;
}

} // namespace qx::dispatch
