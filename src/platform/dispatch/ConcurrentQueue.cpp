/*
 * Implements the concurrent queues, private and global, on the shared worker pool. Asynchronous
 * blocks enter a waiting list, and those allowed to start move from it to the pool; each block
 * that ends calls finished, which may release more. Synchronous calls run on the caller's thread
 * when nothing stands in the way, and otherwise queue up and wait. One mutex guards the list and
 * the running counts, and it is released before a block runs or is submitted.
 */
#include "platform/dispatch/DispatchInternal.h"
#include "platform/foundation/Log.h"

#include <array>
#include <deque>
#include <vector>

namespace qx::dispatch {

namespace {

// Blocks run side by side on the worker pool; a barrier block waits for the blocks before it
// and runs alone. Global queues ignore barriers, as system queues do.
class ConcurrentQueue final : public Queue {
public:
    ConcurrentQueue(std::string label, bool global) : label_(std::move(label)), global_(global) {}

    const std::string& label() const override { return label_; }
    bool isSerial() const override { return false; }

    void async(Block block) override { enqueue(std::move(block), false); }
    // On a global queue the flag is dropped, so barrierRunning_ stays false there and blocks never
    // have to wait in line.
    void barrierAsync(Block block) override { enqueue(std::move(block), !global_); }

    void sync(const Block& block) override {
        if (detail::QueueFrame::contains(this)) {
            // Already inside this queue: waiting behind a barrier that waits for us would hang.
            detail::runBlock(this, block);
            return;
        }
        {
            std::unique_lock lock(mutex_);
            // Blocks stay in waiting_ only behind a barrier that is running or due, so a non-empty
            // list sends this call to the back instead of letting it overtake the barrier.
            if (!barrierRunning_ && waiting_.empty()) {
                ++running_;
                // The block may use this queue again and finished locks the mutex itself, so
                // holding it here would deadlock.
                lock.unlock();
                detail::runBlock(this, block);
                finished(false);
                return;
            }
        }
        waitFor(block, false);
    }

    void barrierSync(const Block& block) override {
        if (global_) {
            sync(block);
            return;
        }
        // The enclosing block is counted in running_, so a barrier waiting for that count to reach
        // 0 would never start.
        if (detail::QueueFrame::contains(this)) {
            Log::format("dispatch: barrier sync onto queue '%s' from its own block; running "
                        "inline",
                        label_.c_str());
            detail::runBlock(this, block);
            return;
        }
        {
            std::unique_lock lock(mutex_);
            if (running_ == 0 && !barrierRunning_ && waiting_.empty()) {
                barrierRunning_ = true;
                // A barrier counts as running too, which lets finished decrement for both kinds
                // alike.
                ++running_;
                lock.unlock();
                detail::runBlock(this, block);
                finished(true);
                return;
            }
        }
        waitFor(block, true);
    }

private:
    struct Item {
        Block block;
        bool barrier = false;
    };

    // Queues the block and waits for it to end. Capturing by reference works because the caller
    // stays here until the signal, which SignalOnExit sends even if the block throws.
    void waitFor(const Block& block, bool barrier) {
        detail::Completion done;
        enqueue(
            [&block, &done] {
                detail::SignalOnExit signal{done};
                block();
            },
            barrier);
        done.wait();
    }

    void enqueue(Block block, bool barrier) {
        std::vector<Item> ready;
        {
            std::lock_guard lock(mutex_);
            waiting_.push_back(Item{std::move(block), barrier});
            takeReadyLocked(ready);
        }
        start(ready);
    }

    // Moves the blocks that may start now out of waiting_, in order.
    void takeReadyLocked(std::vector<Item>& ready) {
        // Example: A and B run while barrier C and then D wait. When A ends, running_ is 1 and C
        // stays; when B ends it is 0 and C starts alone. D is held back until C ends and clears
        // barrierRunning_.
        while (!waiting_.empty() && !barrierRunning_) {
            Item& front = waiting_.front();
            if (front.barrier) {
                if (running_ > 0) break;
                barrierRunning_ = true;
            }
            ++running_;
            // Copied because pop_front leaves the front reference dangling.
            bool barrier = front.barrier;
            ready.push_back(std::move(front));
            waiting_.pop_front();
            if (barrier) break;
        }
    }

    void start(std::vector<Item>& ready) {
        if (ready.empty()) return;
        // Each job holds the queue, so it outlives its blocks even if every other owner lets go;
        // this needs the queue to be owned by a shared_ptr.
        auto self = std::static_pointer_cast<ConcurrentQueue>(shared_from_this());
        for (auto& item : ready) {
            detail::WorkerPool::instance().submit([self, item = std::move(item)] {
                detail::runBlock(self.get(), item.block);
                self->finished(item.barrier);
            });
        }
    }

    // Must follow each started block exactly once: a missed call would keep running_ above 0 and
    // hold back every later barrier.
    void finished(bool barrier) {
        std::vector<Item> ready;
        {
            std::lock_guard lock(mutex_);
            --running_;
            if (barrier) barrierRunning_ = false;
            takeReadyLocked(ready);
        }
        start(ready);
    }

    std::string label_;
    bool global_;
    std::mutex mutex_;
    std::deque<Item> waiting_;
    int running_ = 0;
    bool barrierRunning_ = false;
};

} // namespace

std::shared_ptr<Queue> Queue::concurrent(std::string label) {
    return std::make_shared<ConcurrentQueue>(std::move(label), false);
}

std::shared_ptr<Queue> Queue::global(Priority priority) {
    // Never destroyed: blocks may still be queued on them while the process exits.
    static auto* queues = new std::array<std::shared_ptr<Queue>, 4>{
        std::make_shared<ConcurrentQueue>("qx.global.high", true),
        std::make_shared<ConcurrentQueue>("qx.global.default", true),
        std::make_shared<ConcurrentQueue>("qx.global.low", true),
        std::make_shared<ConcurrentQueue>("qx.global.background", true),
    };
    // The priority's numeric value is the index, so the array must keep the enum's order.
    return (*queues)[static_cast<std::size_t>(priority)];
}

} // namespace qx::dispatch
