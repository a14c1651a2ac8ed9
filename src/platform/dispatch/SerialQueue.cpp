#include "DispatchInternal.h"
#include "platform/foundation/Log.h"

#include <deque>

namespace qx::dispatch {

namespace {

// One block at a time, in order. A drain job on the worker pool runs queued blocks while
// there are any; a sync call on an idle queue runs its block on the caller's thread.
class SerialQueue final : public Queue {
public:
    explicit SerialQueue(std::string label) : label_(std::move(label)) {}

    const std::string& label() const override { return label_; }
    bool isSerial() const override { return true; }

    void async(Block block) override {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(block));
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
        {
            std::unique_lock lock(mutex_);
            if (!active_) {
                active_ = true;
                lock.unlock();
                detail::runBlock(this, block);
                finishInline();
                return;
            }
        }
        detail::Completion done;
        async([&block, &done] {
            detail::SignalOnExit signal{done};
            block();
        });
        done.wait();
    }

    bool tryRunInline(const Block& block) override {
        if (detail::QueueFrame::contains(this)) return false;
        {
            std::lock_guard lock(mutex_);
            if (active_) return false;
            active_ = true;
        }
        detail::runBlock(this, block);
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
        for (int ran = 0; ran < kBatch; ++ran) {
            Block block;
            {
                std::lock_guard lock(mutex_);
                if (items_.empty()) {
                    active_ = false;
                    return;
                }
                block = std::move(items_.front());
                items_.pop_front();
            }
            detail::runBlock(this, block);
        }
        std::lock_guard lock(mutex_);
        if (items_.empty())
            active_ = false;
        else
            scheduleDrain();
    }

    void finishInline() {
        std::lock_guard lock(mutex_);
        if (items_.empty())
            active_ = false;
        else
            scheduleDrain();
    }

    std::string label_;
    std::mutex mutex_;
    std::deque<Block> items_;
    // A drain is scheduled or running, or a sync block runs inline.
    bool active_ = false;
};

} // namespace

std::shared_ptr<Queue> Queue::serial(std::string label) {
    return std::make_shared<SerialQueue>(std::move(label));
}

} // namespace qx::dispatch
