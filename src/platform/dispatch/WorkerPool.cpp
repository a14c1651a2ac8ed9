#include "platform/dispatch/DispatchInternal.h"
#include "platform/foundation/Log.h"

#include <algorithm>
#include <deque>
#include <system_error>
#include <thread>

namespace qx::dispatch::detail {

namespace {
thread_local bool tlsOnWorker = false;

// Threads beyond the target start only when workers block or stop making progress.
constexpr int kThreadCap = 512;
constexpr auto kIdleExit = std::chrono::seconds(10);
// With work waiting and no block finished for this long, the monitor adds a thread.
constexpr auto kStallWindow = std::chrono::milliseconds(100);
} // namespace

struct WorkerPool::State {
    std::mutex mutex;
    std::condition_variable workAvailable;
    std::condition_variable monitorWake;
    std::deque<Block> pending;
    int threads = 0;
    int idle = 0;
    int blocked = 0;
    int target = 4;
    std::uint64_t finished = 0;
    bool monitorRunning = false;
};

WorkerPool& WorkerPool::instance() {
    // Never destroyed: detached workers may still touch it while the process exits.
    static WorkerPool* pool = new WorkerPool();
    return *pool;
}

WorkerPool::WorkerPool() : state_(new State()) {
    state_->target = std::max(4, static_cast<int>(std::thread::hardware_concurrency()));
}

bool WorkerPool::onWorker() {
    return tlsOnWorker;
}

void WorkerPool::submit(Block job) {
    // Conditions are signalled after the lock is let go, so a woken worker does not block at
    // once on the mutex this thread still holds. The state is never destroyed, which keeps
    // signalling outside the lock safe.
    enum class Wake { None, Worker, Monitor } wake = Wake::None;
    {
        std::lock_guard lock(state_->mutex);
        state_->pending.push_back(std::move(job));
        auto waiting = static_cast<int>(state_->pending.size());
        if (waiting <= state_->idle) {
            wake = Wake::Worker;
        } else if (state_->threads - state_->blocked < state_->target &&
                   state_->threads < kThreadCap) {
            spawnLocked();
        } else if (!state_->monitorRunning) {
            state_->monitorRunning = true;
            try {
                std::thread([this] { monitorLoop(); }).detach();
            } catch (const std::system_error&) {
                state_->monitorRunning = false;
            }
        } else {
            wake = Wake::Monitor;
        }
    }
    if (wake == Wake::Worker) state_->workAvailable.notify_one();
    if (wake == Wake::Monitor) state_->monitorWake.notify_one();
}

void WorkerPool::spawnLocked() {
    ++state_->threads;
    try {
        std::thread([this] { workerLoop(); }).detach();
    } catch (const std::system_error& e) {
        --state_->threads;
        Log::format("dispatch: cannot start a worker thread: %s", e.what());
    }
}

void WorkerPool::workerLoop() {
    tlsOnWorker = true;
    std::unique_lock lock(state_->mutex);
    for (;;) {
        if (state_->pending.empty()) {
            ++state_->idle;
            bool got = state_->workAvailable.wait_for(lock, kIdleExit,
                                                      [this] { return !state_->pending.empty(); });
            --state_->idle;
            if (!got) {
                --state_->threads;
                return;
            }
        }
        Block job = std::move(state_->pending.front());
        state_->pending.pop_front();
        lock.unlock();
        job();
        job = nullptr; // release captures outside the lock
        lock.lock();
        ++state_->finished;
    }
}

// Adds threads while work waits and nothing finishes: the running blocks are stuck on
// something the pool cannot see (a lock, a network call), and the waiting work may be what
// they wait for.
void WorkerPool::monitorLoop() {
    std::unique_lock lock(state_->mutex);
    for (;;) {
        state_->monitorWake.wait(lock, [this] { return !state_->pending.empty(); });
        auto before = state_->finished;
        // Sleeps the whole window: submissions notify this condition too.
        auto until = std::chrono::steady_clock::now() + kStallWindow;
        state_->monitorWake.wait_until(lock, until, [] { return false; });
        auto waiting = static_cast<int>(state_->pending.size());
        if (waiting > state_->idle && state_->finished == before && state_->threads < kThreadCap) {
            spawnLocked();
        }
    }
}

void WorkerPool::willBlock() {
    std::lock_guard lock(state_->mutex);
    ++state_->blocked;
    auto waiting = static_cast<int>(state_->pending.size());
    if (waiting > state_->idle && state_->threads - state_->blocked < state_->target &&
        state_->threads < kThreadCap) {
        spawnLocked();
    }
}

void WorkerPool::didUnblock() {
    std::lock_guard lock(state_->mutex);
    --state_->blocked;
}

BlockingScope::BlockingScope() : active_(WorkerPool::onWorker()) {
    // What the running blocks kept for their end may be what the wait is for.
    QueueFrame::runAllDeferred();
    if (active_)
        WorkerPool::instance().willBlock();
    else
        callThreadBlockingHook();
}

BlockingScope::~BlockingScope() {
    if (active_) WorkerPool::instance().didUnblock();
}

} // namespace qx::dispatch::detail
