#pragma once
#include "platform/dispatch/Timer.h"

#include <functional>
#include <memory>

// A timer on a dispatch queue, on the process clock (tests replace it). The first firing is one
// interval after creation; a one-shot timer fires exactly once.
class DispatchTimer {
public:
    static std::shared_ptr<DispatchTimer>
    scheduledTimerWithTimeInterval(double interval, bool repeats, qx::dispatch::QueuePtr queue,
                                   std::function<void()> block);
    DispatchTimer(double interval, bool repeats, qx::dispatch::QueuePtr queue,
                  std::function<void()> block);
    ~DispatchTimer();
    DispatchTimer(const DispatchTimer&) = delete;
    DispatchTimer& operator=(const DispatchTimer&) = delete;

    // Stops further firings; idempotent.
    void invalidate();

private:
    std::shared_ptr<qx::dispatch::Timer> timer_;
};
