#pragma once
#include "platform/dispatch/Clock.h"

#include <QObject>

#include <functional>
#include <memory>

namespace qx::dispatch {
class Timer;
}

// Runs a value from `from` to `to` over a duration on the replaceable dispatch clock, ticking on
// the main queue about 60 times a second. Each tick hands the value to `apply`; the last tick
// hands `to` exactly and then calls `finished`. The animation is a child of the object it moves,
// so it stops with it: no tick ever reaches a destroyed widget.
class QXClockAnimation : public QObject {
public:
    using Apply = std::function<void(double value)>;
    using Finished = std::function<void()>;

    // Starts at once; a duration of zero (or less) applies `to` at the first tick.
    static QXClockAnimation* start(QObject* owner, double from, double to,
                                   qx::dispatch::Duration duration, Apply apply,
                                   Finished finished = {});
    ~QXClockAnimation() override;

    // Stops without applying anything more and without calling `finished`.
    void stop();
    bool isRunning() const;

private:
    QXClockAnimation(QObject* owner);
    void tick();

    double from_ = 0, to_ = 0;
    qx::dispatch::TimePoint begin_{};
    qx::dispatch::Duration duration_{};
    Apply apply_;
    Finished finished_;
    std::shared_ptr<qx::dispatch::Timer> timer_;
};
