/*
 * Holds pending timers in a map sorted by deadline and posts each handler to its queue once the
 * current Clock reaches that deadline. schedule() inserts an entry and, on first use, starts a
 * detached thread that sleeps until the earliest deadline and then calls fireDue(). The state
 * mutex guards the map and the entries' deadline, sequence and scheduled fields, which must always
 * agree with it; an entry's handler has a mutex of its own.
 */
#include "platform/dispatch/DispatchInternal.h"

#include <algorithm>
#include <map>
#include <thread>
#include <vector>

namespace qx::dispatch::detail {

struct TimerScheduler::State {
    std::mutex mutex;
    std::condition_variable changed;
    // The sequence number keeps keys unique, so timers with equal deadlines coexist and fire in
    // the order they were inserted.
    std::map<std::pair<TimePoint, std::uint64_t>, std::shared_ptr<Entry>> entries;
    std::uint64_t nextSequence = 0;
    bool threadStarted = false;
};

void TimerScheduler::Entry::cancel() {
    cancelled = true;
    std::lock_guard lock(mutex);
    // Frees what the handler captured without waiting for the scheduler. A firing already posted
    // holds its own reference, so a handler that is running stays alive.
    handler.reset();
}

TimerScheduler& TimerScheduler::instance() {
    // Never destroyed: the timer thread is detached and may run while the process exits.
    static auto* scheduler = new TimerScheduler();
    return *scheduler;
}

TimerScheduler::TimerScheduler() : state_(new State()) {}

namespace {

void insertLocked(
    std::map<std::pair<TimePoint, std::uint64_t>, std::shared_ptr<TimerScheduler::Entry>>& entries,
    std::uint64_t& sequence, const std::shared_ptr<TimerScheduler::Entry>& entry,
    TimePoint deadline) {
    // The key is copied into the entry so that schedule() and unschedule() can rebuild it to erase
    // the entry without searching.
    entry->deadline = deadline;
    entry->sequence = sequence++;
    entry->scheduled = true;
    entries.emplace(std::make_pair(deadline, entry->sequence), entry);
}

// Posts one firing to the entry's queue; the handler is skipped if cancelled meanwhile.
void post(const std::shared_ptr<TimerScheduler::Entry>& entry) {
    std::shared_ptr<Block> handler;
    {
        std::lock_guard lock(entry->mutex);
        handler = entry->handler;
    }
    if (!handler) return;
    entry->queue->async([entry, handler] {
        if (!entry->cancelled) (*handler)();
    });
}

} // namespace

void TimerScheduler::schedule(const std::shared_ptr<Entry>& entry, TimePoint deadline) {
    bool dueNow;
    {
        std::lock_guard lock(state_->mutex);
        if (entry->cancelled) return;
        // Scheduling again moves the timer: the old key has to go first, or the entry would sit in
        // the map twice and fire twice.
        if (entry->scheduled)
            state_->entries.erase(std::make_pair(entry->deadline, entry->sequence));
        insertLocked(state_->entries, state_->nextSequence, entry, deadline);
        dueNow = deadline <= Clock::current()->now();
        if (!state_->threadStarted) {
            state_->threadStarted = true;
            std::thread([this] { threadLoop(); }).detach();
        }
    }
    state_->changed.notify_all();
    // A deadline already reached fires from the calling thread, which also covers a manual clock,
    // under which the timer thread fires nothing.
    if (dueNow) fireDue();
}

void TimerScheduler::unschedule(const std::shared_ptr<Entry>& entry) {
    std::lock_guard lock(state_->mutex);
    if (!entry->scheduled) return;
    state_->entries.erase(std::make_pair(entry->deadline, entry->sequence));
    entry->scheduled = false;
}

// Gives the earliest deadline up to and including limit, but only while clock is still the current
// one, so a replaced clock cannot act on deadlines meant for its successor.
bool TimerScheduler::nextDue(const Clock* clock, TimePoint limit, TimePoint& deadline) {
    std::lock_guard lock(state_->mutex);
    if (Clock::current().get() != clock || state_->entries.empty()) return false;
    auto earliest = state_->entries.begin()->first.first;
    if (earliest > limit) return false;
    deadline = earliest;
    return true;
}

void TimerScheduler::fireDue() {
    // Due entries are gathered under the lock and posted after it is released, so no queue code
    // runs while the scheduler's mutex is held.
    std::vector<std::shared_ptr<Entry>> due;
    {
        std::lock_guard lock(state_->mutex);
        auto clock = Clock::current();
        auto now = clock->now();
        while (!state_->entries.empty() && state_->entries.begin()->first.first <= now) {
            auto entry = state_->entries.begin()->second;
            state_->entries.erase(state_->entries.begin());
            entry->scheduled = false;
            if (entry->cancelled) continue;
            due.push_back(entry);
            if (entry->interval > Duration::zero()) {
                // Counted from the planned deadline, not from now, so small delays do not add up.
                // With deadline 10 s, interval 1 s and a real clock at 13.5 s, next would be 11 s,
                // already past, so it becomes 14.5 s and one firing stands for the missed ones.
                auto next = addClamped(entry->deadline, entry->interval);
                // A real clock that fell behind skips the missed firings; a manual clock
                // moves deadline by deadline and never falls behind.
                if (next <= now && !clock->isManual()) next = addClamped(now, entry->interval);
                insertLocked(state_->entries, state_->nextSequence, entry, next);
            }
        }
    }
    for (auto& entry : due)
        post(entry);
}

void TimerScheduler::replaceClock(const std::function<std::shared_ptr<Clock>()>& swap,
                                  const Clock& to) {
    {
        std::lock_guard lock(state_->mutex);
        // The swap happens under the mutex so that no one compares old deadlines with the new
        // clock. It must return the previous clock and must not call back into the scheduler,
        // which would deadlock.
        auto from = swap();
        auto fromNow = from->now();
        auto toNow = to.now();
        auto entries = std::move(state_->entries);
        state_->entries.clear();
        // Keeps the time each timer has left: a deadline of 50 s on a clock reading 40 s becomes
        // 1010 s on one reading 1000 s. Walking the old map in order hands out new sequence
        // numbers that preserve the order of ties.
        for (auto& [key, entry] : entries) {
            // The far future stays "never" whatever the clocks read.
            auto deadline =
                key.first == TimePoint::max() ? key.first : addClamped(toNow, key.first - fromNow);
            insertLocked(state_->entries, state_->nextSequence, entry, deadline);
        }
    }
    state_->changed.notify_all();
}

// Waits for the earliest deadline of the real clock; with a manual clock, advance() fires
// timers and this thread only waits for the clock to change.
void TimerScheduler::threadLoop() {
    std::unique_lock lock(state_->mutex);
    for (;;) {
        auto clock = Clock::current();
        if (state_->entries.empty() || clock->isManual()) {
            // No predicate is needed, since a spurious wakeup just goes round the loop and checks
            // the clock and the map again.
            state_->changed.wait(lock);
            continue;
        }
        auto earliest = state_->entries.begin()->first.first;
        auto now = clock->now();
        if (earliest <= now) {
            // fireDue() locks this same mutex, which is not recursive.
            lock.unlock();
            fireDue();
            lock.lock();
            continue;
        }
        // Re-checked at least hourly, so far deadlines never overflow the wait.
        state_->changed.wait_for(lock, std::min<Duration>(earliest - now, std::chrono::hours(1)));
    }
}

} // namespace qx::dispatch::detail
