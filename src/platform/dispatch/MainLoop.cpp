#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/DispatchInternal.h"
#include "platform/foundation/Log.h"

#include <semaphore.h>

#include <cerrno>
#include <ctime>
#include <deque>
#include <thread>

namespace qx::dispatch {

namespace {

// The main queue's pending blocks and the thread that runs them. Never destroyed: other
// threads may still post to the main queue while the process exits.
//
// A loop with nothing to run sleeps on a semaphore, not a condition variable: a thread woken
// from a condition variable takes its mutex back marked as contended, so every wake-up would
// cost a second futex call when that mutex is next released. A post wakes the loop only when
// it finds the queue empty and a loop asleep; a surplus count only makes the next sleep return
// at once, after which the loop looks at the queue again.
struct MainState {
    MainState() { sem_init(&posted, 0, 0); }
    std::mutex mutex;
    sem_t posted;
    int sleepers = 0; // loops waiting on posted (guarded by mutex)
    std::deque<Block> items;
    std::shared_ptr<std::function<void()>> waker;
    std::thread::id mainThread;
    bool bound = false;
};

MainState& mainState() {
    static auto* state = new MainState();
    return *state;
}

bool onMainThread() {
    auto& state = mainState();
    std::lock_guard lock(state.mutex);
    return state.bound && state.mainThread == std::this_thread::get_id();
}

void bindIfUnbound() {
    auto& state = mainState();
    std::lock_guard lock(state.mutex);
    if (!state.bound) {
        state.bound = true;
        state.mainThread = std::this_thread::get_id();
    }
}

// The thread that runs the program's static initialisers is its main thread. Binding it then
// lets code on that thread (a blocking call that must run the main loop while it waits) know
// it is the main thread before anything has run the loop.
[[maybe_unused]] const bool boundAtStart = (bindIfUnbound(), true);

class MainQueue final : public Queue {
public:
    const std::string& label() const override { return label_; }
    bool isSerial() const override { return true; }

    void async(Block block) override {
        auto& state = mainState();
        std::shared_ptr<std::function<void()>> waker;
        int wake = 0;
        {
            std::lock_guard lock(state.mutex);
            // A loop sleeps only on an empty queue, and the post that made the queue
            // non-empty woke it: later posts of the same run need no system call of their own.
            if (state.items.empty()) wake = state.sleepers;
            state.items.push_back(std::move(block));
            waker = state.waker;
        }
        for (; wake > 0; --wake)
            sem_post(&state.posted);
        if (waker) (*waker)();
    }

    void sync(const Block& block) override {
        if (onMainThread() || detail::QueueFrame::contains(this)) {
            // Waiting for the thread we are on would never end; run in place instead.
            Log::write("dispatch: sync onto the main queue from the main thread; running inline");
            detail::runBlock(this, block);
            return;
        }
        detail::Completion done;
        async([&block, &done] {
            detail::SignalOnExit signal{done};
            block();
        });
        done.wait();
    }

    void barrierAsync(Block block) override { async(std::move(block)); }
    void barrierSync(const Block& block) override { sync(block); }

private:
    std::string label_ = "qx.main-thread";
};

// Sleeps until a post wakes the loop or the monotonic clock (std::chrono::steady_clock's)
// reaches deadline.
void sleepUntil(sem_t& posted, std::chrono::steady_clock::time_point deadline) {
    auto since = deadline.time_since_epoch();
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    timespec until{};
    until.tv_sec = static_cast<std::time_t>(seconds.count());
    until.tv_nsec = static_cast<long>(std::chrono::nanoseconds(since - seconds).count());
    // A signal ends the wait early; the caller looks again and sleeps again.
    sem_clockwait(&posted, CLOCK_MONOTONIC, &until);
}

// Takes the next main-queue block, waiting until deadline for one; false when none came.
bool nextBlock(Block& block, std::chrono::steady_clock::time_point deadline) {
    auto& state = mainState();
    std::unique_lock lock(state.mutex);
    while (state.items.empty()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        ++state.sleepers;
        lock.unlock();
        sleepUntil(state.posted, deadline);
        lock.lock();
        --state.sleepers;
    }
    block = std::move(state.items.front());
    state.items.pop_front();
    return true;
}

std::chrono::steady_clock::time_point deadlineAfter(Duration timeout) {
    auto now = std::chrono::steady_clock::now();
    auto limit = std::chrono::steady_clock::time_point::max() - now;
    if (timeout >= limit) return std::chrono::steady_clock::time_point::max();
    return now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
}

} // namespace

std::shared_ptr<Queue> Queue::main() {
    static auto* queue = new std::shared_ptr<Queue>(std::make_shared<MainQueue>());
    return *queue;
}

bool Queue::isMainThread() {
    if (onMainThread()) return true;
    static Queue* mainQueue = Queue::main().get();
    return detail::QueueFrame::contains(mainQueue);
}

void MainLoop::bindToCurrentThread() {
    auto& state = mainState();
    std::lock_guard lock(state.mutex);
    state.bound = true;
    state.mainThread = std::this_thread::get_id();
}

bool MainLoop::runUntil(const std::function<bool()>& predicate, Duration timeout) {
    bindIfUnbound();
    auto deadline = deadlineAfter(timeout);
    auto queue = Queue::main();
    // The predicate may turn true on another thread without a block being posted, so waits
    // are cut into short slices after which it is asked again.
    constexpr auto kSlice = std::chrono::milliseconds(5);
    for (;;) {
        // What the enclosing blocks kept for their end may be what the predicate waits for.
        detail::QueueFrame::runAllDeferred();
        if (predicate && predicate()) return true;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        auto until = deadline - now > kSlice ? now + kSlice : deadline;
        Block block;
        if (nextBlock(block, until)) detail::runBlock(queue.get(), block);
    }
    return predicate && predicate();
}

int MainLoop::drain() {
    bindIfUnbound();
    auto& state = mainState();
    std::size_t queued;
    {
        std::lock_guard lock(state.mutex);
        queued = state.items.size();
    }
    auto queue = Queue::main();
    int ran = 0;
    for (; static_cast<std::size_t>(ran) < queued; ++ran) {
        Block block;
        {
            std::lock_guard lock(state.mutex);
            if (state.items.empty()) break;
            block = std::move(state.items.front());
            state.items.pop_front();
        }
        detail::runBlock(queue.get(), block);
    }
    return ran;
}

void MainLoop::setWaker(std::function<void()> waker) {
    auto& state = mainState();
    std::lock_guard lock(state.mutex);
    state.waker = waker ? std::make_shared<std::function<void()>>(std::move(waker)) : nullptr;
}

} // namespace qx::dispatch
