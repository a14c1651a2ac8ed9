#pragma once
#include "platform/dispatch/Timer.h"

#include <functional>
#include <memory>

// Tells its owner when the local day changes, so lists of "today" and texts such as "今天 15:30"
// are read again at midnight rather than at the next click. A one-shot timer on the replaceable
// clock is set for the next local midnight of the wall clock (qx::Date::now) and set again after
// each firing; a firing before the day has changed (the wall clock was set back) only sets it
// again. `changed` runs on the main queue; nothing runs once the object is gone.
class QXDayChangeTimer {
public:
    explicit QXDayChangeTimer(std::function<void()> changed);
    ~QXDayChangeTimer();
    QXDayChangeTimer(const QXDayChangeTimer&) = delete;
    QXDayChangeTimer& operator=(const QXDayChangeTimer&) = delete;

    // The wait from the wall-clock time `now` (seconds since 1970) to the next local midnight.
    static qx::dispatch::Duration untilNextDay(double now);

private:
    void arm();
    void fired();

    std::function<void()> changed_;
    std::shared_ptr<qx::dispatch::Timer> timer_;
    // The start of the local day last seen (seconds since 1970).
    double day_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
