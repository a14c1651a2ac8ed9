#pragma once
// Shared machinery behind the public dispatch classes; not for use outside this folder.
#include "platform/dispatch/Queue.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace qx::dispatch::detail {

// The shared worker threads that run the blocks of every non-main queue. Threads are started
// on demand: up to the hardware concurrency at once, more when workers block inside blocks
// (so blocks waiting on semaphores cannot starve the pool), bounded by a generous cap. Idle
// threads exit after a while. Threads are detached and the pool is never destroyed, so process
// exit never waits on them.
class WorkerPool {
public:
    static WorkerPool& instance();
    void submit(Block job);
    // True on a pool worker thread.
    static bool onWorker();
    // Called by a worker before and after it waits on something; a blocked worker does not
    // count against the concurrency target, so a replacement may start.
    void willBlock();
    void didUnblock();

private:
    WorkerPool();
    void spawnLocked();
    void workerLoop();
    void monitorLoop();
    struct State;
    State* state_;
};

// Marks the calling thread as blocked for the pool while in scope (no-op off the pool).
class BlockingScope {
public:
    BlockingScope();
    ~BlockingScope();
    BlockingScope(const BlockingScope&) = delete;
    BlockingScope& operator=(const BlockingScope&) = delete;

private:
    bool active_;
};

// The calling thread's blocking hook (Queue::setThreadBlockingHook): installs it; calls it,
// when one is installed.
void setThreadBlockingHook(std::function<void()> hook);
void callThreadBlockingHook();

// The queue whose block the calling thread is running; frames nest (a block of A doing sync
// onto B runs B's block in a frame above A's).
class QueueFrame {
public:
    explicit QueueFrame(Queue* queue);
    ~QueueFrame();
    QueueFrame(const QueueFrame&) = delete;
    QueueFrame& operator=(const QueueFrame&) = delete;
    static Queue* top();
    // True when queue has a frame anywhere on the calling thread's stack.
    static bool contains(const Queue* queue);
    // Keeps action for the end of the innermost block; false when the thread runs none.
    static bool defer(Block action);
    // Runs the actions kept by every block on the calling thread's stack (before it waits).
    static void runAllDeferred();
    // Runs this frame's kept actions, also those they keep in turn.
    void runDeferred();

private:
    Queue* queue_;
    QueueFrame* previous_;
    std::vector<Block> deferred_;
};

// A one-shot latch a caller waits on while another thread runs its block.
class Completion {
public:
    void signal();
    void wait();

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
};

// Signals a completion when the block that owns it ends, also by an exception.
struct SignalOnExit {
    Completion& done;
    ~SignalOnExit() { done.signal(); }
};

// Runs block with queue as the current queue, logging (not propagating) escaping exceptions:
// an exception leaving a block must not take down a worker thread.
void runBlock(Queue* queue, const Block& block);

// Waits on cv until pred holds or timeout passes (Duration::max(): no timeout).
template <typename Pred>
bool waitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Duration timeout,
             Pred pred) {
    // Timeouts beyond a century count as none (and cannot overflow the clock).
    if (timeout >= std::chrono::hours(24 * 365 * 100)) {
        cv.wait(lock, pred);
        return true;
    }
    return cv.wait_for(lock, timeout, pred);
}

// t + d, saturating at the far future (delays like Duration::max() mean "never").
inline TimePoint addClamped(TimePoint t, Duration d) {
    if (d > Duration::zero() && d > TimePoint::max() - t) return TimePoint::max();
    return t + d;
}

// The timers of the process, kept in deadline order on the current Clock.
class TimerScheduler {
public:
    struct Entry;
    static TimerScheduler& instance();
    // Schedules entry to fire at deadline (fires at once when already due).
    void schedule(const std::shared_ptr<Entry>& entry, TimePoint deadline);
    void unschedule(const std::shared_ptr<Entry>& entry);
    // The earliest deadline not later than limit, when clock is the current clock.
    bool nextDue(const Clock* clock, TimePoint limit, TimePoint& deadline);
    // Fires every entry due by the current clock.
    void fireDue();
    // Installs the clock `to` through swap (which answers the clock it replaced), keeping
    // each timer's remaining time on the new clock.
    void replaceClock(const std::function<std::shared_ptr<Clock>()>& swap, const Clock& to);

private:
    TimerScheduler();
    void threadLoop();
    struct State;
    State* state_;
};

// What a scheduled timer does when due: an entry posts its handler to its queue and may
// repeat.
struct TimerScheduler::Entry {
    QueuePtr queue;
    Duration interval{0}; // zero: one shot
    std::atomic<bool> cancelled{false};
    // Shared with posted firings; dropped on cancel so a handler that holds its own timer
    // does not keep it alive.
    std::mutex mutex;
    std::shared_ptr<Block> handler;
    void cancel();
    // Owned by the scheduler (under its lock): where the entry sits while scheduled.
    bool scheduled = false;
    TimePoint deadline{};
    std::uint64_t sequence = 0;
};

} // namespace qx::dispatch::detail
