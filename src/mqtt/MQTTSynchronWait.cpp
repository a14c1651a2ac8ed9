#include "mqtt/MQTTSynchronWait.h"

#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/Queue.h"

std::shared_ptr<MQTTSynchronWait> MQTTSynchronWait::create(Kind kind) {
    return std::shared_ptr<MQTTSynchronWait>(new MQTTSynchronWait(kind));
}

MQTTSynchronWait::MQTTSynchronWait(Kind k) : kind(k) {}

void MQTTSynchronWait::finish(bool success) {
    bool wakeMainLoop;
    {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        finished_ = true;
        success_ = success;
        wakeMainLoop = mainThreadWaits_;
    }
    done_.signal();
    // A main-thread waiter runs the main loop: a block posted there makes it look again at
    // once, also when the wait was finished on another thread.
    if (wakeMainLoop) qx::dispatch::Queue::main()->async([] {});
}

bool MQTTSynchronWait::finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

void MQTTSynchronWait::finishAfter(double timeout) {
    if (timeout <= 0) return;
    auto delay =
        std::chrono::duration_cast<qx::dispatch::Duration>(std::chrono::duration<double>(timeout));
    std::weak_ptr<MQTTSynchronWait> weak = weak_from_this();
    // On a global queue: the session's queue may be the one the caller blocks.
    qx::dispatch::after(delay, qx::dispatch::Queue::global(), [weak] {
        if (auto self = weak.lock()) self->finish(false);
    });
}

bool MQTTSynchronWait::wait() {
    if (qx::dispatch::Queue::isMainThread()) {
        {
            std::lock_guard lock(mutex_);
            mainThreadWaits_ = true;
        }
        qx::dispatch::MainLoop::runUntil([this] { return finished(); },
                                         qx::dispatch::Duration::max());
    } else {
        done_.wait();
    }
    std::lock_guard lock(mutex_);
    return success_;
}
