#pragma once
#include <chrono>
#include <memory>

namespace qx::dispatch {

using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::time_point<std::chrono::steady_clock, Duration>;

// The time source of timers and `after`. Tests install a ManualClock and advance it, so a
// 15-second idle timer or a 64-second back-off runs in no real time.
class Clock {
public:
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    // True for clocks whose time moves only when told (timers then wait for advance()).
    virtual bool isManual() const { return false; }

    static std::shared_ptr<Clock> current();
    // Replaces the process clock (nullptr restores the real one). Timers already waiting are
    // re-evaluated against the new clock.
    static void setCurrent(std::shared_ptr<Clock> clock);
};

class SteadyClock : public Clock {
public:
    TimePoint now() const override;
};

// A clock whose time moves only by advance(); due timers fire (on their queues) as it moves.
class ManualClock : public Clock {
public:
    explicit ManualClock(TimePoint start = TimePoint(Duration(1'000'000'000)));
    TimePoint now() const override;
    bool isManual() const override { return true; }
    void advance(Duration by);
    void advanceTo(TimePoint to);

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace qx::dispatch
