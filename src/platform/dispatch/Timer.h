#pragma once
#include "platform/dispatch/Queue.h"

namespace qx::dispatch {

// A repeating or one-shot timer on the current Clock whose handler runs on a queue.
class Timer : public std::enable_shared_from_this<Timer> {
public:
    // interval of zero: fires once after `start`; otherwise every interval after the first firing.
    static std::shared_ptr<Timer> create(QueuePtr queue, Duration start, Duration interval,
                                         Block handler);
    ~Timer();
    void resume(); // starts (timers are created suspended)
    void cancel(); // no further firings; a running handler finishes
    bool isCancelled() const;

private:
    Timer() = default;
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace qx::dispatch
