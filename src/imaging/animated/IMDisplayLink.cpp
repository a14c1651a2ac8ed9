/*
 * Turns a repeating main-queue timer into refresh ticks for one target. Starting creates the timer
 * at the screen's refresh interval and stopping cancels and drops it, so the link can be started
 * again. The run-loop mode acts as a gate: while it is empty the timer still fires, but no tick
 * reaches the target.
 */
#include "imaging/animated/IMDisplayLink.h"

#include "platform/image/Screen.h"

#include <chrono>

namespace qx::imaging {

std::shared_ptr<IMDisplayLink> IMDisplayLink::displayLinkWithTarget(Target target) {
    return std::shared_ptr<IMDisplayLink>(new IMDisplayLink(std::move(target)));
}

IMDisplayLink::~IMDisplayLink() {
    if (timer_) timer_->cancel();
}

void IMDisplayLink::addToRunLoop(const std::string& mode) {
    runloopMode_ = mode;
}
void IMDisplayLink::removeFromRunLoop() {
    runloopMode_.clear();
}

double IMDisplayLink::durationForRefreshPeriod(double period, double timeScale, double rateScalar) {
    double product = timeScale * rateScalar;
    // A period of 1 with a time scale of 60 and a rate of 1 gives 1/60 s.
    double d = product > 0 ? period / product : 0;
    return d > 0 ? d : 1.0 / Screen::refreshRate();
}

double IMDisplayLink::duration() const {
    return durationForRefreshPeriod(1, Screen::refreshRate(), 1);
}

void IMDisplayLink::start() {
    // A second start keeps the running timer, so ticks are not doubled.
    if (running_) return;
    running_ = true;
    auto interval = std::chrono::duration_cast<qx::dispatch::Duration>(
        std::chrono::duration<double>(duration()));
    // The timer belongs to the link, so its callback must not own the link in turn.
    std::weak_ptr<IMDisplayLink> weak = weak_from_this();
    timer_ = qx::dispatch::Timer::create(qx::dispatch::Queue::main(), interval, interval, [weak] {
        if (auto link = weak.lock()) link->displayLinkDidRefresh();
    });
    timer_->resume();
}

void IMDisplayLink::stop() {
    running_ = false;
    if (timer_) timer_->cancel();
    timer_.reset();
}

void IMDisplayLink::displayLinkDidRefresh() {
    if (runloopMode_.empty() || !target_) return;
    target_(*this);
}

} // namespace qx::imaging
