/*
 * Moves a value by elapsed clock time. start stamps the begin time and arms a repeating timer
 * whose handler calls tick, and tick hands on the interpolated value. The timer pointer doubles as
 * the running flag, which is why stop both cancels and clears it.
 */
#include "widgets/QXClockAnimation.h"

#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Timer.h"

#include <QPointer>

#include <algorithm>

using namespace std::chrono_literals;

namespace {
constexpr qx::dispatch::Duration kFrame = 16'666'667ns;
}

QXClockAnimation::QXClockAnimation(QObject* owner) : QObject(owner) {}

QXClockAnimation::~QXClockAnimation() {
    stop();
}

QXClockAnimation* QXClockAnimation::start(QObject* owner, double from, double to,
                                          qx::dispatch::Duration duration, Apply apply,
                                          Finished finished) {
    auto* anim = new QXClockAnimation(owner);
    anim->from_ = from;
    anim->to_ = to;
    anim->duration_ = duration;
    anim->apply_ = std::move(apply);
    anim->finished_ = std::move(finished);
    anim->begin_ = qx::dispatch::Clock::current()->now();
    QPointer<QXClockAnimation> guard(anim);
    // The timer's handler holds only a guarded pointer: a tick queued before the owner went
    // away finds nothing and does nothing.
    anim->timer_ =
        qx::dispatch::Timer::create(qx::dispatch::Queue::main(), kFrame, kFrame, [guard] {
            if (guard) guard->tick();
        });
    anim->timer_->resume();
    return anim;
}

void QXClockAnimation::stop() {
    if (timer_) timer_->cancel();
    timer_.reset();
}

bool QXClockAnimation::isRunning() const {
    return timer_ != nullptr;
}

void QXClockAnimation::tick() {
    if (!timer_) return;
    auto elapsed = qx::dispatch::Clock::current()->now() - begin_;
    // The fraction comes from the clock and not from a count of ticks, so late ticks do not
    // lengthen the run: 50 ms into 200 ms gives 0.25, which between 10 and 20 applies 12.5.
    double t = duration_ <= qx::dispatch::Duration::zero()
                   ? 1.0
                   : std::clamp(double(elapsed.count()) / double(duration_.count()), 0.0, 1.0);
    if (t >= 1.0) {
        // Stopped before the callbacks, so isRunning() is already false inside them.
        stop();
        if (apply_) apply_(to_);
        // Moved to a local so that the callable outlives this object while it runs.
        auto finished = std::move(finished_);
        // finished may delete the owner and with it this object: nothing touches `this` after.
        deleteLater();
        if (finished) finished();
        return;
    }
    if (apply_) apply_(from_ + (to_ - from_) * t);
}
