#include "platform/dispatch/DispatchInternal.h"
#include "platform/foundation/Log.h"

#include <deque>

namespace qx::dispatch {

namespace {

// One block at a time, in order. A drain job on the worker pool runs queued blocks while
// there are any. A sync call runs its block on the caller's thread: at once on an idle queue;
// on a busy one, the caller waits for its turn and is then handed the queue (no worker thread
// is woken just to run a block someone is waiting for).
class SerialQueue final : public Queue {
public:
    explicit SerialQueue(std::string label) : label_(std::move(label)) {}

    const std::string& label() const override { return label_; }
    bool isSerial() const override { return true; }

    void async(Block block) override {
        std::lock_guard lock(mutex_);
        items_.push_back(Item{std::move(block), nullptr});
        if (!active_) {
            active_ = true;
            scheduleDrain();
        }
    }

    void sync(const Block& block) override {
        if (detail::QueueFrame::contains(this)) {
            // Waiting for ourselves would never end; run in place rather than hang.
            Log::format("dispatch: sync onto serial queue '%s' from its own block; running "
                        "inline",
                        label_.c_str());
            detail::runBlock(this, block);
            return;
        }
        detail::Completion turn;
        {
            std::unique_lock lock(mutex_);
            if (!active_) {
                active_ = true;
                lock.unlock();
                detail::runBlock(this, block);
                finishInline();
                return;
            }
            items_.push_back(Item{nullptr, &turn});
        }
        turn.wait(); // the queue is ours from here
        detail::runBlock(this, block);
        finishInline();
    }

    bool tryRunInline(const Block& block) override {
        if (detail::QueueFrame::contains(this)) return false;
        {
            std::lock_guard lock(mutex_);
            if (active_) return false;
            active_ = true;
        }
        detail::runBlock(this, block);
        // Blocks posted meanwhile (typically what the block's own work caused) run here too,
        // a few at most, instead of waking a worker for them.
        constexpr int kFollowers = 32;
        for (int ran = 0; ran < kFollowers; ++ran) {
            Block next;
            {
                std::lock_guard lock(mutex_);
                if (items_.empty() || items_.front().turn) {
                    passOnLocked();
                    return true;
                }
                next = std::move(items_.front().block);
                items_.pop_front();
            }
            detail::runBlock(this, next);
        }
        finishInline();
        return true;
    }

    void barrierAsync(Block block) override { async(std::move(block)); }
    void barrierSync(const Block& block) override { sync(block); }

private:
    // Called with mutex_ held and active_ set.
    void scheduleDrain() {
        auto self = std::static_pointer_cast<SerialQueue>(shared_from_this());
        detail::WorkerPool::instance().submit([self] { self->drain(); });
    }

    void drain() {
        // Hands the thread back after a batch so one busy queue cannot hold a worker forever.
        constexpr int kBatch = 128;
        for (int ran = 0;; ++ran) {
            Block block;
            {
                std::lock_guard lock(mutex_);
                if (items_.empty() || items_.front().turn) {
                    passOnLocked();
                    return;
                }
                if (ran == kBatch) {
                    scheduleDrain();
                    return;
                }
                block = std::move(items_.front().block);
                items_.pop_front();
            }
            detail::runBlock(this, block);
        }
    }

    void finishInline() {
        std::lock_guard lock(mutex_);
        if (items_.empty() || items_.front().turn)
            passOnLocked();
        else
            scheduleDrain();
    }

    // Called with mutex_ held when the running thread is done and the next item is a waiting
    // sync call's turn or there is none: hands the queue to that caller, or goes idle.
    void passOnLocked() {
        if (items_.empty()) {
            active_ = false;
            return;
        }
        detail::Completion* turn = items_.front().turn;
        items_.pop_front();
        turn->signal(); // active_ stays set: the caller runs now
    }

    // A posted block, or a sync caller waiting for its turn to run on its own thread.
    struct Item {
        Block block;
        detail::Completion* turn;
    };

    std::string label_;
    std::mutex mutex_;
    std::deque<Item> items_;
    // A drain is scheduled or running, or a sync block runs inline.
    bool active_ = false;
};

} // namespace

std::shared_ptr<Queue> Queue::serial(std::string label) {
    return std::make_shared<SerialQueue>(std::move(label));
}

} // namespace qx::dispatch
