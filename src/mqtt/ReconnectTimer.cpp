/*
 * Runs a block after a wait that grows with each firing. The owner calls schedule() for every
 * attempt, since a firing does not start the next wait, and resetRetryInterval() to return to the
 * first interval.
 */
#include "mqtt/ReconnectTimer.h"

std::shared_ptr<ReconnectTimer> ReconnectTimer::initWithRetryInterval(double retryInterval,
                                                                      double maxRetryInterval,
                                                                      qx::dispatch::QueuePtr queue,
                                                                      std::function<void()> block) {
    auto timer = std::shared_ptr<ReconnectTimer>(new ReconnectTimer());
    timer->retryInterval = retryInterval;
    timer->currentRetryInterval = retryInterval;
    timer->maxRetryInterval = maxRetryInterval;
    timer->queue_ = std::move(queue);
    timer->reconnectBlock_ = std::move(block);
    return timer;
}

void ReconnectTimer::schedule() {
    std::weak_ptr<ReconnectTimer> weak = weak_from_this();
    timer_ =
        DispatchTimer::scheduledTimerWithTimeInterval(currentRetryInterval, false, queue_, [weak] {
            if (auto self = weak.lock()) self->reconnect();
        });
}

void ReconnectTimer::stop() {
    if (timer_) timer_->invalidate();
    timer_.reset();
}

// Affects the next schedule() only; a wait already running keeps its length.
void ReconnectTimer::resetRetryInterval() {
    currentRetryInterval = retryInterval;
}

void ReconnectTimer::reconnect() {
    // Clearing the timer and raising the interval come before the block, so a schedule() made
    // inside it uses the longer wait and is not cancelled on return.
    stop();
    if (currentRetryInterval < maxRetryInterval) currentRetryInterval *= 2;
    if (reconnectBlock_) reconnectBlock_();
}
