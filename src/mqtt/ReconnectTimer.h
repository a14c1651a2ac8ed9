#pragma once
#include "mqtt/DispatchTimer.h"

#include <functional>
#include <memory>

// Exponential back-off for reconnects: each firing doubles the next wait while it is below the
// maximum (1, 2, 4, ... 64, 64 s with the defaults).
class ReconnectTimer : public std::enable_shared_from_this<ReconnectTimer> {
public:
    static std::shared_ptr<ReconnectTimer> initWithRetryInterval(double retryInterval,
                                                                 double maxRetryInterval,
                                                                 qx::dispatch::QueuePtr queue,
                                                                 std::function<void()> block);

    double retryInterval = 1.0;
    double currentRetryInterval = 1.0;
    double maxRetryInterval = 64.0;

    // Starts a one-shot wait of currentRetryInterval (a pending wait is replaced).
    void schedule();
    void stop();
    void resetRetryInterval();
    bool isPending() const { return timer_ != nullptr; }

private:
    ReconnectTimer() = default;
    void reconnect();

    qx::dispatch::QueuePtr queue_;
    std::function<void()> reconnectBlock_;
    std::shared_ptr<DispatchTimer> timer_;
};
